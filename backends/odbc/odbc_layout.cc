// DSN_ARCV's layout, its start-up and options, and the failure of an operation it does not offer.
#include "backends/odbc/odbc_backend.h"
#include "lib/hs_names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/msg_format.h"

namespace {

// The "vidud.ini" section of a session: its data source's product.
const char* product_section(SVSESS* session, char* buffer, size_t size) {
  if (!buffer || size == 0) return nullptr;
  buffer[0] = '\0';
  SQLSMALLINT length = 0;
  const int32_t kept = sv_last_error;
  const int rc = odbc_dbms_name(static_cast<const odbc_session*>(session), buffer,
                                static_cast<SQLSMALLINT>(std::min<size_t>(size, 0x7FFF)), &length);
  odbc_store(kept);
  return rc == 0 ? buffer : nullptr;
}

}  // namespace

const sv_layout sv_backend_layout = {
    .program = "DSN_ARCV",
    .name_max = 128,                    // column names of up to 128 characters
    .count_bytes = 2,                   // 16-bit row capacity and row count
    .indicator_bytes = sizeof(SQLLEN),  // indicators as ODBC reads and writes them
    .error_bytes = 2,                   // 16-bit last error
    .zalloc_sets_error = false,
    .serves_maxrec = false,  // no maximum record counts
    .cursor_record_size = sizeof(odbc_cursor),
    .alias_text_bytes = 260,  // a connection string of up to 259 characters
    .connects_by_string = true,
    .reenable_closes_sessions = true,
    .refuses_maxr = true,
    .settings_section = product_section,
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

const char* sv_option(char letter, const char* value) {
  static std::string refused;
  odbc_module& m = odbc_state();
  switch (letter) {
    case 'O':
    case 'o': {
      int seconds = 0;
      if (!value) return "-O requires a value";
      if (std::sscanf(value, "%d", &seconds) != 1) {
        refused = msg_format("-%c%s", letter, value);
        return refused.c_str();
      }
      m.timeout = seconds;
      return nullptr;
    }
    case 'F':
    case 'f':
      // Keyset-driven cursors for the number 1; any other value changes nothing.
      if (value && std::atoi(value) == 1) m.keyset = true;
      return nullptr;
    default:
      return nullptr;
  }
}

int sv_set_maxrec(SVSESS*, char*, uint32_t) {
  odbc_not_yet("MAXR");
  return -1;
}
