// The statement layer of the dBASE engine behind engine_exec.h: the steps of prepare (binding
// descriptors to a table's columns, merging them into the caller's, resolving literals, choosing
// the index), the walk of a prepared cursor over its table, and the executors by statement kind.
#pragma once

#include <cstdint>
#include <vector>

#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/engine/engine_session.h"
#include "backends/xbase/exec/exec_cursor.h"
#include "backends/xbase/sql/sql_parser.h"
#include "core/backend/svda.h"

// ---- Prepare -----------------------------------------------------------------------------------
// A descriptor with one entry per parser entry (named as written), or null when there are none
// (-1100 when out of memory).
svda_ptr descriptor_of_entries(const std::vector<sql_entry>& entries);
// A descriptor with one unnamed entry per column of the table.
svda_ptr descriptor_of_columns(const open_table* table);
// Binds each entry to its column: by name, else by the parser's VALUES position (entries given),
// else by its place. Sets class, type and width by the column, the SQL length, the decimals
// (word 0) and the column number (word 1). 0, or -1 with -1216.
int bind_descriptor(const open_table* table, SVDA* d, const std::vector<sql_entry>* entries);
// Copies the engine's bound attributes into the caller's entries, keeping the caller's types and
// widths; a DATE entry gets a conversion buffer of one record text per row. 0, or -1 with -1229.
int merge_caller_descriptor(SVDA* caller, const SVDA* engine);
// The literals of SET and VALUES lists bound to their columns. 0, or -1 with -1216.
int resolve_literals(cursor_state& c);
// The index that ORDER BY walks and the direction. 0, or -1 with the code.
int plan_order_by(cursor_state& c, const SVDA* caller_results);
// The WHERE's columns bound, and an index offered by its bounds when ORDER BY chose none.
int plan_where(cursor_state& c);

// ---- The walk ----------------------------------------------------------------------------------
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

// ---- Executors (0, or -1 with the code) --------------------------------------------------------
int exec_select(db_context* ctx, cursor_state& c, const SVDA* params);
int exec_insert(db_context* ctx, cursor_state& c, const SVDA* params);
int exec_update(db_context* ctx, cursor_state& c, const SVDA* params);
int exec_delete(db_context* ctx, cursor_state& c, const SVDA* params);
int exec_purge(db_context* ctx, cursor_state& c, const SVDA* params);
int exec_pack(db_context* ctx, cursor_state& c, const SVDA* params);
// Stores the parameter entries of the current row and the statement's literals into the record
// buffer. 0, or -1 with the code.
int assign_values(cursor_state& c, const SVDA* params);
// Releases the library's locks of the cursor's table.
void unlock_table(cursor_state& c);
// Keeps the cursor's table, changed by the statement, with its buffers and locks for the request's
// write-out (write_out_changed_tables), so that a request of many rows is written in one batch.
void hold_table(cursor_state& c);
