// The definition statements of the dBASE engine as the executor table reaches them (CREATE and
// DROP TABLE, CREATE [UNIQUE] INDEX, DROP INDEX), and the check by which the data executors
// refuse client changes to the engine's own tables.
#pragma once

#include "backends/xbase/engine_database.h"
#include "core/svda.h"

// Each: 0, or -1 with the code in sv_last_error.
int exec_create_table(db_context* ctx, cursor_state& c, const SVDA* params);
int exec_drop_table(db_context* ctx, cursor_state& c, const SVDA* params);
int exec_create_index(db_context* ctx, cursor_state& c, const SVDA* params);
int exec_drop_index(db_context* ctx, cursor_state& c, const SVDA* params);

// Called by UPDATE, DELETE, PURGE and PACK before they change a table: 0 when a client may
// change it, else -1 with the refusal's code set (the catalogue and the serial-number table).
int table_accepts_client_writes(const open_table* table);
