// DSN_ARCV's process-wide state: the data-source connections, the one ODBC environment and what
// the options set (-O, -F), with the statement options every statement gets from them.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

#include "backends/odbc/odbc_backend.h"
#include "core/backend/shared_logins.h"
#include "lib/ini_file.h"

struct odbc_module {
  SQLHENV env = SQL_NULL_HENV;
  sv_shared_logins<odbc_connection> connections;  // shared by connection string
  int32_t timeout = 0;  // seconds; 0 none (-O)
  bool keyset = false;  // keyset-driven cursors (-F 1)
  std::string ini_file = INI_SETTINGS_FILE;
};
odbc_module& odbc_state();

// The statement options every statement gets: keyset cursors when asked (-F 1), the query timeout
// (-O).
void odbc_set_statement_options(SQLHSTMT stmt);
