// FNC_HS_EXEC: a prepared statement executed once, or for a batch of parameter rows, answered
// with one record per failed row. A failed row never stops the batch: execution goes on with the
// next row and the reply head carries the last failure.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/aliases/alias_control.h"
#include "core/aliases/backend_failure.h"
#include "core/backend/svda.h"
#include "core/handlers/exec_group.h"
#include "core/handlers/request_handlers.h"
#include "core/handlers/statement_handlers.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/request_traces.h"
#include "core/protocol/svda_wire.h"
#include "core/push/push_message.h"
#include "core/sessions/push_links.h"
#include "core/sessions/sessions.h"
#include "core/sessions/statements.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/statement_kind.h"
#include "lib/string_helpers.h"

namespace {

// The failure records of the request being served; the vector keeps its room between requests,
// so it grows to the largest batch seen and no batch allocates again.
std::vector<exec_row_record>& failure_records() {
  static std::vector<exec_row_record> records;
  return records;
}

bool begins_with_word(const char* text, const char* word) {
  return text && string_starts_nocase(text, word);
}

// DDL is committed at once, so a later rollback of the session never undoes a table definition.
bool is_definition(const char* text) {
  return begins_with_word(text, "CREATE ") || begins_with_word(text, "DROP ") || begins_with_word(text, "ALTER ");
}

// A failure as the back-end reports it, taken at once: the back-end's next call clears it, and
// its status mapping may refine the code (the dBASE engine gives the xBase library's own). A code
// that the alias's FatalErrorCodes list marks the alias fatal, as for any other error reply, so
// that a lost connection is reconnected before the next request instead of failing every EXEC.
struct exec_failure {
  int16_t status = 0;
  int32_t error = 0;
  std::string text;
};
exec_failure take_failure(HSOPEN* session) {
  backend_failure taken = take_backend_failure(session->connection, FNC_HS_EXEC);
  alias_check_fatal_code(session, taken.code, taken.text.c_str(), taken.state_text.c_str());
  exec_failure f{taken.status, taken.error, std::move(taken.text)};
  if (f.status == 0) f.status = HSDBERROR;  // a record of three zeros would end the list
  return f;
}

// A row holding a text longer than its column, and the first such column.
struct long_text {
  int32_t row = -1;
  int32_t column = -1;
};

// Rows 0 to rows-1 of the body into the parameter buffers; false for a body that does not hold
// them. Each row holding a text longer than its column is added to long_rows.
bool read_rows(SVDA* params, le_reader& in, int32_t rows, std::vector<long_text>* long_rows = nullptr) {
  for (int32_t row = 0; row < rows; ++row) {
    int32_t column = -1;
    if (decode_row(params, in, row, &column) != 0) return false;
    if (column >= 0 && long_rows) long_rows->push_back({row, column});
  }
  return true;
}

// The rows that are not in long_rows moved to the front in their order; the request's row of each
// front row.
std::vector<int32_t> compact_rows(SVDA* params, int32_t rows, const std::vector<long_text>& long_rows) {
  std::vector<int32_t> origin;
  size_t next_long = 0;
  for (int32_t r = 0; r < rows; ++r) {
    if (next_long < long_rows.size() && long_rows[next_long].row == r) {
      ++next_long;
      continue;
    }
    if (static_cast<int32_t>(origin.size()) != r) svda_move_values(params, static_cast<int32_t>(origin.size()), r);
    origin.push_back(r);
  }
  return origin;
}

// A call's block rows back in the request's rows they came from (origin: the request's row of each
// block row), with what the call returned in them; a request row that did not run returns
// nothing. Last first: each row moves to a row at or after its own.
void spread_rows(SVDA* params, const std::vector<int32_t>& origin, int32_t rows) {
  for (size_t k = origin.size(); k-- > 0;)
    if (origin[k] != static_cast<int32_t>(k)) svda_move_values(params, origin[k], static_cast<int32_t>(k));
  std::vector<bool> ran(static_cast<size_t>(rows), false);
  for (int32_t r : origin) ran[static_cast<size_t>(r)] = true;
  for (int32_t r = 0; r < rows; ++r)
    if (!ran[static_cast<size_t>(r)])
      for (int32_t c = 0; c < params->count; ++c)
        if (params->var[c].direction != SVDA_DIR_INPUT) svda_ind_set(params, params->var[c], r, -1);
}

// The parameter rows of a block as they came, kept while a restart moves rows to the front, so
// that the rows pushed to registered clients afterwards are the request's own. Empty until kept.
class kept_rows {
 public:
  ~kept_rows() { svda_destroy(copy_); }
  // Keeps rows 0 to rows - 1 once; false without memory.
  bool keep(const SVDA* params, int32_t rows) {
    if (copy_) return true;
    copy_ = svda_clone(params);
    if (!copy_ || svda_alloc_rows(copy_, rows) != 0) return false;
    move(params, copy_, rows);
    return true;
  }
  void restore(SVDA* params, int32_t rows) const {
    if (copy_) move(copy_, params, rows);
  }

 private:
  static void move(const SVDA* from, SVDA* to, int32_t rows) {
    for (int32_t c = 0; c < from->count; ++c) {
      const svda_var& a = from->var[c];
      svda_var& b = to->var[c];
      if (a.data && b.data) std::memcpy(b.data, a.data, static_cast<size_t>(rows) * a.width);
      for (int32_t r = 0; r < rows; ++r) svda_ind_set(to, b, r, svda_ind_get(from, a, r));
    }
  }
  SVDA* copy_ = nullptr;
};

// A statement whose cursor could not be had: the back-end's status in the head, and records
// only when the status is not one of the request-level ones (9 to 18).
int answer_not_revived(uint32_t id, HSPREP* statement, int32_t rows) {
  HSOPEN* session = statement->session;
  PREPSQL* shared = statement->shared;
  const int32_t error = sv_last_error;
  const bool call_outputs = statement->kind == STATEMENT_PROCEDURE;
  const SVSTMT* cursor = shared ? shared->cursor : nullptr;
  reply_reserve(static_cast<uint32_t>(EXEC_RECORD_BYTES * (static_cast<uint64_t>(rows) + 1) +
                                      (call_outputs ? call_outputs_size(cursor) : 0)));
  const int16_t status = reply_backend_failure(session->connection, session, FNC_HS_EXEC);
  uint8_t* at = reply_cursor();
  if (!at) return answer_no_memory();
  wire_writer out(at, reply_room());
  if (status < 9 || status > 18) {
    if (shared && shared->params) reply_row_statuses(out, rows, HSDBERROR, error);
    if (call_outputs) reply_call_outputs(out, cursor);
  }
  send_reply(id, out.failed ? at : out.pos);
  return status;
}

// A "log " statement of a disabled alias: its rows are not stored, but the registered clients
// still receive them.
void push_disabled_rows(HSPREP* statement, le_reader& in, int32_t rows) {
  PREPSQL* shared = statement->shared;
  SVDA* params = shared ? shared->params : nullptr;
  if (statement->kind != STATEMENT_LOG || !params) return;
  if (rows > params->capacity) rows = params->capacity;
  params->rows = rows;
  if (!read_rows(params, in, rows)) return;
  if (trace_dumps_on()) trace_rows(params);
  push_logged_rows(statement, rows);
}

}  // namespace

int reply_all_rows(uint32_t id, int32_t rows, int16_t status, int32_t error, const char* text) {
  reply_reserve(static_cast<uint32_t>(EXEC_RECORD_BYTES * (static_cast<uint64_t>(rows) + 1)));
  reply_put_status(error, text, FNC_HS_EXEC, status);
  uint8_t* at = reply_cursor();
  if (!at) return answer_no_memory();
  wire_writer out(at, reply_room());
  reply_row_statuses(out, rows, static_cast<uint16_t>(status), error);
  send_reply(id, out.failed ? at : out.pos);
  return status;
}

int hist_exec(uint32_t id, hist_request& r) {
  auto* statement = static_cast<HSPREP*>(r.record);
  int32_t rows = r.fields.count;
  le_reader in(r.rest, r.rest_length);
  // A call sent without rows still runs once where the layout says so. The request holds no row
  // to decode: every parameter of that one row goes to the driver as NULL.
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
    push_disabled_rows(statement, in, rows);
    return reply_all_rows(id, rows, HSDISABLED, 0, "");
  }
  if (rc != 0) return answer_not_revived(id, statement, rows);

  PREPSQL* shared = statement->shared;
  SVSTMT* cursor = shared->cursor;
  HSOPEN* session = statement->session;
  SVSESS* connection = session->connection;
  shared->idle = 0;
  statement->last_request = FNC_HS_EXEC;

  std::vector<exec_row_record>& records = failure_records();
  records.clear();
  int32_t failures = 0;
  exec_failure last;
  SVDA* params = cursor->params;
  int32_t done = 0;

  if (!params) {
    exec_group_close();
    if (sv_exec(cursor) != 0) {
      last = take_failure(session);
      failures = 1;
    } else {
      transaction_note_work(session);  // what it did waits for a commit where statements do
    }
    if (is_definition(cursor->text)) session_commit_unasked(connection);
  } else {
    // Rows beyond the capacity are not executed, and each of them is answered as a failure so that
    // the client never takes them for stored; below it, the rows must fill the body exactly, or the
    // count and the rows disagree and none of them is trusted.
    const int32_t sent = rows;
    const bool cut = rows > params->capacity;
    if (cut) rows = params->capacity;
    params->rows = rows;
    std::vector<long_text> long_rows;
    if (call_without_rows && rows > 0) {
      for (int32_t k = 0; k < params->count; ++k) svda_ind_set(params, params->var[k], 0, -1);
    } else if (!read_rows(params, in, rows, &long_rows) || (!cut && in.left() != 0)) {
      const std::string text = msgcat_format("ERR_BADBODY", FNC_HS_EXEC);
      report_request_error(HSUNKNOWN, 0, text.c_str());  // the log line; EXEC answers in its reply
      return reply_all_rows(id, 0, HSUNKNOWN, 0, text.c_str());
    }
    kept_rows original;
    exec_failure long_last;  // the failure of the last row holding too long a text
    int32_t last_row = -1;   // the request's row of the last failure the back-end gave
    // The request's row of each row of the block; the identity unless rows were taken out.
    std::vector<int32_t> origin;
    int32_t runnable = rows;
    if (!long_rows.empty()) {
      // A cut value would be stored as if it were the client's: each row holding one fails on its
      // own, as a row the database refused (HSDBERROR), and is not run; the other rows run as the
      // block without them.
      if (!original.keep(params, rows)) return answer_no_memory();
      for (const long_text& l : long_rows) {
        const svda_var& v = params->var[l.column];
        long_last = {HSDBERROR, 0, msgcat_format("ERR_TEXTLONG", l.row, l.column + 1, v.width - 1)};
        report_request_error(HSDBERROR, 0, long_last.text.c_str());
        if (failures < EXEC_RECORDS_MAX)
          records.push_back({static_cast<uint16_t>(l.row), static_cast<uint16_t>(HSDBERROR), 0});
        ++failures;
      }
      origin = compact_rows(params, rows, long_rows);
      runnable = static_cast<int32_t>(origin.size());
    }
    auto request_row = [&](int32_t block_row) { return origin.empty() ? block_row : origin[block_row]; };
    if (trace_dumps_on()) trace_rows(params);
    if (statement->kind == STATEMENT_LOG) exec_group_join(sent);
    const auto failure_step = sv_layout_current().exec_failure_step;
    int32_t i = 0;
    int32_t left = runnable;  // rows of the block being run
    int32_t shifted = 0;      // rows moved out of the front by restarts
    while (i < left && failures < rows) {
      const int32_t from = i;
      const int result = sv_exec_array(cursor, left, &i);
      if (result == 0) break;
      if (i < 0 || i >= left) {
        // A back-end that failed without a row to name lost its place: none of the rows it was
        // given can be answered as stored, and there is nothing left to resume.
        last = take_failure(session);
        for (int32_t k = std::max(from, int32_t{0}); k < left && failures < EXEC_RECORDS_MAX; ++k, ++failures)
          records.push_back({static_cast<uint16_t>(request_row(shifted + k)), static_cast<uint16_t>(last.status), last.error});
        break;
      }
      last = take_failure(session);
      const exec_step step = failure_step ? failure_step(connection, cursor->text, i, result) : exec_step{};
      const int32_t row = step.record_row_zero ? 0 : request_row(shifted + i);
      if (failures < EXEC_RECORDS_MAX)
        records.push_back({static_cast<uint16_t>(row), static_cast<uint16_t>(last.status), last.error});
      last_row = request_row(shifted + i);
      ++failures;
      if (step.action == SV_EXEC_STOP) break;
      if (step.action == SV_EXEC_RESTART) {
        // The rows after the failed one run again as a block of their own, from row 0. Without
        // room to keep the request's rows, the block goes on from the next row instead.
        const int32_t after = i + 1;
        if (statement->kind == STATEMENT_LOG && !original.keep(params, rows)) {
          ++i;
          continue;
        }
        for (int32_t k = after; k < left; ++k) svda_move_values(params, k - after, k);
        shifted += after;
        left -= after;
        i = 0;
        continue;
      }
      ++i;
    }
    // Rows answered as executed wait for a commit where statements do.
    if (failures - static_cast<int32_t>(long_rows.size()) < runnable) transaction_note_work(session);
    // A call's outputs that the back-end holds in buffers of its own become their rows' values
    // while each row is still where it ran, so that they move with their rows below.
    const auto ready = sv_layout_current().ready_output_rows;
    if (statement->kind == STATEMENT_PROCEDURE && ready) ready(params, runnable);
    const bool spread = statement->kind == STATEMENT_PROCEDURE && !origin.empty();
    if (spread) spread_rows(params, origin, rows);  // the request's rows would undo the outputs
    else original.restore(params, rows);
    params->rows = rows;
    done = rows;
    if (!long_rows.empty()) {
      // The head carries the failure of the last row, as when every row ran in turn.
      if (long_rows.back().row > last_row) last = long_last;
      // Registered clients receive the rows that ran, never a cut one.
      if (!spread) compact_rows(params, rows, long_rows);
      done = runnable;
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const exec_row_record& a, const exec_row_record& b) { return a.row < b.row; });
    if (cut) {
      last = {HSUNKNOWN, 0, msgcat_format("ERR_ROWSCUT", sent, rows)};
      for (int32_t k = rows; k < sent && failures < EXEC_RECORDS_MAX; ++k, ++failures)
        records.push_back({static_cast<uint16_t>(k), static_cast<uint16_t>(HSUNKNOWN), 0});
    }
  }
  if (statement->kind == STATEMENT_LOG) push_logged_rows(statement, done);

  // The reply is built after the push, which may use the reply buffer.
  const bool call_outputs = statement->kind == STATEMENT_PROCEDURE;
  reply_reserve(static_cast<uint32_t>(EXEC_RECORD_BYTES * (records.size() + 1) +
                                      (call_outputs ? call_outputs_size(cursor) : 0)));
  int16_t status = 0;
  if (failures > 0) {
    status = last.status;
    // A back-end failure's status is derived from its code, so that the head carries that code
    // whatever the status (the end of data: 8 with 100).
    reply_put_status(last.error, last.text.c_str(), FNC_HS_EXEC, last.error != 0 ? -1 : status);
  }
  uint8_t* at = reply_cursor();
  if (!at) return answer_no_memory();
  wire_writer out(at, reply_room());
  for (const exec_row_record& record : records) write_row_record(out, record);
  write_row_record(out, {0, 0, 0});
  if (call_outputs) reply_call_outputs(out, cursor);
  send_reply(id, out.failed ? at : out.pos);
  return status != 0 ? status : int{HS_SUCCY};
}
