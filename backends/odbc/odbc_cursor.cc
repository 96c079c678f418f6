// DSN_ARCV's cursors: one ODBC statement per prepared statement with its descriptors bound
// once, so that executing and fetching only move data through the bound buffers; and the
// session's commit and rollback.
#include "backends/odbc/odbc_cursor.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "backends/odbc/odbc_connection.h"
#include "backends/odbc/odbc_fetch.h"
#include "backends/odbc/odbc_report.h"
#include "core/backend/backend_kit.h"
#include "core/backend/row_pool.h"
#include "lib/hs_names.h"
#include "lib/statement_kind.h"

namespace {

// SQLTransact unless the connection commits every statement itself (or, for a rollback, has no
// transactions); 0, or -1 reported with the label.
int transact(SVSESS* session, SQLUSMALLINT kind, int function, const char* label) {
  // The last error starts at 0, so a transaction that needs no call leaves no stale code from an
  // earlier request.
  sv_set_last_error(0);
  auto* s = static_cast<odbc_session*>(session);
  // With no session or connection there are no handles to read a queue from, so the report carries
  // null handles and SQL_INVALID_HANDLE.
  if (!s || !s->connection) {
    sv_set_last_error(SQL_INVALID_HANDLE);
    odbc_report_error(function, s, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, label, nullptr);
    return -1;
  }
  const odbc_connection* c = s->connection;
  // A source in autocommit mode has already committed each statement, so both commit and rollback
  // succeed without a call.
  if (c->flags & ODBC_AUTOCOMMIT) return 0;
  // txn_capable 0 is SQL_TC_NONE: there is nothing to undo, so a rollback counts as done, while a
  // commit still goes to SQLTransact.
  if (kind == SQL_ROLLBACK && c->txn_capable == 0) return 0;
  // SQLTransact acts on the whole connection, so it ends the work of every session sharing it, not
  // only this one's.
  const SQLRETURN rc = SQLTransact(c->env, c->dbc, kind);
  sv_set_last_error(rc);
  if (SQL_SUCCEEDED(rc)) return 0;
  odbc_report_error(function, s, c->env, c->dbc, SQL_NULL_HSTMT, label, nullptr);
  return -1;
}

// Only the low byte of sql_class names the class; higher bits play no part in date/time handling.
bool is_datetime(const svda_var& v) { return (v.sql_class & 0xff) == SVDA_CLASS_DATE; }

// The shortest text of each date/time type: a structure of the type fits in it, and a bound
// column of that size keeps the seconds.
uint16_t datetime_min_length(int32_t sql_type) {
  switch (sql_type) {
    case SQL_DATE: return 10;
    case SQL_TIME: return 8;
    case SQL_TIMESTAMP: return 19;
    default: return 0;
  }
}

// The buffer type of an entry, and the SQL type a parameter takes when it has none.
struct odbc_binding_types {
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
};

// A date/time entry needs its SQL type in word 1 already: bind_parameters fills a missing type
// only after this call, so a zero type fails here.
bool binding_types(const svda_var& v, odbc_binding_types* out) {
  if (is_datetime(v)) {
    switch (v.word[1]) {
      case SQL_DATE: *out = {SQL_C_DATE, SQL_DATE}; return true;
      case SQL_TIME: *out = {SQL_C_TIME, SQL_TIME}; return true;
      case SQL_TIMESTAMP: *out = {SQL_C_TIMESTAMP, SQL_TIMESTAMP}; return true;
      default: return false;  // a date/time entry must say which structure it holds
    }
  }
  switch (v.type) {
    case SVDA_DIGITAL:
    case SVDA_ANALOG: *out = {SQL_C_SHORT, SQL_SMALLINT}; return true;
    case SVDA_FLOAT: *out = {SQL_C_DOUBLE, SQL_DOUBLE}; return true;
    case SVDA_MESSAGE: *out = {SQL_C_CHAR, SQL_VARCHAR}; return true;
    case SVDA_LONG_ANALOG: *out = {SQL_C_LONG, SQL_INTEGER}; return true;
    default: return false;
  }
}

// A date/time entry's buffer of structures, one per row at SQL-length strides; the SQL length
// is raised first to what the structure and the type's text need. false when out of memory.
bool attach_datetime_buffer(const SVDA* d, svda_var& v) {
  // The length grows before the buffer is sized, e.g. a TIMESTAMP entry with SQL length 8 becomes
  // 19.
  v.sql_len = std::max(v.sql_len, datetime_min_length(odbc_var_sql_type(v)));
  if (v.conv) return true;
  // Example: capacity 20 and SQL length 19 give 380 zeroed bytes; capacity 0 still gets one row. A
  // buffer already attached is kept.
  const size_t rows = static_cast<size_t>(std::max<int32_t>(d->capacity, 1));
  v.conv = static_cast<uint8_t*>(zalloc(rows * v.sql_len));
  return v.conv != nullptr;
}

// Any direction other than output or in-out binds as input.
SQLSMALLINT parameter_type(int16_t direction) {
  if (direction == SVDA_DIR_OUTPUT) return SQL_PARAM_OUTPUT;
  if (direction == SVDA_DIR_INOUT) return SQL_PARAM_INPUT_OUTPUT;
  return SQL_PARAM_INPUT;
}

// Every failure of the prepare after the cursor exists ends here.
SVSTMT* prepare_failed(odbc_cursor* c, SVDA* params, SVDA* results, int owns) {
  if (c->stmt != SQL_NULL_HSTMT) SQLFreeStmt(c->stmt, SQL_DROP);
  delete c;
  sv_release_descriptors(params, results, owns);
  return nullptr;
}

}  // namespace

size_t odbc_datetime_struct_bytes(int32_t sql_type) {
  switch (sql_type) {
    case SQL_DATE: return sizeof(DATE_STRUCT);
    case SQL_TIME: return sizeof(TIME_STRUCT);
    case SQL_TIMESTAMP: return sizeof(TIMESTAMP_STRUCT);
    default: return 0;
  }
}

SQLULEN odbc_datetime_column_size(const svda_var& v) {
  const int32_t type = v.word[1];
  return type == SQL_TIMESTAMP ? 23 : datetime_min_length(type);
}

// Only structures smaller than their SQL length move; an entry keeps rows from the first on.
void odbc_pack_datetime_rows(SVDA* d, int32_t rows) {
  for (int32_t i = 0; d && i < d->count; ++i) {
    svda_var& v = d->var[i];
    const size_t bytes = odbc_datetime_struct_bytes(odbc_var_sql_type(v));
    if (!is_datetime(v) || !v.conv || bytes == 0 || bytes >= v.sql_len) continue;
    // Example: TIMESTAMP structures of 16 bytes at SQL length 19, 3 rows: row 1 moves from offset
    // 19 to 16, row 2 from 38 to 32, row 0 stays. Moving upward never overwrites a row still to
    // move; memmove handles each row's own overlap.
    for (int32_t r = 1; r < rows; ++r) std::memmove(v.conv + r * bytes, v.conv + size_t(r) * v.sql_len, bytes);
  }
}

void odbc_spread_datetime_rows(SVDA* d, int32_t rows) {
  for (int32_t i = 0; d && i < d->count; ++i) {
    svda_var& v = d->var[i];
    const size_t bytes = odbc_datetime_struct_bytes(odbc_var_sql_type(v));
    if (!is_datetime(v) || !v.conv || bytes == 0 || bytes >= v.sql_len) continue;
    // Walking down from the last row, each structure returns to r times the SQL length before the
    // packed rows below it are touched: row 2 from 32 to 38, then row 1 from 16 to 19.
    for (int32_t r = rows - 1; r >= 1; --r) std::memmove(v.conv + size_t(r) * v.sql_len, v.conv + r * bytes, bytes);
  }
}

int bind_parameters(odbc_session*, odbc_cursor* cursor, SVDA* params) {
  if (!params) return 0;
  for (int32_t i = 0; i < params->count; ++i) {
    svda_var& v = params->var[i];
    odbc_binding_types t{};
    if (!binding_types(v, &t)) {
      sv_set_last_error(SQL_ERROR);
      return -1;
    }
    // An entry with no SQL type keeps the default of its value type from now on, e.g. SQL_DOUBLE
    // for a float.
    if (odbc_var_sql_type(v) == 0) odbc_var_sql_type(v) = t.sql_type;
    // A text parameter without SQL length takes the buffer width less the terminating null's byte:
    // width 81 gives 80.
    if (v.type == SVDA_MESSAGE && !is_datetime(v) && v.sql_len == 0 && v.width > 0)
      v.sql_len = static_cast<uint16_t>(v.width - 1);
    SQLPOINTER value = v.data;
    SQLLEN length = v.width;
    SQLULEN size = v.sql_len;
    // The scale serves as decimal digits; a timestamp overrides it with 3, matching its column
    // size of 23.
    SQLSMALLINT digits = static_cast<SQLSMALLINT>(odbc_var_scale(v));
    if (is_datetime(v)) {
      if (!attach_datetime_buffer(params, v)) {
        sv_out_of_memory();
        return -1;
      }
      // The driver works on the structures in conv, not on data; their buffer length is the SQL
      // length, the stride between rows.
      value = v.conv;
      length = v.sql_len;
      size = odbc_datetime_column_size(v);
      if (odbc_var_sql_type(v) == SQL_TIMESTAMP) digits = 3;
    }
    // ODBC numbers parameters from 1; the entry's indicator array is the length/indicator buffer.
    const SQLRETURN rc = SQLBindParameter(cursor->stmt, static_cast<SQLUSMALLINT>(i + 1), parameter_type(v.direction),
                                          t.c_type, static_cast<SQLSMALLINT>(odbc_var_sql_type(v)), size, digits,
                                          value, length,
                                          static_cast<SQLLEN*>(v.ind));
    sv_set_last_error(rc);
    // Binding stops at the first failure with earlier parameters still bound; the caller then
    // drops the whole statement.
    if (!SQL_SUCCEEDED(rc)) return -1;
  }
  return 0;
}

int bind_result_columns(odbc_cursor* cursor, SVDA* results) {
  // Result columns get no default SQL type: SQLBindCol needs only the C type.
  if (!results) return 0;
  for (int32_t i = 0; i < results->count; ++i) {
    svda_var& v = results->var[i];
    odbc_binding_types t{};
    if (!binding_types(v, &t)) {
      sv_set_last_error(SQL_ERROR);
      return -1;
    }
    SQLPOINTER value = v.data;
    SQLLEN length = v.width;
    if (is_datetime(v)) {
      if (!attach_datetime_buffer(results, v)) {
        sv_out_of_memory();
        return -1;
      }
      value = v.conv;
      length = v.sql_len;
    }
    const SQLRETURN rc =
        SQLBindCol(cursor->stmt, static_cast<SQLUSMALLINT>(i + 1), t.c_type, value, length, static_cast<SQLLEN*>(v.ind));
    sv_set_last_error(rc);
    if (!SQL_SUCCEEDED(rc)) return -1;
  }
  return 0;
}

int sv_commit(SVSESS* session) { return transact(session, SQL_COMMIT, FNC_HS_COMM, "SQLTransact SQL_COMMIT"); }

int sv_rollback(SVSESS* session) { return transact(session, SQL_ROLLBACK, FNC_HS_ROLL, "SQLTransact SQL_ROLLBACK"); }

SVSTMT* sv_prepare_ex(SVSESS* session, char* text, SVDA* params, SVDA* results, int owns) {
  sv_set_last_error(0);
  auto* s = static_cast<odbc_session*>(session);
  // The descriptors are released on this path too, so the caller gives them up whether or not the
  // prepare succeeds.
  if (!s || !s->connection || !text) {
    sv_set_last_error(SQL_INVALID_HANDLE);
    odbc_report_error(FNC_HS_PREP, s, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "SQLAllocStmt", text);
    sv_release_descriptors(params, results, owns);
    return nullptr;
  }
  odbc_connection* conn = s->connection;
  auto* c = new (std::nothrow) odbc_cursor{};
  if (!c) {
    sv_release_descriptors(params, results, owns);
    sv_out_of_memory();
    return nullptr;
  }
  // The text is rewritten against the connection's type table, with the Informix flag, before it
  // is prepared; an empty result is treated as refused memory.
  const std::optional<std::string> prepared = rewrite_ddl(conn->types, (conn->flags & ODBC_INFORMIX) != 0, text);
  if (!prepared) {
    sv_out_of_memory();
    return prepare_failed(c, params, results, owns);
  }
  // Runs before the new statement handle is allocated, so whatever drain_single_thread_select does
  // to the session's open result happens first.
  drain_single_thread_select(s, nullptr);
  c->session = s;
  c->params = params;
  c->results = results;
  // The kind comes from the client's own text, not from the rewritten one.
  c->kind = statement_kind(text);

  SQLRETURN rc = SQLAllocStmt(conn->dbc, &c->stmt);
  sv_set_last_error(rc);
  if (!SQL_SUCCEEDED(rc)) {
    // Cleared so prepare_failed does not drop a handle that was never allocated.
    c->stmt = SQL_NULL_HSTMT;
    odbc_report_error(FNC_HS_PREP, s, conn->env, conn->dbc, SQL_NULL_HSTMT, "SQLAllocStmt", prepared->c_str());
    return prepare_failed(c, params, results, owns);
  }
  odbc_set_statement_options(c->stmt);
  // SQLPrepare takes a non-const buffer, so the rewritten text is copied into a string it may
  // write to.
  std::string sql = *prepared;
  rc = odbc_retry([&] { return SQLPrepare(c->stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS); });
  sv_set_last_error(rc);
  if (!SQL_SUCCEEDED(rc)) {
    odbc_report_error(FNC_HS_PREP, s, conn->env, conn->dbc, c->stmt, "SQLPrepare", sql.c_str());
    return prepare_failed(c, params, results, owns);
  }
  // A single-thread-select source buffers this result set when another statement runs; those
  // rows must outlive the pool, which the next request resets.
  if (owns == 1 && results && (conn->flags & ODBC_SINGLE_THREAD_SELECT) && results->count > 0 &&
      sv_pool_owns(results->var[0].data)) {
    const int32_t capacity = results->capacity;
    svda_free_rows(results);
    if (svda_alloc_rows(results, capacity) != 0) {
      sv_out_of_memory();
      return prepare_failed(c, params, results, owns);
    }
  }
  // Both bindings happen once here; executing and fetching then only move data through these
  // buffers, which must stay in place while the cursor lives.
  if (bind_parameters(s, c, params) != 0 || bind_result_columns(c, results) != 0) {
    if (sv_last_error != ODBC_OUT_OF_MEMORY)
      odbc_report_error(FNC_HS_PREP, s, conn->env, conn->dbc, c->stmt, "SQLBindCol", sql.c_str());
    return prepare_failed(c, params, results, owns);
  }
  // The rewritten text stays on the cursor; close reports a failed drop with it.
  if (!sv_cursor_set_text(c, sql.c_str())) {
    sv_out_of_memory();
    return prepare_failed(c, params, results, owns);
  }
  // Only a fully prepared cursor is linked; every earlier failure deletes it unlinked.
  sv_cursor_link(c);
  // The newest prepared cursor becomes the session's open_select; closing it clears the pointer
  // again.
  s->open_select = c;
  // A call returning SQL_SUCCESS_WITH_INFO left 1 as the last error, so success resets it to 0.
  sv_set_last_error(0);
  return c;
}

int sv_close_cursor(SVSTMT* cursor) {
  if (!cursor) return 0;
  sv_set_last_error(0);
  auto* c = static_cast<odbc_cursor*>(cursor);
  auto* s = static_cast<odbc_session*>(c->session);
  // While odbc_state().keyset is off, the drain runs before this cursor's statement is dropped.
  if (s && !odbc_state().keyset) drain_single_thread_select(s, c);
  if (c->stmt != SQL_NULL_HSTMT) {
    const SQLRETURN rc = SQLFreeStmt(c->stmt, SQL_DROP);
    sv_set_last_error(rc);
    if (!SQL_SUCCEEDED(rc) && s && s->connection) {
      // The close goes on without the statement: the failure is logged, not returned.
      odbc_report_error(FNC_HS_CLST, s, s->connection->env, s->connection->dbc, c->stmt, "SQLFreeStmt SQL_DROP", c->text);
      sv_log_failure(s, FNC_HS_CLST);
    }
    c->stmt = SQL_NULL_HSTMT;
  }
  // The array statement is dropped without a check; a failure here is neither reported nor kept as
  // the last error.
  if (c->array_stmt != SQL_NULL_HSTMT) {
    SQLFreeStmt(c->array_stmt, SQL_DROP);
    c->array_stmt = SQL_NULL_HSTMT;
  }
  sv_cursor_release_descriptors(c);
  sv_cursor_free_text(c);
  // Cleared before the delete so the session holds no pointer to the freed cursor; unlinking
  // likewise keeps the session's list free of it.
  if (s && s->open_select == c) s->open_select = nullptr;
  sv_cursor_unlink(c);
  delete c;
  return 0;
}
