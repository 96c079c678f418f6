// XBS_ARCV's execution: a prepared cursor run once, or once per parameter row, by the statement
// layer (exec_run.h), and the changed tables written out.
#include <algorithm>

#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine_entry.h"
#include "backends/xbase/exec/exec_run.h"
#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"

namespace {

// The cursor's parameter row made current and run once.
int run_row(xb_session* s, xb_cursor* c, int32_t row) {
  sv_report_clear();
  int rc = select_param_row(c, row);
  if (rc == 0) rc = db4_exec(s, c);
  session_in_hand(s, FNC_HS_EXEC, c->text);
  return rc;
}

int exec(SVSTMT* cursor) {
  // Parameters without a row of values are missing arguments: the statement never runs without
  // them, and the result of its execution before is ended, so that no fetch takes it for this one's.
  const bool lacks_rows = cursor && svda_lacks_rows(cursor->params);
  if (lacks_rows && cursor->session) as_cursor(cursor)->state.current = 0;
  xb_cursor* c = cursor_entry(cursor, cursor && !lacks_rows, FNC_HS_EXEC);
  if (!c) return -1;
  xb_session* s = as_session(c->session);
  xb_errors.last_table = opening_of(c->state.table);
  if (c->params && c->params->rows != 0) {
    int32_t index = 0;
    return sv_exec_array(cursor, c->params->rows, &index);
  }
  const int rc = db4_exec(s, c) == 0 ? 0 : -1;
  if (write_group_is_open()) return rc;  // written by the group's close
  return write_out_changed_tables() == 0 ? rc : -1;
}

int exec_array(SVSTMT* cursor, int32_t rows, int32_t* index) {
  xb_cursor* c = cursor_entry(cursor, index != nullptr, FNC_HS_EXEC);
  if (!c) return -1;
  xb_session* s = as_session(c->session);
  xb_errors.last_table = opening_of(c->state.table);
  if (c->params) c->params->rows = rows;
  int32_t k = std::max<int32_t>(*index, 0);
  // The rows share the table's locks: what they change is written once, by the write-out below.
  for (; k < rows; ++k) {
    if (run_row(s, c, k) != 0) break;
  }
  *index = k;
  // Everything the rows changed is written before the reply (in a group, by its close, before any
  // of its replies); a failure there fails the last row, so that no row is run twice.
  if (!write_group_is_open() && write_out_changed_tables() != 0) {
    if (k == rows) *index = rows - 1;
    return -1;
  }
  if (k < rows) return -1;  // the failing row stays current; its code stays in sv_last_error
  if (rows > 0) {
    const int32_t code = sv_last_error;
    select_param_row(c, 0);
    sv_last_error = code;
  }
  return 0;
}

// What the statement changed before memory was refused is written out and its locks let go, as
// after any failure of a row; the answer stays memory refused.
int exec_refused() {
  if (!write_group_is_open()) sv_memory_guarded([] { write_out_changed_tables(); });
  sv_memory_refused();
  return -1;
}

}  // namespace

int sv_exec(SVSTMT* cursor) { return sv_memory_guarded([&] { return exec(cursor); }, exec_refused); }

int sv_exec_array(SVSTMT* cursor, int32_t rows, int32_t* index) {
  return sv_memory_guarded([&] { return exec_array(cursor, rows, index); }, exec_refused);
}
