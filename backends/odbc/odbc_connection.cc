// A data-source connection's handles and what every part does with them: the connection's own
// statement reset, psqlODBC's reading in pieces, the product's name, the driver's answers to
// SQLGetInfo, the report of a failed call on the connection, and the handles freed.
#include "backends/odbc/odbc_connection.h"

#include <cstring>
#include <string>

#include "backends/odbc/odbc_report.h"
#include "lib/string_helpers.h"

namespace {

constexpr SQLINTEGER PSQLODBC_USE_DECLAREFETCH = 65539;
constexpr SQLINTEGER PSQLODBC_FETCH = 65541;
constexpr int32_t PSQLODBC_FETCH_DEFAULT = 100;

// How the work in hand runs: autocommit off and SQLTransact at its end; psqlODBC's beside an open
// result, autocommit off from a savepoint and on again at its end; SQLite's beside an open result,
// a savepoint's statements with autocommit left on.
constexpr uint8_t WORK_PLAIN = 1;
constexpr uint8_t WORK_HELD = 2;
constexpr uint8_t WORK_STATEMENTS = 3;
constexpr uint8_t WORK_BESIDE = 4;  // plain, beside an open result no savepoint keeps

bool open_result(const odbc_cursor* k) {
  return k->results && k->results->count > 0 && (k->state == ODBC_EXECUTED || k->state == ODBC_FETCHING);
}

// One statement of the connection's own on a handle of its own, whose complaint goes with it.
bool run_own(const odbc_connection* c, const char* text) {
  SQLHSTMT h = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocStmt(c->dbc, &h))) return false;
  const bool ok = SQL_SUCCEEDED(
      odbc_retry([&] { return SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS); }));
  SQLFreeStmt(h, SQL_DROP);
  return ok;
}

constexpr char kSavepoint[] = "SAVEPOINT VQ_OWN_WORK";
constexpr char kBackToSavepoint[] = "ROLLBACK TO SAVEPOINT VQ_OWN_WORK";
constexpr char kReleaseSavepoint[] = "RELEASE SAVEPOINT VQ_OWN_WORK";

}  // namespace

bool odbc_others_reading(const odbc_connection* c, const odbc_cursor* running) {
  for (const odbc_session* u : c->users)
    for (const SVSTMT* k = u->cursors; k; k = k->next)
      if (k != running && open_result(static_cast<const odbc_cursor*>(k))) return true;
  return false;
}

bool odbc_work_begin(odbc_connection* c) {
  c->work = 0;
  if (!(c->flags & ODBC_AUTOCOMMIT) || c->txn_capable == SQL_TC_NONE) return false;
  const bool beside = odbc_others_reading(c, nullptr);
  if (beside && string_starts_nocase(c->dbms, "SQLite") && run_own(c, kSavepoint)) {
    c->work = WORK_STATEMENTS;
    return true;
  }
  if (!SQL_SUCCEEDED(SQLSetConnectOption(c->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF))) return false;
  c->work = !beside ? WORK_PLAIN : c->psqlodbc && run_own(c, kSavepoint) ? WORK_HELD : WORK_BESIDE;
  return true;
}

namespace {

// Every open result of the connection ended with the transaction: each one's next fetch says so.
void results_ended(odbc_connection* c) {
  for (odbc_session* u : c->users)
    for (SVSTMT* k = u->cursors; k; k = k->next)
      if (open_result(static_cast<odbc_cursor*>(k))) static_cast<odbc_cursor*>(k)->result_lost = true;
}

}  // namespace

SQLRETURN odbc_work_end(odbc_connection* c, bool keep) {
  const uint8_t work = c->work;
  c->work = 0;
  if (work == WORK_STATEMENTS) {
    if (keep && run_own(c, kReleaseSavepoint)) return SQL_SUCCESS;
    // Undone, then released: the transaction the savepoint began ends with nothing of the work.
    // Where even that fails, the transaction is rolled back, and the open results with it.
    run_own(c, kBackToSavepoint);
    if (!run_own(c, kReleaseSavepoint) && run_own(c, "ROLLBACK")) results_ended(c);
    return keep ? SQL_ERROR : SQL_SUCCESS;
  }
  if (work == WORK_HELD) {
    // Turning autocommit on commits what is left; a savepoint the driver's own rollback of the
    // failed statement took with it cannot be gone back to, and need not.
    if (!keep) run_own(c, kBackToSavepoint);
    const SQLRETURN rc = SQLSetConnectOption(c->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
    if (SQL_SUCCEEDED(rc)) return SQL_SUCCESS;
    SQLTransact(c->env, c->dbc, SQL_ROLLBACK);
    SQLSetConnectOption(c->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
    results_ended(c);
    return keep ? rc : SQL_SUCCESS;
  }
  const SQLRETURN rc = SQLTransact(c->env, c->dbc, keep ? SQL_COMMIT : SQL_ROLLBACK);
  SQLSetConnectOption(c->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
  // A rollback where the source closes cursors at one ended every other open result.
  if (work == WORK_BESIDE && (!keep || !SQL_SUCCEEDED(rc)) && (c->flags & ODBC_COMMIT_CLOSES)) results_ended(c);
  return keep && !SQL_SUCCEEDED(rc) ? rc : SQL_SUCCESS;
}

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
