// Running a prepared statement: the executor by statement kind on the current parameter row,
// SELECT positioning, and the fetch of result rows.
#pragma once

#include <cstdint>

#include "backends/xbase/engine/open_table.h"
#include "backends/xbase/engine/session_record.h"
#include "backends/xbase/exec/exec_cursor.h"
#include "core/backend/svda.h"

// Runs the prepared statement once on the current parameter row. 0, or -1 with the code.
int db4_exec(xb_session* session, xb_cursor* cursor);
// Makes parameter row `row` current (DATE parameters turned into text). 0, or -1.
int select_param_row(xb_cursor* cursor, int32_t row);
// Fetches up to `rows` rows into the result descriptor from row 0 and converts its DATE columns:
// the number fetched, or -1.
int fetch_rows(xb_session* session, xb_cursor* cursor, int32_t rows);
// SELECT's executor: the walk started on the current parameter row. 0, or -1 with the code.
int exec_select(db_context* ctx, cursor_state& c, const SVDA* params);
