// Preparing a statement: the cursor's text parsed, its table found, descriptors bound to the
// table's columns and merged into the caller's, literals resolved, and the index that ORDER BY or
// the WHERE walks chosen.
#pragma once

#include <vector>

#include "backends/xbase/engine/open_table.h"
#include "backends/xbase/engine/session_record.h"
#include "backends/xbase/exec/exec_cursor.h"
#include "backends/xbase/sql/sql_parser.h"
#include "core/backend/svda.h"

// Parses the cursor's text and prepares its state: statement, table (found through find_table
// with the cursor), descriptors bound and merged. 0, or -1 with the code in sv_last_error.
int prepare_cursor(xb_session* session, xb_cursor* cursor);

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
