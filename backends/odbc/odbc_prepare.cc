// DSN_ARCV's cursors: one ODBC statement per prepared statement with its descriptors bound
// once (odbc_bind), so that executing and fetching only move data through the bound buffers; and
// the cursor's close.
#include <algorithm>
#include <cstring>
#include <string>

#include "backends/odbc/odbc_backend.h"
#include "backends/odbc/odbc_bind.h"
#include "backends/odbc/odbc_module.h"
#include "backends/odbc/odbc_report.h"
#include "backends/odbc/odbc_rows.h"
#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"
#include "core/backend/row_pool.h"
#include "lib/hs_names.h"
#include "lib/statement_kind.h"

namespace {

// Every failure of the prepare after the cursor exists ends here.
SVSTMT* prepare_failed(odbc_cursor* c, int owns) {
  if (c->stmt != SQL_NULL_HSTMT) SQLFreeStmt(c->stmt, SQL_DROP);
  return sv_cursor_abandon(c, owns);
}

// The prepare, its cursor record in *taken once it has one: null when it failed, the record
// given up.
SVSTMT* prepare(SVSESS* session, char* text, SVDA* params, SVDA* results, int owns, odbc_cursor** taken) {
  auto* s = static_cast<odbc_session*>(session);
  if (!s || !s->connection || !text) {
    sv_set_last_error(SQL_INVALID_HANDLE);
    odbc_report_error(FNC_HS_PREP, s, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "SQLAllocStmt", text);
    sv_release_descriptors(params, results, owns);
    return nullptr;
  }
  odbc_connection* conn = s->connection;
  auto* c = sv_cursor_begin<odbc_cursor>(s, params, results);
  if (!c) {
    sv_release_descriptors(params, results, owns);
    sv_memory_refused();
    return nullptr;
  }
  *taken = c;
  const std::optional<std::string> prepared = rewrite_ddl(conn->types, (conn->flags & ODBC_INFORMIX) != 0, text);
  if (!prepared) {
    sv_memory_refused();
    return prepare_failed(c, owns);
  }
  drain_single_thread_select(s, nullptr);
  c->kind = statement_kind(text);

  SQLRETURN rc = SQLAllocStmt(conn->dbc, &c->stmt);
  sv_set_last_error(rc);
  if (!SQL_SUCCEEDED(rc)) {
    c->stmt = SQL_NULL_HSTMT;
    odbc_report_error(FNC_HS_PREP, s, conn->env, conn->dbc, SQL_NULL_HSTMT, "SQLAllocStmt", prepared->c_str());
    return prepare_failed(c, owns);
  }
  odbc_set_statement_options(c->stmt);
  std::string sql = *prepared;
  rc = odbc_retry([&] { return SQLPrepare(c->stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS); });
  sv_set_last_error(rc);
  if (!SQL_SUCCEEDED(rc)) {
    odbc_report_error(FNC_HS_PREP, s, conn->env, conn->dbc, c->stmt, "SQLPrepare", sql.c_str());
    return prepare_failed(c, owns);
  }
  // A single-thread-select source buffers this result set when another statement runs; those
  // rows must outlive the pool, which the next request resets.
  if (owns == 1 && results && (conn->flags & ODBC_SINGLE_THREAD_SELECT) && results->count > 0 &&
      sv_pool_owns(results->var[0].data)) {
    const int32_t capacity = results->capacity;
    svda_free_rows(results);
    if (svda_alloc_rows(results, capacity) != 0) {
      sv_memory_refused();
      return prepare_failed(c, owns);
    }
  }
  // A failed binding is reported as this prepare's own: the memory code is also SQL_ERROR, so only
  // the binders tell a refusal of memory (reported already) from a failed call.
  const char* failed_call = nullptr;
  int bound = bind_parameters(s, c, params);
  if (bound == -1) failed_call = "SQLBindParameter";
  if (bound == 0) {
    bound = bind_result_columns(c, results);
    if (bound == -1) failed_call = "SQLBindCol";
  }
  if (bound != 0) {
    if (failed_call) odbc_report_error(FNC_HS_PREP, s, conn->env, conn->dbc, c->stmt, failed_call, sql.c_str());
    return prepare_failed(c, owns);
  }
  if (!sv_cursor_set_text(c, sql.c_str())) {
    sv_memory_refused();
    return prepare_failed(c, owns);
  }
  sv_cursor_link(c);
  s->open_select = c;
  sv_set_last_error(0);
  return c;
}

}  // namespace

SVSTMT* sv_prepare_ex(SVSESS* session, char* text, SVDA* params, SVDA* results, int owns) {
  sv_set_last_error(0);
  odbc_cursor* taken = nullptr;
  return sv_memory_guarded([&] { return prepare(session, text, params, results, owns, &taken); },
                           [&]() -> SVSTMT* {
                             if (taken) return prepare_failed(taken, owns);
                             sv_release_descriptors(params, results, owns);
                             return nullptr;
                           });
}

int sv_close_cursor(SVSTMT* cursor) {
  if (!cursor) return 0;
  sv_set_last_error(0);
  auto* c = static_cast<odbc_cursor*>(cursor);
  auto* s = static_cast<odbc_session*>(c->session);
  // A step that memory refused leaves its failure as memory refused; the close goes on.
  if (s && !odbc_state().keyset) {
    sv_memory_guarded([&] { drain_single_thread_select(s, c); });
  }
  if (c->stmt != SQL_NULL_HSTMT) {
    const SQLRETURN rc = SQLFreeStmt(c->stmt, SQL_DROP);
    sv_set_last_error(rc);
    if (!SQL_SUCCEEDED(rc) && s && s->connection) {
      // The close goes on without the statement: the failure is logged, not returned.
      // Not the kit's aside: the failure stays the last error, which sv_close and the core read.
      sv_memory_guarded([&] {
        odbc_report_error(FNC_HS_CLST, s, s->connection->env, s->connection->dbc, c->stmt, "SQLFreeStmt SQL_DROP",
                          c->text);
        sv_log_failure(s, FNC_HS_CLST);
      });
    }
    c->stmt = SQL_NULL_HSTMT;
  }
  if (c->array_stmt != SQL_NULL_HSTMT) {
    SQLFreeStmt(c->array_stmt, SQL_DROP);
    c->array_stmt = SQL_NULL_HSTMT;
  }
  if (s && s->open_select == c) s->open_select = nullptr;
  sv_cursor_close(c);
  return 0;
}
