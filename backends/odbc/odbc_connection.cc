// A data-source connection's handles and what every part does with them: the connection's own
// statement reset, psqlODBC's reading in pieces, the product's name, the driver's answers to
// SQLGetInfo, the report of a failed call on the connection, and the handles freed.
#include "backends/odbc/odbc_connection.h"

#include <cstring>
#include <string>

#include "backends/odbc/odbc_report.h"

namespace {

constexpr SQLINTEGER PSQLODBC_USE_DECLAREFETCH = 65539;
constexpr SQLINTEGER PSQLODBC_FETCH = 65541;
constexpr int32_t PSQLODBC_FETCH_DEFAULT = 100;

}  // namespace

void odbc_report_connection(int function, const odbc_session* s, const odbc_connection* c, bool with_statement,
                            const char* label) {
  odbc_report_error(function, s, c ? c->env : SQL_NULL_HENV, c ? c->dbc : SQL_NULL_HDBC,
                    c && with_statement ? c->own : SQL_NULL_HSTMT, label, nullptr);
}

std::string odbc_info_text(SQLHDBC dbc, SQLUSMALLINT type, SQLRETURN* rc) {
  char buffer[128] = {};
  SQLSMALLINT length = 0;
  *rc = SQLGetInfo(dbc, type, buffer, sizeof buffer, &length);
  sv_set_last_error(*rc);
  if (*rc == SQL_ERROR || length <= 0) return {};
  return std::string(buffer, strnlen(buffer, sizeof buffer - 1));
}

void odbc_fetch_in_pieces(odbc_connection* c) {
  SQLSetConnectAttr(c->dbc, PSQLODBC_USE_DECLAREFETCH, reinterpret_cast<SQLPOINTER>(SQLLEN{1}), 0);
  odbc_fetch_size(c, PSQLODBC_FETCH_DEFAULT);
}

void odbc_fetch_size(odbc_connection* c, int32_t rows) {
  if (!c->psqlodbc || rows <= 0) return;
  SQLSetConnectAttr(c->dbc, PSQLODBC_FETCH, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(rows)), 0);
}

void odbc_reset_own(odbc_connection* c) {
  if (c->own == SQL_NULL_HSTMT) return;
  SQLFreeStmt(c->own, SQL_CLOSE);
  SQLFreeStmt(c->own, SQL_UNBIND);
  SQLFreeStmt(c->own, SQL_RESET_PARAMS);
}

int odbc_dbms_name(const odbc_session* session, char* buffer, SQLSMALLINT size, SQLSMALLINT* length) {
  if (!session || !session->connection || !buffer || size < 1) return -1;
  const SQLRETURN rc = SQLGetInfo(session->connection->dbc, SQL_DBMS_NAME, buffer, size, length);
  sv_set_last_error(rc);
  return SQL_SUCCEEDED(rc) ? 0 : -1;
}

void odbc_free_connection(odbc_session* s, odbc_connection* c, bool report_failures) {
  if (c->own != SQL_NULL_HSTMT) SQLFreeStmt(c->own, SQL_DROP);
  c->own = SQL_NULL_HSTMT;
  if (c->dbc == SQL_NULL_HDBC) return;
  // The first failure is the one reported and left in the last error: a refused free after a
  // refused disconnect only follows from it.
  const bool disconnected = !c->connected || odbc_ok(SQLDisconnect(c->dbc));
  if (!disconnected && report_failures) odbc_report_connection(FNC_HS_CLOS, s, c, false, "SQLDisconnect");
  const int32_t kept = sv_last_error;
  if (!odbc_ok(SQLFreeConnect(c->dbc)) && disconnected && report_failures)
    odbc_report_connection(FNC_HS_CLOS, s, c, false, "SQLFreeConnect");
  else if (!disconnected)
    sv_set_last_error(kept);
  c->dbc = SQL_NULL_HDBC;
}
