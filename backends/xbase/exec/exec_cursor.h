// The dBASE engine's cursor: the engine's link to the cursor's table (open_table.h) with what the
// statement layer keeps of the cursor (its statement, the walk of its last execution, its
// parameter rows and own descriptors), and the back-end's cursor record, the core's head followed
// by that state.
#pragma once

#include <cstdint>
#include <memory>

#include "backends/xbase/engine/open_table.h"
#include "backends/xbase/exec/exec_scan.h"
#include "core/backend/backend.h"
#include "core/backend/svda.h"

struct sql_statement;

// What every cursor holds besides the core's head: its table link, its statement and its walk.
// The statement fields are the executors'; the engine reads only the link, to reopen the table.
struct cursor_state : table_link {
  std::unique_ptr<sql_statement> statement;
  long rows_done = 0;
  long current = 0;
  int16_t direction = 0;
  // The walk of the last execution, where the fetch goes on.
  table_scan scan;
  // The current parameter row: every value of the parameter descriptor is read at this row.
  int32_t param_row = 0;
  // The parameter row the walk was started with, whose values the fetch tests records against.
  int32_t walk_row = 0;
  // The statement's own descriptors, kept where the caller brought none.
  svda_ptr own_params;
  svda_ptr own_results;
  cursor_state();
  ~cursor_state();
};

struct xb_cursor : SVSTMT {
  cursor_state state;
};

// Frees the statement and the keys, detaches the cursor from its table; the state is zeroed.
void release_cursor_state(db_context* ctx, cursor_state* cursor);
