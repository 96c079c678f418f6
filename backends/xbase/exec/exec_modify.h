// UPDATE, DELETE, PURGE and PACK TABLE: the records a condition selects, each changed once.
#pragma once

#include "backends/xbase/engine/open_table.h"
#include "backends/xbase/exec/exec_cursor.h"
#include "core/backend/svda.h"

// The executors (0, or -1 with the code).
int exec_update(db_context* ctx, cursor_state& c, const SVDA* params);
int exec_delete(db_context* ctx, cursor_state& c, const SVDA* params);
int exec_purge(db_context* ctx, cursor_state& c, const SVDA* params);
int exec_pack(db_context* ctx, cursor_state& c, const SVDA* params);
