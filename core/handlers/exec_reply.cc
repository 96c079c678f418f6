// The EXEC reply: row records, the output sections of a procedure call, and the whole reply.
#include "core/handlers/exec_reply.h"

#include "core/aliases/backend_failure.h"
#include "core/backend/backend.h"
#include "core/handlers/handler_replies.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/svda_wire.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"
#include "lib/statement_kind.h"

namespace {

// True when any parameter column has the output direction bit. A null descriptor has none.
bool any_output_column(const SVDA* d) {
  for (int32_t c = 0; d && c < d->count; ++c)
    if (d->var[c].direction & SVDA_DIR_OUTPUT) return true;
  return false;
}

// When any parameter is an output, every parameter row goes back; otherwise none does.
int32_t output_rows(const SVSTMT* cursor) {
  return any_output_column(cursor->params) ? cursor->params->rows : 0;
}

int32_t result_rows(const SVSTMT* cursor) {
  // Bit 0x10 of the server kind decides whether procedure result rows are returned. Without a
  // session or a result descriptor, none are.
  const bool returns_results = cursor->session && (sv_server_kind(cursor->session) & 0x10) != 0;
  return returns_results && cursor->results ? cursor->results->rows : 0;
}

// The records of an EXEC answered as a whole, kept between requests as the run's are.
struct lost_row_records {
  std::vector<exec_row_record> records;
};

// A function-local static for answer_lost_rows, whose capacity stays between requests.
lost_row_records& lost_rows() {
  static lost_row_records r;
  return r;
}

// The records and the end record.
uint64_t records_size(uint64_t records) { return EXEC_RECORD_BYTES * (records + 1); }

}  // namespace

// Eight bytes per record: row and status as u16, then error as u32. The writer's failed state is
// read only after all three writes.
bool write_row_record(wire_writer& out, const exec_row_record& record) {
  out.u16(record.row);
  out.u16(record.status);
  out.u32(static_cast<uint32_t>(record.error));
  return !out.failed;
}

bool reply_row_statuses(wire_writer& out, int32_t count, uint16_t status, int32_t error) {
  // The per-row results are not looked at; the value returned is the writer's state after the end
  // record.
  for (int32_t i = 0; i < count; ++i) write_row_record(out, {static_cast<uint16_t>(i), status, error});
  return write_row_record(out, {0, 0, 0});
}

bool reply_call_outputs(wire_writer& out, const SVSTMT* cursor) {
  // With no cursor, two zero counts are written, the four bytes call_outputs_size gives.
  if (!cursor) {
    out.u16(0);
    return out.u16(0);
  }
  const int32_t outputs = output_rows(cursor);
  out.u16(static_cast<uint16_t>(outputs));
  // Both counts are cut to 16 bits on the wire.
  if (!encode_output_rows(out, cursor->params, outputs)) return false;
  const int32_t results = result_rows(cursor);
  out.u16(static_cast<uint16_t>(results));
  return encode_rows(out, cursor->results, results) && !out.failed;
}

uint64_t call_outputs_size(const SVSTMT* cursor) {
  // The 4 covers the two u16 counts. Row sizes use the same row counts reply_call_outputs writes,
  // so the reservation matches what it sends.
  if (!cursor) return 4;
  return 4 + rows_encoded_size(cursor->params, output_rows(cursor)) +
         rows_encoded_size(cursor->results, result_rows(cursor));
}

int reply_all_rows(uint32_t id, int32_t rows, int16_t status, int32_t error, const char* text) {
  // Example: 5 rows reserve 8 * 6 = 48 bytes, the five records and the end record.
  reply_reserve(static_cast<uint32_t>(records_size(static_cast<uint64_t>(rows))));
  reply_put_status(error, text, FNC_HS_EXEC, status);
  uint8_t* at = reply_cursor();
  if (!at) return answer_no_memory();
  wire_writer out(at, reply_room());
  reply_row_statuses(out, rows, static_cast<uint16_t>(status), error);
  // When the writer overran, the send ends at the body's start, so only the head goes out.
  send_reply(id, out.failed ? at : out.pos);
  return status;
}

int answer_not_revived(uint32_t id, HSPREP* statement, int32_t rows) {
  HSOPEN* session = statement->session;
  PREPSQL* shared = statement->shared;
  // Read before the failure reply is built; it is the error each row record carries.
  const int32_t error = sv_last_error;
  // Only a procedure statement gets output sections, taken from the shared cursor when there is
  // one. With no cursor, two zero counts are sent.
  const bool call_outputs = statement->kind == STATEMENT_PROCEDURE;
  const SVSTMT* cursor = shared ? shared->cursor : nullptr;
  reply_reserve(static_cast<uint32_t>(records_size(static_cast<uint64_t>(rows)) +
                                      (call_outputs ? call_outputs_size(cursor) : 0)));
  const int16_t status = reply_backend_failure(session->connection, session, FNC_HS_EXEC);
  uint8_t* at = reply_cursor();
  if (!at) return answer_no_memory();
  wire_writer out(at, reply_room());
  // Statuses 9 to 18 answer with the head alone. Otherwise, row records go out only when the
  // shared statement has parameters, then the call's sections.
  if (status < 9 || status > 18) {
    if (shared && shared->params) reply_row_statuses(out, rows, HSDBERROR, error);
    if (call_outputs) reply_call_outputs(out, cursor);
  }
  send_reply(id, out.failed ? at : out.pos);
  return status;
}

int answer_lost_rows(uint32_t id, HSPREP* statement, int32_t rows, const lost_transaction& lost) {
  std::vector<exec_row_record>& records = lost_rows().records;
  records.clear();
  // Every row from 0 to rows - 1 gets the loss's status and error, since none of them ran.
  for (int32_t i = 0; i < rows; ++i)
    records.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(lost.status), lost.error});
  const exec_failure head{lost.status, lost.error, lost_transaction_text(lost, FNC_HS_EXEC)};
  const SVSTMT* call = statement->kind == STATEMENT_PROCEDURE && statement->shared ? statement->shared->cursor : nullptr;
  // reply_exec_records adds the end record and, for a procedure with a shared cursor, its
  // sections.
  reply_exec_records(id, records, &head, call);
  return lost.status;
}

int reply_exec_records(uint32_t id, const std::vector<exec_row_record>& records, const exec_failure* head,
                       const SVSTMT* call) {
  reply_reserve(static_cast<uint32_t>(records_size(records.size()) + (call ? call_outputs_size(call) : 0)));
  // A back-end failure's status is derived from its code, so that the head carries that code
  // whatever the status (the end of data: 8 with 100).
  if (head) reply_put_status(head->error, head->text.c_str(), FNC_HS_EXEC, head->error != 0 ? -1 : head->status);
  // Reserved space is checked only after the head is placed. With no cursor the reply falls back
  // to the out-of-memory answer.
  uint8_t* at = reply_cursor();
  if (!at) return answer_no_memory();
  wire_writer out(at, reply_room());
  for (const exec_row_record& record : records) write_row_record(out, record);
  write_row_record(out, {0, 0, 0});
  if (call) reply_call_outputs(out, call);
  send_reply(id, out.failed ? at : out.pos);
  // Example: a null head, or a head with status 0, returns HS_SUCCY.
  const int status = head ? head->status : 0;
  return status != 0 ? status : int{HS_SUCCY};
}
