// Fetch of a cursor's result set, and the buffering of an open result set on a data source that
// runs one select at a time.
#include "backends/odbc/odbc_backend.h"

int sv_fetch(SVSTMT*, int32_t) {
  odbc_not_yet("FETCH");
  return -1;
}

void odbc_drain_single_thread_select(odbc_session*, odbc_cursor*) {}
