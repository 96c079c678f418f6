// DSN_ARCV's fetch entry, sv_fetch of core/backend/backend.h: a query that waits for its first
// fetch runs, then the rows come (odbc_rows).
#include "backends/odbc/odbc_backend.h"
#include "backends/odbc/odbc_rows.h"
#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"

int sv_fetch(SVSTMT* cursor, int32_t max_rows) {
  auto* c = static_cast<odbc_cursor*>(cursor);
  return sv_memory_guarded(
      [&] {
        const int got = odbc_fetch_rows(c, max_rows);
        if (got != ODBC_FETCH_DEFERRED) return got;
        // A query on a single-thread-select source runs at its first fetch.
        return sv_exec(c) == -1 ? -1 : odbc_fetch_rows(c, max_rows);
      },
      -1);
}
