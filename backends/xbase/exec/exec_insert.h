// INSERT and LOG INTO: one row stored from the current parameter row and the statement's
// literals, appended or, in a ring table, written over the oldest row.
#pragma once

#include "backends/xbase/engine/open_table.h"
#include "backends/xbase/exec/exec_cursor.h"
#include "core/backend/svda.h"

// INSERT's and LOG INTO's executor. 0, or -1 with the code.
int exec_insert(db_context* ctx, cursor_state& c, const SVDA* params);
// Stores the parameter entries of the current row and the statement's literals into the record
// buffer. 0, or -1 with the code.
int assign_values(cursor_state& c, const SVDA* params);
