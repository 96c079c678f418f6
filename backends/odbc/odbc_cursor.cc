// DSN_ARCV's cursors: one ODBC statement per prepared statement with its descriptors bound
// once, and the session's commit and rollback.
#include "backends/odbc/odbc_backend.h"

namespace {

// SQLTransact unless the connection commits every statement itself (or, for a rollback, has no
// transactions); 0, or -1 reported with the label.
int transact(SVSESS* session, SQLUSMALLINT kind, int function, const char* label) {
  odbc_store(0);
  auto* s = static_cast<odbc_session*>(session);
  if (!s || !s->connection) {
    odbc_store(SQL_INVALID_HANDLE);
    odbc_report_error(function, s, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, label, nullptr);
    return -1;
  }
  const odbc_connection* c = s->connection;
  if (c->flags & ODBC_AUTOCOMMIT) return 0;
  if (kind == SQL_ROLLBACK && c->txn_capable == 0) return 0;
  const SQLRETURN rc = SQLTransact(c->env, c->dbc, kind);
  odbc_store(rc);
  if (SQL_SUCCEEDED(rc)) return 0;
  odbc_report_error(function, s, c->env, c->dbc, SQL_NULL_HSTMT, label, nullptr);
  return -1;
}

}  // namespace

int sv_commit(SVSESS* session) { return transact(session, SQL_COMMIT, 3, "SQLTransact SQL_COMMIT"); }

int sv_rollback(SVSESS* session) { return transact(session, SQL_ROLLBACK, 4, "SQLTransact SQL_ROLLBACK"); }

SVSTMT* sv_prepare_ex(SVSESS*, char*, SVDA* params, SVDA* results, int owns) {
  odbc_not_yet("PREPARE");
  sv_release_descriptors(params, results, owns);
  return nullptr;
}

int sv_close_cursor(SVSTMT* cursor) {
  if (!cursor) return 0;
  auto* c = static_cast<odbc_cursor*>(cursor);
  if (SVSESS* s = c->session) {
    for (SVSTMT** at = &s->cursors; *at; at = &(*at)->next) {
      if (*at == c) {
        *at = c->next;
        break;
      }
    }
  }
  if (c->stmt != SQL_NULL_HSTMT) SQLFreeStmt(c->stmt, SQL_DROP);
  svda_destroy(c->params);
  svda_destroy(c->results);
  delete[] c->text;
  delete c;
  return 0;
}
