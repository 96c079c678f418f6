// Running a prepared statement on the back-end for an EXEC: once, for a statement without
// parameters, or as a block of parameter rows that goes on after a failed row.
#pragma once

#include "core/handlers/exec_failures.h"
#include "core/handlers/exec_rows.h"
#include "core/sessions/statements.h"

// sv_exec once; what it did waits for a commit where statements do, except a definition (CREATE,
// DROP, ALTER), which is committed at once.
void exec_once(HSPREP* statement, exec_outcome& out);

// The block's rows with sv_exec_array from its first row: each failed row is recorded, and the
// layout's failure step says whether the run goes on with the next row, stops, or runs the rows
// after the failed one again as a block of their own. Rows answered as executed wait for a commit
// where statements do.
void run_block(HSPREP* statement, exec_block& block, exec_outcome& out);
