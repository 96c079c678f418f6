// The mailbox client library: a task of the suite opens a session with a historian, sends it
// requests (in pieces when long), receives and matches the replies (joining replies that come in
// pieces), and queues the rows a historian pushes for "register " statements.
//
// One thread. A connection owns no kernel attachment: the caller attaches and registers its task.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "lib/hs_codec.h"
#include "platform/kernel/kernel.h"

// The login the client's OPEN uses. A setting: hs_set_default_login, or the environment values
// VQ_HS_USER and VQ_HS_PASSWORD; the shipped default is user "VQROOT", password "QARMO". The
// password is never traced.
void hs_set_default_login(const std::string& user, const std::string& password);

// Rows pushed for a "register " statement, as they arrived.
struct hs_pushed_block {
  hs_pushed_rows head;
  std::vector<uint8_t> body;
};

struct hs_conn {
  uint32_t session = 0;        // session handle from the OPEN reply
  uint16_t server_kind = 0;
  std::string alias;
  vk_ref reply_mailbox = VK_NO_REF;
  vk_ref historian_mailbox = VK_NO_REF;
  int16_t own_task = -1;
  uint16_t historian_task = 0;
  uint16_t next_slot = 0;      // 0..99, a ring
  uint16_t id = 0;             // connection id, 1..32767: the high half of every message id
  std::deque<hs_pushed_block> pushed;
  std::vector<uint8_t> receive_buffer;  // one message body, kept from reply to reply
};

// Opens a session: an FNC_HS_OPEN exchange. Null on failure, with hs_last_status and hs_last_text set.
std::unique_ptr<hs_conn> hs_open(int16_t own_task, vk_ref reply_mailbox, vk_ref historian_mailbox,
                                 const std::string& alias, const std::string& session_name);
// The message id of the next request of the connection (advances the slot ring).
uint32_t hs_next_id(hs_conn& conn);
// Sends a request body; an FNC_HS_EXEC body over 60000 bytes goes in pieces, a longer body of any
// other code is refused (VK_E_TOO_BIG). 0, or the kernel's error number.
int hs_send(hs_conn& conn, uint16_t code, uint32_t id, const std::vector<uint8_t>& body);
// Waits for the reply with the id, queuing pushed rows and dropping other replies meanwhile. False
// after the time-out (hs_last_status 10, HSTIMEDOUT), a stop, or a kernel failure (-1).
bool hs_receive(hs_conn& conn, uint32_t id, hs_reply* reply);
// A request and its reply in one call; the reply's status is also hs_last_status.
bool hs_call(hs_conn& conn, const hs_request& request, hs_reply* reply);
// Waits until at least one block of pushed rows is queued (or the time-out); true when one is.
bool hs_wait_pushed(hs_conn& conn);
// FNC_HS_CLOS; the connection is finished afterwards whatever the answer.
bool hs_close(hs_conn& conn);

// Time-out of a wait in seconds: 0 switches time-outs off; other values are clamped to 5..36000;
// returns the previous value. The open wait uses at least 30.
int hs_set_timeout(int seconds);
int16_t hs_last_status();
const std::string& hs_last_text();
// "%s(%d,%ld): " and the catalogue text of HSIPC_<status name>; empty for status 0.
std::string hs_error_text(int function, int status, long error);
