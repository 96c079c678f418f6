// Execution of a prepared cursor: one row, or an array of rows.
#include "backends/odbc/odbc_backend.h"

int sv_exec(SVSTMT*) {
  odbc_not_yet("EXECUTE");
  return -1;
}

int sv_exec_array(SVSTMT*, int32_t, int32_t*) {
  odbc_not_yet("EXECUTE");
  return -1;
}
