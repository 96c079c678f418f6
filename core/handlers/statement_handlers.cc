// Row records and procedure-call output sections of EXEC replies.
#include "core/handlers/statement_handlers.h"

#include <string>

#include "core/backend/backend.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/request_limits.h"
#include "core/protocol/svda_wire.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"

namespace {

// True when at least one column of d has the output direction bit set; a null descriptor or one of
// no columns has none.
bool any_output_column(const SVDA* d) {
  for (int32_t c = 0; d && c < d->count; ++c)
    if (d->var[c].direction & SVDA_DIR_OUTPUT) return true;
  return false;
}

// Output rows are sent only when the parameter descriptor has an output column; then all of its
// filled rows go, else the count is 0.
int32_t output_rows(const SVSTMT* cursor) {
  return any_output_column(cursor->params) ? cursor->params->rows : 0;
}

// Result rows count only when the cursor has a session whose sv_server_kind has bit 0x10 set and a
// result descriptor exists; otherwise 0 is sent.
int32_t result_rows(const SVSTMT* cursor) {
  const bool returns_results = cursor->session && (sv_server_kind(cursor->session) & 0x10) != 0;
  return returns_results && cursor->results ? cursor->results->rows : 0;
}

}  // namespace

bool write_row_record(wire_writer& out, const exec_row_record& record) {
  out.u16(record.row);
  out.u16(record.status);
  out.u32(static_cast<uint32_t>(record.error));
  return !out.failed;
}

// Example: count 3 writes {0,s,e}, {1,s,e}, {2,s,e} and then the end record {0,0,0}, 32 bytes in
// all; the value returned is the writer's state after the end record.
bool reply_row_statuses(wire_writer& out, int32_t count, uint16_t status, int32_t error) {
  for (int32_t i = 0; i < count; ++i) write_row_record(out, {static_cast<uint16_t>(i), status, error});
  return write_row_record(out, {0, 0, 0});
}

// The layout is output count, output rows, result count, result rows; call_outputs_size must cover
// the same sections.
bool reply_call_outputs(wire_writer& out, const SVSTMT* cursor) {
  if (!cursor) {
    out.u16(0);
    return out.u16(0);
  }
  const int32_t outputs = output_rows(cursor);
  out.u16(static_cast<uint16_t>(outputs));
  if (!encode_output_rows(out, cursor->params, outputs)) return false;
  const int32_t results = result_rows(cursor);
  out.u16(static_cast<uint16_t>(results));
  return encode_rows(out, cursor->results, results) && !out.failed;
}

uint64_t call_outputs_size(const SVSTMT* cursor) {
  // The 4 bytes are the two u16 counts, which are written even without a cursor.
  if (!cursor) return 4;
  return 4 + rows_encoded_size(cursor->params, output_rows(cursor)) +
         rows_encoded_size(cursor->results, result_rows(cursor));
}

int answer_no_memory() {
  const std::string text = msgcat_format("ERR_HSMEMORY");
  report_request_error(HSMEMORY, 0, text.c_str());
  return HSMEMORY;
}

// The per-statement limit is checked first, so a request over both limits gets the statement text.
// Example: a session holding 900 bytes that asks for 200 more under a session maximum of 1000 gets
// ERR_SESSION_MEMORY with 1100 and 1000.
int answer_buffer_limits(const HSOPEN* session, uint64_t bytes, int32_t rows) {
  std::string text;
  if (bytes > statement_memory_max()) {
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

// function only goes into the text; the status is HSUNKNOWN whatever the function.
int answer_bad_body(int function) {
  const std::string text = msgcat_format("ERR_BADBODY", function);
  report_request_error(HSUNKNOWN, 0, text.c_str());
  return HSUNKNOWN;
}

