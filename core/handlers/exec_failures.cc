// The failed rows of an EXEC: their records and the failure the reply head carries.
#include "core/handlers/exec_failures.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/aliases/alias_control.h"
#include "core/aliases/backend_failure.h"
#include "core/protocol/mailbox_reply.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"

namespace {

// The records of the failed rows of the EXEC in hand (exec_outcome::records refers to them), kept
// between requests so that their room is reused.
struct failure_records {
  std::vector<exec_row_record> records;
};

// A function-local static, built on the first call and the same object on every call after.
failure_records& run_failures() {
  static failure_records r;
  return r;
}

}  // namespace

// Clearing keeps the vector's capacity. last_row starts at -1, meaning no back-end failure has
// been seen yet.
exec_outcome exec_outcome_start() {
  std::vector<exec_row_record>& records = run_failures().records;
  records.clear();
  return exec_outcome{records, 0, {}, -1};
}

exec_failure take_failure(HSOPEN* session) {
  backend_failure taken = take_backend_failure(session->connection, FNC_HS_EXEC);
  alias_take_failure(session->alias, taken);
  exec_failure f{taken.status, taken.error, std::move(taken.text)};
  if (f.status == 0) f.status = HSDBERROR;  // a record of three zeros would end the list
  return f;
}

void record_failure(exec_outcome& out, int32_t row, const exec_failure& failure) {
  // Past EXEC_RECORDS_MAX only the count grows, so failures can exceed records.size(). Row and
  // status are cut to 16 bits in the record.
  if (out.failures < EXEC_RECORDS_MAX)
    out.records.push_back({static_cast<uint16_t>(row), static_cast<uint16_t>(failure.status), failure.error});
  ++out.failures;
}

exec_failure fail_long_rows(exec_outcome& out, const SVDA* params, const std::vector<long_text>& long_rows) {
  exec_failure last;
  for (const long_text& l : long_rows) {
    const svda_var& v = params->var[l.column];
    // Example: row 3 too long for column index 1 of width 21 formats ERR_TEXTLONG with 3, 2 and
    // 20, the column counted from 1 and the width less one.
    last = {HSDBERROR, 0, msgcat_format("ERR_TEXTLONG", l.row, l.column + 1, v.width - 1)};
    report_request_error(HSDBERROR, 0, last.text.c_str());
    record_failure(out, l.row, last);
  }
  // With no long rows, last stays default-built with status 0.
  return last;
}

uint8_t fail_row(exec_outcome& out, HSOPEN* session, const SVSTMT* cursor, int32_t request_row, int32_t index,
                 int result) {
  out.last = take_failure(session);
  const auto failure_step = sv_layout_current().exec_failure_step;
  // Without a failure step in the layout, a value-initialised exec_step is used, so the record
  // names request_row and the action is that zero value.
  const exec_step step = failure_step ? failure_step(session->connection, cursor->text, index, result) : exec_step{};
  record_failure(out, step.record_row_zero ? 0 : request_row, out.last);
  // Set whether or not the record fitted.
  out.last_row = request_row;
  return step.action;
}

void fail_lost_rows(exec_outcome& out, HSOPEN* session, const exec_block& block, int32_t shifted, int32_t from,
                    int32_t left) {
  out.last = take_failure(session);
  // Block rows from max(from, 0) to left - 1 are mapped back through request_row after the shift.
  // Example: shifted 2, from 1, left 4 records request rows for block rows 3, 4 and 5. Here the
  // count stops at the cap as well.
  for (int32_t k = std::max(from, int32_t{0}); k < left && out.failures < EXEC_RECORDS_MAX; ++k, ++out.failures)
    out.records.push_back({static_cast<uint16_t>(block.request_row(shifted + k)),
                           static_cast<uint16_t>(out.last.status), out.last.error});
}

void fail_cut_rows(exec_outcome& out, int32_t sent, int32_t rows) {
  out.last = {HSUNKNOWN, 0, msgcat_format("ERR_ROWSCUT", sent, rows)};
  // Example: sent 12 with rows 10 records rows 10 and 11 as HSUNKNOWN with error 0.
  for (int32_t k = rows; k < sent && out.failures < EXEC_RECORDS_MAX; ++k, ++out.failures)
    out.records.push_back({static_cast<uint16_t>(k), static_cast<uint16_t>(HSUNKNOWN), 0});
}

void sort_records(exec_outcome& out) {
  // stable_sort keeps records of the same row in the order they were added.
  std::stable_sort(out.records.begin(), out.records.end(),
                   [](const exec_row_record& a, const exec_row_record& b) { return a.row < b.row; });
}
