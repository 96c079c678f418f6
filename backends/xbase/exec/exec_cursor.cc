// The statement layer's cursor state and its release.
#include "backends/xbase/exec/exec_cursor.h"

#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/sql/sql_parser.h"

cursor_state::cursor_state() = default;
cursor_state::~cursor_state() = default;

// The table link is released with ctx exactly as passed, which is null when the cursor has no
// session (as from sv_close_cursor). The counters are zeroed only after that.
void release_cursor_state(db_context* ctx, cursor_state* cursor) {
  cursor->statement.reset();
  cursor->scan = table_scan{};
  cursor->param_row = 0;
  cursor->walk_row = 0;
  cursor->own_params.reset();
  cursor->own_results.reset();
  release_table_link(ctx, cursor);
  cursor->rows_done = 0;
  cursor->current = 0;
  cursor->direction = 0;
}
