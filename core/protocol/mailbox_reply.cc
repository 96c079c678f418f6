// The reply buffer, the reply head rules and the sending of replies and error replies.
#include "core/protocol/mailbox_reply.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/backend/backend.h"
#include "core/backend/text_slots.h"
#include "core/base/task_options.h"
#include "core/base/task_state.h"
#include "core/base/task_status.h"
#include "core/protocol/held_sends.h"
#include "lib/hs_envelope.h"
#include "lib/hs_names.h"
#include "lib/hs_send.h"
#include "lib/log_file.h"
#include "lib/msg_format.h"
#include "lib/text_buffers.h"

namespace {

// One process-wide record, created on the first call to state(), of the request being served and
// the reply being built. A cursor of 0 means no head has been written since the last send. The
// pair error_answered and error_id lets send_reply skip the normal reply for an id that
// send_error_reply has already answered.
struct reply_state {
  current_request_state request;
  // The text-buffer slot that the next reply_alloc resets. It is switched by reply_in_error_buffer
  // and by send_error_reply.
  int slot = TEXT_SLOT_REQUEST;
  // Added to the size of the next allocation only; reply_alloc clears it, even when that
  // allocation fails.
  uint32_t reserved = 0;
  uint8_t* buffer = nullptr;  // valid while cursor != 0
  size_t capacity = 0;
  size_t cursor = 0;          // end of the reply head; 0 while nothing is written
  int16_t status = 0;
  int32_t db_error = 0;  // the database error of the head written
  bool error_answered = false;
  uint32_t error_id = 0;      // the id last answered by an error reply
};

reply_state& state() {
  static reply_state s;
  return s;
}

int16_t own_task() { return hist_task().task_number; }

// Keeps buffer, capacity and slot, so the next reply_cursor call writes a fresh head into the same
// slot.
void reset_after_send() {
  reply_state& s = state();
  s.status = 0;
  s.cursor = 0;
}

// The id is printed as its upper and lower 16 bits, so id 0x00020005 shows as (2, 5). Nothing is
// written unless the trace option is on and a log is open.
void message_id_trace(const char* what, uint32_t id, int result, bool with_result) {
  if (!hist_options().message_id_trace || !log_file()) return;
  std::FILE* log = log_line_file();
  if (with_result)
    std::fprintf(log, "%s %s message id (%d, %d) %d\n", log_time_text(), what, int(id >> 16),
                 int(id & 0xFFFF), result);
  else
    std::fprintf(log, "%s %s message id (%d, %d)\n", log_time_text(), what, int(id >> 16),
                 int(id & 0xFFFF));
  std::fflush(log);
}

mbx_msg reply_header(uint32_t id, int16_t status, uint32_t length) {
  mbx_msg h;
  h.body = state().buffer;
  // The header's size fields are 16 bits wide, so a 70000-byte reply carries 65535 here while
  // hist_send is still given the full length.
  h.size = h.length = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
  h.reply = VK_NO_REF;
  h.reserved = 0;
  h.code = static_cast<uint16_t>(status);
  h.id = id;
  h.sender = static_cast<uint16_t>(own_task());
  return h;
}

}  // namespace

current_request_state& current_request() { return state().request; }

void set_current_request(const mbx_msg& header, vk_ref mailbox) {
  reply_state& s = state();
  s.request.header = header;
  s.request.mailbox = mailbox;
  s.error_answered = false;
  s.error_id = 0;
}

void clear_current_request() {
  reply_state& s = state();
  // The header is reset and its reply ref is then set to VK_NO_REF, so send_reply and
  // send_error_reply both see no reply mailbox and send nothing.
  s.request = current_request_state{};
  s.request.header.reply = VK_NO_REF;
}

void reply_reserve(uint32_t size) { state().reserved = size; }

void reply_in_error_buffer(bool on) { state().slot = on ? TEXT_SLOT_ERROR_REPLY : TEXT_SLOT_REQUEST; }

uint8_t* reply_alloc(uint32_t size) {
  reply_state& s = state();
  // The sum is taken in 64 bits so size plus the reservation cannot wrap. For example,
  // reply_reserve(1000) followed by reply_alloc(REPLY_HEAD_MAX) asks for REPLY_HEAD_MAX + 1000
  // bytes.
  uint64_t want = uint64_t(size) + s.reserved;
  s.reserved = 0;
  if (want > 0xFFFFFFF0u) return nullptr;
  char* text = textbuf_reset(s.slot, static_cast<uint32_t>(want));
  // On failure, buffer and capacity are zeroed so that no later step writes through a stale
  // pointer.
  if (!text) {
    s.buffer = nullptr;
    s.capacity = 0;
    return nullptr;
  }
  s.buffer = reinterpret_cast<uint8_t*>(text);
  // The capacity comes from the slot itself and may exceed what was asked for; reply_room measures
  // against it.
  s.capacity = textbuf_capacity(s.slot);
  return s.buffer;
}

int16_t reply_put_status(int32_t db_error, const char* text, int function, int16_t status) {
  reply_state& s = state();
  // The cursor is zeroed first, so a failed allocation leaves the state at "no head written".
  s.cursor = 0;
  if (!reply_alloc(REPLY_HEAD_MAX)) return -1;
  std::string body = text ? text : "";
  // An explicit status outside HSDBERROR..HSNDXEXISTS drops db_error. Status -1 with db_error 0
  // becomes a plain success with no text. Status -1 with any other db_error takes its status from
  // sv_status.
  if (status != -1) {
    if (status < HSDBERROR || status > HSNDXEXISTS) db_error = 0;
  } else if (db_error == 0) {
    status = 0;
    body.clear();
  } else {
    status = static_cast<int16_t>(sv_status(db_error));
  }
  s.status = status;
  s.db_error = db_error;
  // Every status a client meets carries a text, also where nothing more was known to say.
  if (status != 0 && body.empty())
    body = status == HSENDOFFETCH ? msgcat_format("ERR_HSENDOFFETCH")
                                  : msgcat_format("ERR_STATUS", int(status), hs_status_name(status));
  std::string prefix;
  if (status != 0) {
    char p[64];
    // For a function whose short name is "EXEC", status 5 and db_error 0, the prefix is "EXEC(5,0)
    // ".
    std::snprintf(p, sizeof p, "%4s(%d,%ld) ", hs_function_short_name(function), int(status), long(db_error));
    prefix = p;
  }
  // The field counts the prefix, one more byte when a prefix exists, and the body, capped at
  // REPLY_TEXT_ROOM. For example, a 10-byte prefix and a 20-byte body give 31.
  size_t field = prefix.size() + (prefix.empty() ? 0 : 1) + body.size();
  if (field > REPLY_TEXT_ROOM) field = REPLY_TEXT_ROOM;
  s.cursor = reply_head_encode(db_error, static_cast<uint16_t>(field), prefix + body, s.buffer);
  return status;
}

uint8_t* reply_cursor() {
  reply_state& s = state();
  // Lazily writes an empty success head under the current request's function code; status 0 means
  // no prefix and no text.
  if (s.cursor == 0 && reply_put_status(0, "", current_request().header.code, 0) == -1) return nullptr;
  return s.buffer + s.cursor;
}

size_t reply_room() {
  const reply_state& s = state();
  if (s.cursor == 0 && !reply_cursor()) return 0;
  return s.capacity - s.cursor;
}

int16_t reply_current_status() { return state().status; }

int send_reply(uint32_t id, const uint8_t* end) {
  reply_state& s = state();
  const current_request_state& req = s.request;
  // An id that was answered by an error reply is skipped only when it matches the id now being
  // sent.
  bool answered = s.error_answered && s.error_id == id;
  if (id == 0 || answered || vk_ref_is_none(req.header.reply)) {
    // Every skip path still clears error_answered and the cursor, so the next reply starts from an
    // empty state.
    s.error_answered = false;
    reset_after_send();
    return 0;
  }
  // The length runs from the buffer start to end, head included. With cursor 40 and end at
  // buffer+100, the length is 100.
  uint32_t length = (s.cursor && end) ? static_cast<uint32_t>(end - s.buffer) : 0;
  int16_t status = s.status;
  if (status != 0) trace_reply_status(req.header.code, status, s.db_error);
  // With length 100 and cursor 40, data lies past the head, so the status is HS_SUCCY. A reply
  // holding only its head goes as HS_SUCCN.
  if (status == 0) status = (s.cursor && length > s.cursor) ? HS_SUCCY : HS_SUCCN;
  mbx_msg h = reply_header(id, status, length);
  const int rc = hist_send(static_cast<int16_t>(req.header.sender), req.header.reply, h, length,
                           length > HS_SINGLE_MAX ? send_way::pieces : send_way::reply);
  if (rc != 0) report_key("ERR_WRITEMBX", key_log::yes, STATUS_ERROR, rc);
  s.error_answered = false;
  message_id_trace("Send", id, rc, true);
  reset_after_send();
  return rc != 0 ? -1 : 0;
}

void send_error_reply(const mbx_msg& header, int16_t status, int32_t db_error, const char* text) {
  reply_state& s = state();
  // The check uses the current request's reply mailbox, not the reply mailbox in the header passed
  // in.
  if (vk_ref_is_none(s.request.header.reply)) return;
  s.slot = TEXT_SLOT_ERROR_REPLY;
  // Only the head is sent, so any reservation is dropped and the length below is the cursor.
  s.reserved = 0;
  int16_t used = reply_put_status(db_error, text, header.code, status);
  if (used != -1) {
    uint32_t length = static_cast<uint32_t>(s.cursor);
    mbx_msg h = reply_header(header.id, status, length);
    s.error_answered = true;
    s.error_id = header.id;
    trace_reply_status(header.code, status, s.db_error);
    hist_send(static_cast<int16_t>(header.sender), header.reply, h, length, send_way::reply);
  }
  message_id_trace("Send", header.id, 0, true);
  reset_after_send();
  // The slot always ends on TEXT_SLOT_REQUEST, even if reply_in_error_buffer(true) was in force
  // before the call.
  s.slot = TEXT_SLOT_REQUEST;
}

void report_request_error(int16_t status, int32_t db_error, const char* text) {
  const char* t = text ? text : "";
  const mbx_msg& h = current_request().header;
  if (h.code != FNC_HS_EXEC) send_error_reply(h, status, db_error, t);
  // The log line is written for every code, FNC_HS_EXEC included.
  log_request_error(h.code, status, db_error, t);
}

void trace_line(int level, const char* text) {
  const hist_settings& o = hist_options();
  // The log and the console are checked independently, so one line can go to both.
  if (log_file() && o.log_level >= level) {
    std::FILE* log = log_line_file();
    std::fprintf(log, "%s %s\n", log_time_text(), text);
    std::fflush(log);
  }
  if (o.console_level >= level) {
    std::printf("%s %s\n", log_time_text(), text);
    std::fflush(stdout);
  }
}
