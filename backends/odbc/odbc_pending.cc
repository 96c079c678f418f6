// DSN_ARCV's layout, its options, transactions, and the back-end operations beyond sessions:
// statements, describes and serial numbers are not built yet and fail with a clear error.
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

namespace {

// The failure of an operation not built yet.
void not_yet(const char* operation) {
  odbc_store(ODBC_OWN_KEY);
  odbc_report_error(0, nullptr, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "ODBCERR_NOTYET", operation);
  odbc_record_status(HSNOTSUPPORTED);
}

}  // namespace

int sv_start() {
  odbc_store(0);
  return 0;
}

void sv_option(char letter, const char* value) {
  odbc_module& m = odbc_state();
  if (letter == 'O' && value) m.timeout = std::atoi(value);
  if (letter == 'F' && value) m.keyset = std::atoi(value) == 1;
}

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
  not_yet("PREPARE");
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

int sv_exec(SVSTMT*) {
  not_yet("EXECUTE");
  return -1;
}

int sv_exec_array(SVSTMT*, int32_t, int32_t*) {
  not_yet("EXECUTE");
  return -1;
}

int sv_fetch(SVSTMT*, int32_t) {
  not_yet("FETCH");
  return -1;
}

SVDA* sv_describe(SVSESS*, char*) {
  not_yet("DESCRIBE");
  return nullptr;
}

int sv_describe_sql(SVSESS*, char*, SVDA** params, SVDA** results) {
  if (params) *params = nullptr;
  if (results) *results = nullptr;
  not_yet("DESCRIBE");
  return -1;
}

SVDA* sv_describe_unique_index(SVSESS*, char*) {
  not_yet("DESCRIBE");
  return nullptr;
}

int sv_set_serialid(SVSESS*, char*, char*, int32_t, int16_t) {
  not_yet("SERIAL");
  return -1;
}

int sv_read_serialid(SVSESS*, char*, char*, int32_t*) {
  not_yet("SERIAL");
  return -1;
}

int sv_next_serialid(SVSESS*, char*, char*, int32_t*) {
  not_yet("SERIAL");
  return -1;
}

int sv_set_maxrec(SVSESS*, char*, uint32_t) {
  not_yet("MAXR");
  return -1;
}
