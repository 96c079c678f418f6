// The reply ending and the shared error answers of the request handlers.
#include "core/handlers/handler_replies.h"

#include <algorithm>
#include <string>

#include "core/backend/backend_layout.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/request_limits.h"
#include "core/protocol/svda_wire.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"

// A null reply cursor means no reply buffer could be had, so the out-of-memory answer goes out in
// place of the reply. The status is read from the head before send_reply is called, and that
// status is what is returned.
int finish_reply(uint32_t id, const uint8_t* end) {
  const uint8_t* head_end = reply_cursor();
  if (!head_end) return answer_no_memory();
  const int status = reply_current_status();
  send_reply(id, end ? end : head_end);
  return status;
}

int answer_no_memory() {
  const std::string text = msgcat_format("ERR_HSMEMORY");
  report_request_error(HSMEMORY, 0, text.c_str());
  return HSMEMORY;
}

// The limits are checked in a fixed order (rows, then one statement's bytes, then the session's
// total), and the first one passed decides the text. For example, with a layout maximum of 32,767
// and a wire maximum of 65,535, rows_max is 32,767, and 40,000 rows get ERR_ROWS_MAX even when the
// bytes would also be too many.
int answer_buffer_limits(const HSOPEN* session, uint64_t bytes, int32_t rows) {
  std::string text;
  // XBS_ARCV 65,535 (the wire form's), the programs of 16-bit counts 32,767.
  const sv_layout& layout = sv_layout_current();
  const int32_t rows_max = std::min(sv_layout_max_rows(layout), SVDA_WIRE_ROWS_MAX);
  if (rows > rows_max) {
    text = msgcat_format("ERR_ROWS_MAX", rows, rows_max, layout.program);
  } else if (bytes > statement_memory_max()) {
    text = msgcat_format("ERR_STMT_MEMORY", std::to_string(bytes), rows, std::to_string(statement_memory_max()));
  } else if (session && session->buffer_bytes + bytes > session_memory_max()) {
    text = msgcat_format("ERR_SESSION_MEMORY", std::to_string(session->buffer_bytes + bytes),
                         std::to_string(session_memory_max()));
  } else {
    return 0;
  }
  report_request_error(HSMEMORY, 0, text.c_str());
  return HSMEMORY;
}

int answer_bad_body(int function) {
  const std::string text = msgcat_format("ERR_BADBODY", function);
  report_request_error(HSUNKNOWN, 0, text.c_str());
  return HSUNKNOWN;
}
