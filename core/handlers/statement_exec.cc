// FNC_HS_EXEC: a prepared statement executed once, or for a batch of parameter rows, answered
// with one record per failed row. A failed row never stops the batch: execution goes on with the
// next row and the reply head carries the last failure. The rows are read (exec_rows.h), run
// (exec_run.h) and their failures recorded by the rules of exec_failures.h; the reply is
// exec_reply.h's.

#include <string>
#include <vector>

#include "core/backend/backend.h"
#include "core/handlers/exec_failures.h"
#include "core/handlers/exec_group.h"
#include "core/handlers/exec_reply.h"
#include "core/handlers/exec_rows.h"
#include "core/handlers/exec_run.h"
#include "core/handlers/handler_replies.h"
#include "core/handlers/hist_request.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/request_traces.h"
#include "core/push/push_message.h"
#include "core/sessions/statements.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/statement_kind.h"

namespace {

// A "log " statement of a disabled alias: its rows are not stored, but the registered clients
// still receive them, by the rule of an enabled alias: a row holding a text longer than its column
// fails on its own (its record in refused) and is never pushed, cut or whole.
void push_disabled_rows(HSPREP* statement, le_reader& in, int32_t rows, exec_outcome& refused) {
  PREPSQL* shared = statement->shared;
  SVDA* params = shared ? shared->params : nullptr;
  if (statement->kind != STATEMENT_LOG || !params) return;
  exec_rows_read read;
  if (!decode_exec_rows(params, in, rows, false, &read)) return;
  if (trace_dumps_on()) trace_rows(params);
  int32_t pushed = read.rows;
  if (!read.long_rows.empty()) {
    fail_long_rows(refused, params, read.long_rows);
    pushed = static_cast<int32_t>(compact_rows(params, read.rows, read.long_rows).size());
  }
  push_logged_rows(statement, pushed);
}

// The EXEC of a disabled alias: the head says so and every row is answered 14, but a row refused
// on its own, which is answered as on an enabled alias.
int reply_disabled_rows(uint32_t id, int32_t rows, const exec_outcome& refused, const char* alias_name) {
  std::vector<exec_row_record> records;
  size_t next = 0;
  for (int32_t r = 0; r < rows; ++r) {
    if (next < refused.records.size() && refused.records[next].row == r)
      records.push_back(refused.records[next++]);
    else
      records.push_back({static_cast<uint16_t>(r), static_cast<uint16_t>(HSDISABLED), 0});
  }
  // Not logged: every request of a plant's tasks on the alias meets it while it is disabled.
  const exec_failure head{HSDISABLED, 0, msgcat_format("HSDISABLED", std::string(alias_name))};
  return reply_exec_records(id, records, &head, nullptr);
}

// The request's parameter rows read and run as one block. Rows beyond the capacity are not
// executed, and each of them is answered as a failure so that the client never takes them for
// stored. *done: the rows the registered clients receive. 0, or the status of an answer already
// sent (a body that does not hold the rows, no memory).
int exec_parameter_rows(uint32_t id, HSPREP* statement, le_reader& in, int32_t sent, bool call_without_rows,
                        exec_outcome& out, int32_t* done) {
  SVDA* params = statement->shared->cursor->params;
  exec_rows_read read;
  if (!decode_exec_rows(params, in, sent, call_without_rows, &read)) {
    const std::string text = msgcat_format("ERR_BADBODY", FNC_HS_EXEC);
    report_request_error(HSUNKNOWN, 0, text.c_str());  // the log line; EXEC answers in its reply
    return reply_all_rows(id, 0, HSUNKNOWN, 0, text.c_str());
  }
  // A query runs only with its parameters' values: one sent no row is answered by the back-end as
  // a missing argument, which ends the result of the EXEC before, so that no FTCH takes those rows
  // for this EXEC's. A statement without result columns has nothing to run for no row.
  const SVDA* results = statement->shared->cursor->results;
  if (read.rows == 0 && svda_lacks_rows(params) && results && results->count > 0) {
    exec_once(statement, out);
    if (read.cut) fail_cut_rows(out, read.sent, read.rows);
    return 0;
  }
  exec_block block;
  block.params = params;
  block.rows = block.runnable = read.rows;
  exec_failure long_last;  // the failure of the last row holding too long a text
  if (!read.long_rows.empty()) {
    // Each row holding too long a text fails without running; the other rows run as the block
    // without them.
    if (!block.original.keep(params, read.rows)) return answer_no_memory();
    long_last = fail_long_rows(out, params, read.long_rows);
    block.origin = compact_rows(params, read.rows, read.long_rows);
    block.runnable = static_cast<int32_t>(block.origin.size());
  }
  if (trace_dumps_on()) trace_rows(params);
  if (statement->kind == STATEMENT_LOG) exec_group_join(read.sent);
  run_block(statement, block, out);
  *done = put_back_rows(block, statement->kind == STATEMENT_PROCEDURE, read.long_rows);
  // The head carries the failure of the last row, as when every row ran in turn.
  if (!read.long_rows.empty() && read.long_rows.back().row > out.last_row) out.last = long_last;
  sort_records(out);
  if (read.cut) fail_cut_rows(out, read.sent, read.rows);
  return 0;
}

}  // namespace

int hist_exec(uint32_t id, hist_request& r) {
  auto* statement = static_cast<HSPREP*>(r.record);
  int32_t rows = r.fields.count;
  le_reader in(r.rest, r.rest_length);
  // A call sent without rows still runs once where the layout says so.
  const bool call_without_rows =
      rows == 0 && statement->kind == STATEMENT_PROCEDURE && sv_layout_current().call_without_rows_runs_once;
  if (call_without_rows) rows = 1;

  // Only the rows of "log " statements share a group's writes.
  if (statement->kind != STATEMENT_LOG || rows <= 0) exec_group_close();
  if (statement->kind == STATEMENT_REGISTER) {
    // It only receives pushed rows and its cursor is the core's own, which no back-end may be
    // handed: nothing to execute, every row done.
    return reply_all_rows(id, 0, HS_SUCCN, 0, "");
  }

  const int rc = stmt_revive(statement, FNC_HS_EXEC);
  if (rc == HSDISABLED) {
    exec_outcome refused = exec_outcome_start();
    push_disabled_rows(statement, in, rows, refused);
    return reply_disabled_rows(id, rows, refused, statement->session->alias_name);
  }
  if (rc != 0) return answer_not_revived(id, statement, rows);

  // A session whose transaction went with its connection hears it before any of its rows runs
  // again: they would join a new transaction, which a client that sends again everything since its
  // last COMM would then commit twice.
  if (lost_transaction lost; transaction_take_lost(statement->session, &lost))
    return answer_lost_rows(id, statement, statement->shared->cursor->params ? rows : 0, lost);

  SVSTMT* cursor = statement->shared->cursor;
  statement->shared->idle = 0;
  statement->last_request = FNC_HS_EXEC;
  exec_outcome out = exec_outcome_start();
  int32_t done = 0;
  if (!cursor->params) {
    exec_group_close();
    exec_once(statement, out);
  } else if (const int answered = exec_parameter_rows(id, statement, in, rows, call_without_rows, out, &done)) {
    return answered;
  }
  if (statement->kind == STATEMENT_LOG) push_logged_rows(statement, done);

  // The reply is built after the push, which may use the reply buffer.
  return reply_exec_records(id, out.records, out.failures > 0 ? &out.last : nullptr,
                            statement->kind == STATEMENT_PROCEDURE ? cursor : nullptr);
}
