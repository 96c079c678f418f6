// XBS_ARCV's fetch: the rows of the walk into the result descriptor from row 0 (exec_run.h).
#include <algorithm>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine_entry.h"
#include "backends/xbase/exec/exec_run.h"
#include "core/backend/backend.h"
#include "lib/hs_names.h"

namespace {

int fetch(SVSTMT* cursor, int32_t max_rows) {
  xb_cursor* c = cursor_entry(cursor, max_rows > 0 && cursor && cursor->results, FNC_HS_FTCH);
  if (!c) return -1;
  xb_session* s = as_session(c->session);
  const int32_t wanted = std::min(max_rows, c->results->capacity);
  // A statement without result columns (an INSERT, UPDATE or DELETE) has no row to give: the walk
  // of its last change is no result.
  if (c->results->count <= 0) {
    c->results->rows = 0;
    sv_last_error = XB_NOTFOUND;
    return 0;
  }
  c->results->rows = wanted;
  const int got = fetch_rows(s, c, wanted);
  if (got < 0) return -1;
  c->results->rows = got;
  if (got < wanted) sv_last_error = XB_NOTFOUND;
  return got;
}

}  // namespace

int sv_fetch(SVSTMT* cursor, int32_t max_rows) {
  return sv_memory_guarded([&] { return fetch(cursor, max_rows); }, -1);
}
