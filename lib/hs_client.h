// The mailbox client library: how a task of the suite talks to a historian. It opens sessions
// (one hs_conn each, kept in a process-wide list ordered by connection id), sends requests through
// request slots (a message id is the connection id in its upper half and the slot in its lower),
// receives the replies and routes each to the slot it answers, synchronous slots through the error
// callback and callback slots to their callback, and matches the rows a historian pushes for
// "register " statements to the client's records of those statements.
//
// Time-outs are counted in changes of the tag that the domain's global.ct lists under key 10 (a
// tick that the kernel drives); without that tag a wait has no time-out.
//
// One thread. A connection owns no kernel attachment: the caller attaches and registers its task.
// Kept for the suite's client tasks (vq_client among them); none of the historians calls these.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "lib/hs_codec.h"
#include "platform/kernel/kernel.h"

inline constexpr int HS_SLOTS = 100;
inline constexpr size_t HS_SESSIONS_KEPT = 50;
inline constexpr size_t HS_TEXT_MAX = 255;

struct hs_conn;
struct hs_registered;

// A callback slot's callback: the request's function code, the reply's status and the context value
// given with the request. The reply itself is hs_last_header() and hs_last_body().
using hs_reply_callback = void (*)(int function, int status, uint32_t context);
// The error callback: function code, status and a value (the slot's context value, or the error).
using hs_error_callback = void (*)(int function, int status, long value);
// Told after rows were queued on a registered statement's record.
using hs_rows_callback = void (*)(hs_conn* conn, hs_registered* record, uint16_t rows);

// One request slot: free, synchronous (the caller waits for its reply) or with a callback.
struct hs_slot {
  uint32_t context = 0;
  hs_reply_callback callback = nullptr;
  bool synchronous = false;
  uint16_t function = 0;
};

// Rows pushed for a "register " statement: the row count and the rows in their wire form.
struct hs_row_block {
  uint16_t rows = 0;
  std::vector<uint8_t> data;
};

// The client's record of a "register " statement, filled and linked by the client's own code:
// client_value is what it sent in the statement's PREP request (hs_new_client_value gives a fresh
// one), handle the statement handle of the PREP reply. Pushed rows whose client value and handle
// both match are queued here.
struct hs_registered {
  uint32_t handle = 0;
  uint32_t client_value = 0;
  uint32_t row_total = 0;
  std::deque<hs_row_block> queue;
  hs_registered* next = nullptr;
};

struct hs_conn {
  uint32_t session = 0;               // session handle from the OPEN reply
  hs_registered* registered = nullptr;  // the client's registered-statement records
  std::string alias;
  vk_ref reply_mailbox = VK_NO_REF;   // the client's own mailbox, where replies arrive
  vk_ref historian_mailbox = VK_NO_REF;
  int16_t own_task = -1;
  uint16_t historian_task = 0;        // the sender of the OPEN reply
  uint16_t next_slot = 0;             // 0..99, a ring
  uint16_t id = 0;                    // connection id, 1..32767
  uint16_t server_kind = 0;           // from the OPEN reply
  hs_slot slots[HS_SLOTS];
};

// ---- Sessions ----

// The login of the client's OPEN. A setting: hs_set_default_login, or the environment values
// VQ_HS_USER and VQ_HS_PASSWORD; the shipped default is user "VQROOT", password "QARMO". The
// password is never traced.
void hs_set_default_login(const std::string& user, const std::string& password);
// The pause before the first OPEN of the process (default 1500 ms).
void hs_set_open_pause(int milliseconds);

// Opens a session (an FNC_HS_OPEN exchange) and links the new connection into the list; null with
// the last status set (3 HSMAXOPENS, 4 HSMEMORY, 5 HSCONNECT, 10 HSTIMEDOUT, the reply's status, -1
// for a kernel failure) and the error text built.
hs_conn* hs_open(int16_t own_task, vk_ref reply_mailbox, vk_ref historian_mailbox, const std::string& alias,
                 const std::string& session_name);
// FNC_HS_CLOS, then the connection is unlinked and freed whatever the answer; true on success.
bool hs_close(hs_conn* conn);
// Unlinks and frees a connection without a request.
void hs_conn_free(hs_conn* conn);
// Links a connection record that the caller made for a session it holds by other means (its id must
// be free, else false), and unlinks it again: replies and pushed rows reach it while it is linked.
bool hs_link_conn(hs_conn* conn);
void hs_unlink_conn(hs_conn* conn);
// The open connections, ordered by id.
const std::vector<hs_conn*>& hs_connections();
// The connection id for a new connection, from a random one (1..32766) and the ids in use (in
// order): the random id when it is free, else the first free id after one in use; 0 when none is.
uint16_t hs_pick_connection_id(uint16_t random_id, const std::vector<uint16_t>& used);

// ---- Requests ----

// Claims the connection's next slot for a request of the function code: with a callback, the reply
// goes to it; without one the slot is synchronous. Advances the ring; returns the message id.
uint32_t hs_claim_slot(hs_conn* conn, int function, hs_reply_callback callback = nullptr, uint32_t context = 0);
// The message id of the connection's current slot (the last one claimed).
uint32_t hs_current_id(const hs_conn* conn);
void hs_clear_slot(hs_conn* conn, uint32_t id);

// Puts one request (header.body, header.length; reply mailbox, code and id as given) into the
// historian mailbox; 0, or -1 with the last status -1.
int hs_send(hs_conn* conn, const mbx_msg& header);
// The same for a request of more than 60000 bytes, in mbx_segment pieces; 0, or the kernel's error.
int hs_put_chunked(hs_conn* conn, mbx_msg header, uint32_t total);
// A request body to the historian with the connection's reply mailbox: one message, or pieces for
// an FNC_HS_EXEC over 60000 bytes (a longer body of any other code is refused: no historian joins
// it). 0, or -1 with the last status -1.
int hs_send_request(hs_conn* conn, int function, uint32_t id, const std::vector<uint8_t>& body);

// With a wanted id: waits (with the time-out) for that reply and returns its header, or null with
// the last status set. Replies to other slots met on the way are routed to them; pushed rows are
// queued; a reply with status 28 ends the wait. With 0: takes and routes whatever waits, and
// returns null.
const mbx_msg* hs_receive(hs_conn* conn, uint32_t wanted);
// Waits for the reply to the connection's current slot and routes it to that slot like any other
// reply before returning its header.
const mbx_msg* hs_receive_current(hs_conn* conn);

// Synchronous: sends the request through a slot of its own and waits for its reply. False with the
// last status and error text set when no reply came; a reply's status is also the last status.
bool hs_call(hs_conn* conn, const hs_request& request, hs_reply* reply);
// With a callback: sends the request and returns its message id (0 when the send failed); the
// callback runs when a later receive meets the reply.
uint32_t hs_submit(hs_conn* conn, const hs_request& request, hs_reply_callback callback, uint32_t context);
// The last received reply decoded; false when its reply head is malformed.
bool hs_last_reply(hs_reply* reply);

// ---- Waiting ----

// Which tag ended a wait: 0 the mailbox, 1 the key-10 tag.
struct hs_trigger {
  int index = -1;
  vk_value value;
};
// Waits until the reply mailbox changes: 0; -1 on a kernel failure (last status -1) or after the
// time-out (last status 10, HSTIMEDOUT).
int hs_wait(int16_t own_task, vk_ref reply_mailbox, hs_trigger* out);
// For the event loop of a client: receives for every connection with that task and reply mailbox;
// with none, drains the mailbox.
void hs_on_mailbox(int16_t own_task, vk_ref reply_mailbox);
// Takes and drops waiting messages until the mailbox is empty (0) or the stop flag is set; -1 on
// another kernel failure.
int hs_drain(int16_t own_task, vk_ref mailbox);

// ---- Registered statements ----

// A fresh client value for a "register " statement's PREP (nonzero, unique in the process).
uint32_t hs_new_client_value();
void hs_link_registered(hs_conn* conn, hs_registered* record);
void hs_unlink_registered(hs_conn* conn, hs_registered* record);

// ---- Reply heads and error texts ----

// Reads a reply_head: keeps the database error code and the text (its first 255 characters) as the
// last ones and returns the offset after the text's NUL; 0 when the head is malformed.
size_t hs_parse_reply_header(const uint8_t* data, size_t length);
// Builds the error text into *buffer unless it already holds one: "%s(%d,%ld): " (function name
// without "FNC_HS_", status, error) and the catalogue text of "HSIPC_" and the status name. Status
// -1 becomes 0 once the client is stopped, else the error becomes the kernel's error number; status
// 0 gives no text.
void hs_error_text(int function, std::string* buffer, int status, long error);
// The same into a text of its own.
std::string hs_error_text(int function, int status, long error);
// The default error callback: writes the last error text to the log.
void hs_default_error(int function, int status, long value);

// ---- Settings and accessors ----

// Time-out in key-10 units: 0 switches time-outs off; other values are clamped to 5..36000; returns
// the previous value. The open wait uses the larger of the value and 30.
int hs_set_timeout(int units);
// The open wait's own time-out in key-10 units, for a caller that wants its time-out to hold for
// the OPEN too: 0 no limit, others clamped as above; -1 (the default) goes back to the rule above.
void hs_set_open_timeout(int units);
int hs_open_timeout();
// Trace lines of each send and receive (to the log when one is open, else standard output).
bool hs_set_trace(bool on);
hs_error_callback hs_set_error_callback(hs_error_callback callback);
hs_rows_callback hs_set_rows_callback(hs_rows_callback callback);
void hs_set_stopped(bool stopped);
bool hs_stopped();
void hs_set_hold_lock(bool on);
int16_t hs_last_status();
int32_t hs_last_db_error();
const std::string& hs_last_text();
const mbx_msg& hs_last_header();
// The body of the last received message (a reply that came in pieces joined).
const std::vector<uint8_t>& hs_last_body();
// The low 16 bits of the session handles that OPENs returned, without repeats (at most 50).
const std::vector<uint16_t>& hs_remembered_sessions();
// Replies of an open connection that met a free slot: nobody waited for them.
unsigned long hs_unmatched_replies();

// ---- Dumps, kernel wrappers and copies ----

// The directory of the dump files: a setting (VQ_HS_DUMP_DIR, else TMPDIR, else /tmp).
void hs_set_dump_directory(const std::string& directory);
// Appends "START***", the bytes and "***END" to dpsend.buf (direction 1) or dprecv.buf there.
void hs_dump(const void* data, size_t length, int direction);
int hs_put(int16_t own_task, vk_ref mailbox, const mbx_msg* header);
int hs_take(int16_t own_task, vk_ref mailbox, mbx_msg* header);
int hs_discard(int16_t own_task, int16_t owner, vk_ref mailbox, vk_discard_info* info);
// Copies length bytes; the text copy stops after a NUL and always ends the output with one (output
// holds length bytes).
void hs_copy(void* output, const void* input, uint16_t length);
void hs_copy_text(char* output, const char* input, uint16_t length);
