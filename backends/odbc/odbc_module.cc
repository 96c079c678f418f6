// DSN_ARCV's process-wide state, in one record, and the statement options it sets.
#include "backends/odbc/odbc_module.h"

odbc_module& odbc_state() {
  static odbc_module m;
  return m;
}

void odbc_set_statement_options(SQLHSTMT stmt) {
  const odbc_module& m = odbc_state();
  if (m.keyset) SQLSetStmtOption(stmt, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  if (m.timeout > 0)
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(m.timeout)), 0);
}
