#include "tests/backends/odbc/odbc_handles.h"

SQLRETURN odbc_free_env(SQLHENV env) { return SQLFreeEnv(env); }

SQLRETURN odbc_free_connection(SQLHDBC dbc) {
  // A connection still open refuses to be freed (S1010): end it first. On one already closed the
  // disconnect fails harmlessly with 08003.
  SQLDisconnect(dbc);
  return SQLFreeConnect(dbc);
}

SQLRETURN odbc_drop_statement(SQLHSTMT stmt) { return SQLFreeStmt(stmt, SQL_DROP); }
