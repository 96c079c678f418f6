// DSN_ARCV's layout, its start-up and options, and the failure of an operation it does not offer.
#include "backends/odbc/odbc_backend.h"
#include "lib/hs_names.h"

#include <cstdlib>

const sv_layout sv_backend_layout = {
    "DSN_ARCV",
    128,   // column names of up to 128 characters
    2,     // 16-bit row capacity and row count
    sizeof(SQLLEN),  // indicators as ODBC reads and writes them
    2,     // 16-bit last error
    false, // a refused zalloc sets no code
    false, // no MAXR
    sizeof(odbc_cursor),
};

// The failure of an operation not built yet.
void odbc_not_yet(const char* operation) {
  odbc_store(ODBC_OWN_KEY);
  odbc_report_error(0, nullptr, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "ODBCERR_NOTYET", operation);
  odbc_record_status(HSNOTSUPPORTED);
}

int sv_start() {
  odbc_store(0);
  return 0;
}

void sv_option(char letter, const char* value) {
  odbc_module& m = odbc_state();
  if (letter == 'O' && value) m.timeout = std::atoi(value);
  if (letter == 'F' && value) m.keyset = std::atoi(value) == 1;
}

int sv_set_maxrec(SVSESS*, char*, uint32_t) {
  odbc_not_yet("MAXR");
  return -1;
}
