// The walk of a prepared cursor over its table: keys planned from the current parameter values,
// the steps over the chosen index, the test of each record against the whole condition, and the
// table's locks released or the changed table held for the request's write-out.
#pragma once

#include "backends/xbase/exec/exec_cursor.h"
#include "core/backend/svda.h"

// The cursor's parameters: the caller's descriptor, else the statement's own.
SVDA* cursor_params(xb_cursor* cursor);
// Plans the keys from the current parameter row and positions the walk on its first record.
// 0, or -1 with the library's failure latched.
int walk_start(cursor_state& c, const SVDA* params);
// The walk bound again to the cursor's table after the table was reopened.
void walk_rebind(cursor_state& c);
// -1 at the end of the walk, 0 when the record matches the whole condition, 1 when it does not.
// A WHERE evaluation failure leaves its code in sv_last_error.
int scan_test(cursor_state& c, const SVDA* params);
// One step of the walk: 0 on a record, 1 at an end, -1 after a library failure (latched).
int walk_step(cursor_state& c);
// Releases the library's locks of the cursor's table.
void unlock_table(cursor_state& c);
// Keeps the cursor's table, changed by the statement, with its buffers and locks for the request's
// write-out (write_out_changed_tables), so that a request of many rows is written in one batch.
void hold_table(cursor_state& c);
