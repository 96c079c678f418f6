// Running a prepared statement of the dBASE engine: the executor table by statement kind, the
// current parameter row, SELECT positioning and the fetch of result rows.
#include "backends/xbase/exec/exec_run.h"

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/exec/exec_define.h"
#include "backends/xbase/exec/exec_insert.h"
#include "backends/xbase/exec/exec_modify.h"
#include "backends/xbase/exec/exec_rows.h"
#include "backends/xbase/exec/exec_walk.h"
#include "backends/xbase/sql/sql_parser.h"

namespace {

using executor = int (*)(db_context*, cursor_state&, const SVDA*);

// Pairs a statement kind with its executor; db4_exec looks a kind up in the table below by a
// linear scan.
struct executor_row {
  int32_t kind;
  executor run;
};

// Several kinds share one executor: CREATE UNIQUE INDEX runs exec_create_index, LOG INTO runs
// exec_insert.
const executor_row executors[] = {
    {SQLK_SELECT, exec_select},
    {SQLK_UPDATE, exec_update},
    {SQLK_INSERT, exec_insert},
    {SQLK_DELETE, exec_delete},
    {SQLK_DROP_TABLE, exec_drop_table},
    {SQLK_DROP_INDEX, exec_drop_index},
    {SQLK_CREATE_TABLE, exec_create_table},
    {SQLK_CREATE_INDEX, exec_create_index},
    {SQLK_CREATE_UNIQUE_INDEX, exec_create_index},
    {SQLK_LOG_INTO, exec_insert},
    {SQLK_PACK_TABLE, exec_pack},
    {SQLK_PURGE, exec_purge},
};
}  // namespace

int db4_exec(xb_session* session, xb_cursor* cursor) {
  db_context* ctx = session ? session->context : nullptr;
  if (!ctx || !cursor || !cursor->state.statement) return xb_fail(XB_ERR_INVARGS);
  cursor_state& c = cursor->state;
  const int32_t kind = c.statement->kind;
  // A kind outside SELECT..PURGE fails with XB_ERR_INVSTMTTYPE; a kind inside that range but
  // missing from the table fails below with XB_ERR_INVFUNCTION.
  if (kind < SQLK_SELECT || kind > SQLK_PURGE) return xb_fail(XB_ERR_INVSTMTTYPE);
  // Clearing current first means fetch_rows reports XB_ERR_SVEXEC unless the executor, such as
  // exec_select, positions the cursor.
  c.rows_done = 0;
  c.current = 0;
  for (const executor_row& row : executors)
    if (row.kind == kind) return row.run(ctx, c, cursor_params(cursor));
  return xb_fail(XB_ERR_INVFUNCTION);
}

int select_param_row(xb_cursor* cursor, int32_t row) {
  SVDA* params = cursor_params(cursor);
  // Without parameter rows, row 0 counts as current and nothing needs converting.
  if (!params || params->capacity == 0) {
    cursor->state.param_row = 0;
    return 0;
  }
  if (row < 0 || row >= params->capacity) return xb_fail(XB_ERR_INVARGS);
  cursor->state.param_row = row;
  // The row's DATE parameters become record texts in their conversion buffers, the form the WHERE
  // predicates compare with.
  return date_row_to_texts(*params, row);
}

int exec_select(db_context* ctx, cursor_state& c, const SVDA* params) {
  if (activate_cursor(ctx, &c) != 0) return -1;
  const int rc = walk_start(c, params);
  // Locks are released after positioning; fetch_rows takes the table again through
  // activate_cursor.
  unlock_table(c);
  return rc;
}

int fetch_rows(xb_session* session, xb_cursor* cursor, int32_t rows) {
  db_context* ctx = session ? session->context : nullptr;
  SVDA* results = cursor ? cursor->results : nullptr;
  if (!ctx || !cursor || !results) return xb_fail(XB_ERR_INVARGS);
  cursor_state& c = cursor->state;
  if (c.current == 0) return xb_fail(XB_ERR_SVEXEC);
  // A negative current means the walk is over: the fetch returns 0 rows and leaves current at -2.
  if (c.current < 0) {
    c.current = -2;
    results->rows = 0;
    return 0;
  }
  if (c.reason_closed == CLOSE_PACKED) return xb_fail(XB_ERR_SVPACK);
  if (activate_cursor(ctx, &c) != 0) return -1;
  walk_rebind(c);
  XbaseData* data = c.table->data;
  const SVDA* params = cursor_params(cursor);
  // A fetch of several rows reads the first with those after it; one row wants its record alone.
  if (rows > 1 && c.scan.tag && c.scan.direction > 0) xbase_read_ahead_at(data, c.current);
  const int go = xbase_go(data, c.current);
  if (go < 0) {
    sv_latch_kit_error();
    c.current = 0;
    unlock_table(c);
    return -1;
  }
  // Any non-negative result other than XBASE_OK leaves scan.current at -1, so the first scan_test
  // ends the walk.
  c.scan.current = go == XBASE_OK ? c.current : -1;

  int32_t filled = 0;
  bool over = false;
  while (filled < rows) {
    const int test = scan_test(c, params);
    if (sv_last_error != 0) {
      c.current = 0;
      unlock_table(c);
      return -1;
    }
    if (test < 0) {
      over = true;
      break;
    }
    // A test of 1 (a deleted or non-matching record) only steps on, so one fetch may pass many
    // records to fill few rows.
    if (test == 0) {
      fetch_record(data, *results, filled++);
      ++c.rows_done;
    }
    const int step = walk_step(c);
    if (step < 0) {
      c.current = 0;
      unlock_table(c);
      return -1;
    }
    if (step > 0) {
      over = true;
      break;
    }
  }
  // For example, with rows 2 and matches at records 5, 6 and 7, the fetch fills 5 and 6, steps to
  // 7 and keeps 7 as the next fetch's start.
  c.current = over ? -2 : c.scan.current;
  unlock_table(c);
  results->rows = filled;
  // The conversion covers rows 0..rows-1, so results->rows must be set first.
  date_texts_to_values(*results);
  return filled;
}
