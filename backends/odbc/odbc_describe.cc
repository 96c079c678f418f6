// Describes of tables, statement texts and procedure calls: each prepares a text on the
// connection's own statement and asks the driver for its result columns (or, for a call, its
// parameters), and turns the ODBC types into descriptor entries.
#include "backends/odbc/odbc_describe.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "backends/odbc/odbc_connection.h"
#include "backends/odbc/odbc_module.h"
#include "backends/odbc/odbc_report.h"
#include "backends/odbc/odbc_rows.h"
#include "core/backend/backend_kit.h"
#include "core/backend/describe_select.h"
#include "lib/hs_names.h"
#include "lib/sql_text.h"
#include "lib/statement_kind.h"
#include "lib/text_format.h"

namespace {

// "SELECT * FROM " and " WHERE 1=2" add 24 characters, so 119 + 24 = 143 plus the NUL fills the
// 144-byte buffer in describe.
constexpr size_t kDescribeTableMax = 119;  // "SELECT * FROM %s WHERE 1=2" stays within 143

// A null session gives a null connection.
odbc_connection* connection_of(SVSESS* session) {
  return session ? static_cast<odbc_session*>(session)->connection : nullptr;
}

// A describe prepares one query and nothing else: the text begins with SELECT and no ';' outside
// quotes is followed by more text, so no driver can run a second statement that changes data.
bool is_single_select(const char* text) {
  while (*text == ' ') ++text;
  if (sql_verb(text) != SQL_VERB_SELECT) return false;
  // A ';' inside quotes does not count. After one outside quotes only blanks may follow: "SELECT
  // 1; " passes, "SELECT 1; DELETE ..." does not. Only spaces, not tabs, are skipped before
  // SELECT.
  char quote = 0;
  for (const char* p = text; *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '\'' || *p == '"') {
      quote = *p;
    } else if (*p == ';') {
      for (const char* q = p + 1; *q; ++q)
        if (!std::isspace(static_cast<unsigned char>(*q))) return false;
    }
  }
  return true;
}

// Whether the catalogue lists the table (or view); true when it cannot be asked. The last code
// and report stay as they were.
bool table_listed(odbc_session* s, const char* table) {
  odbc_connection* c = s->connection;
  // The code is saved here and put back at the end, so asking the catalogue never changes what the
  // caller reports.
  const int32_t code = sv_last_error;
  // Copied because SQLTables takes non-const SQLCHAR pointers.
  std::string name = table;
  std::string types = "TABLE,VIEW";
  SQLRETURN rc = odbc_retry([&] {
    return SQLTables(c->own, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()), SQL_NTS,
                     reinterpret_cast<SQLCHAR*>(types.data()), SQL_NTS);
  });
  bool listed = true;
  // Listed when a first row comes back; no row (SQL_NO_DATA) means not listed. When SQLTables
  // itself fails, listed stays true.
  if (SQL_SUCCEEDED(rc)) listed = SQL_SUCCEEDED(odbc_retry([&] { return SQLFetch(c->own); }));
  // Frees the connection's own statement from the catalogue result before anything else uses it.
  odbc_reset_own(c);
  sv_set_last_error(code);
  return listed;
}

}  // namespace

void odbc_report_own(int function, odbc_session* s, const char* label, const char* text) {
  // Without a session or connection, the report gets null handles.
  const odbc_connection* c = s ? s->connection : nullptr;
  odbc_report_error(function, s, c ? c->env : SQL_NULL_HENV, c ? c->dbc : SQL_NULL_HDBC,
                    c ? c->own : SQL_NULL_HSTMT, label, text);
}

// A session without a connection cannot describe: an invalid handle.
bool odbc_can_describe(int function, SVSESS* session) {
  if (connection_of(session) && connection_of(session)->own != SQL_NULL_HSTMT) return true;
  sv_set_last_error(SQL_INVALID_HANDLE);
  odbc_report_own(function, static_cast<odbc_session*>(session), "SQLPrepare", nullptr);
  return false;
}

// A table name from a request enters SQL text only as one identifier, or as identifiers joined by
// '.' (owner or schema, then table), of at most max characters in all.
bool odbc_is_table_name(const char* name, size_t max) {
  if (!name) return false;
  const std::string_view all(name);
  if (all.empty() || all.size() > max) return false;
  size_t parts = 0;
  // Splits on '.' and checks each part as an identifier. After the last part, begin is one past
  // the end, which ends the loop. For example, "own.tab" is 2 parts and "a.b.c.d" is 4, which is
  // refused.
  for (size_t begin = 0; begin <= all.size(); ++parts) {
    size_t end = all.find('.', begin);
    if (end == std::string_view::npos) end = all.size();
    const std::string part(all.substr(begin, end - begin));
    if (!is_sql_identifier(part.c_str(), max)) return false;
    begin = end + 1;
  }
  return parts <= 3;
}

bool odbc_refuse_table_name(int function, odbc_session* s, const char* name) {
  // ODBC_OWN_KEY marks an error of this backend's own rather than one from the driver.
  sv_set_last_error(ODBC_OWN_KEY);
  odbc_report_own(function, s, "ODBCERR_TABLENAME", name ? name : "");
  return false;
}

void sql_type_to_var(svda_var& v, int16_t sql_type, uint64_t column_size, int16_t digits) {
  odbc_var_sql_type(v) = sql_type;
  odbc_var_scale(v) = digits;
  // Sizes from 32767 up are capped to 254. For example, a LONGVARCHAR of 2147483647 gets sql_len
  // 254 and width 255, and a VARCHAR(40) gets width 41.
  const uint16_t sql_len = column_size >= 32767 ? 254 : static_cast<uint16_t>(column_size);
  v.sql_len = sql_len;
  const auto set = [&v](uint16_t type, uint16_t width, int16_t sql_class) {
    v.type = type;
    v.width = width;
    v.sql_class = sql_class;
  };
  switch (sql_type) {
    case SQL_BIT:
      return set(SVDA_DIGITAL, 2, SVDA_CLASS_NUMBER);
    case SQL_TINYINT:
    case SQL_BINARY:
    case SQL_SMALLINT:
      return set(SVDA_ANALOG, 2, SVDA_CLASS_NUMBER);
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return set(SVDA_FLOAT, 8, SVDA_CLASS_NUMBER);
    case SQL_INTEGER:
      return set(SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER);
    // A date or time is a text as wide as its display form, its SQL length the ODBC structure's.
    case SQL_DATE:
      // For dates and times, the SQL length is set to the structure size, replacing the length
      // taken from column_size.
      v.sql_len = sizeof(DATE_STRUCT);
      return set(SVDA_MESSAGE, 11, SVDA_CLASS_DATE);
    case SQL_TIME:
      v.sql_len = sizeof(TIME_STRUCT);
      return set(SVDA_MESSAGE, 9, SVDA_CLASS_DATE);
    case SQL_TIMESTAMP:
      v.sql_len = sizeof(TIMESTAMP_STRUCT);
      return set(SVDA_MESSAGE, 20, SVDA_CLASS_DATE);
    default:
      return set(SVDA_MESSAGE, static_cast<uint16_t>(sql_len + 1), SVDA_CLASS_CHARACTER);
  }
}

SVDA* sv_describe_text(SVSESS* session, const char* text, int function) {
  sv_set_last_error(0);
  if (!odbc_can_describe(function, session)) return nullptr;
  auto* s = static_cast<odbc_session*>(session);
  odbc_connection* c = s->connection;
  if (!text || !is_single_select(text)) {
    sv_set_last_error(ODBC_OWN_KEY);
    odbc_report_own(function, s, "ODBCERR_NOTSELECT", text ? text : "");
    return nullptr;
  }
  // Called before the own statement is prepared, on every describe path.
  drain_single_thread_select(s, nullptr);
  odbc_set_statement_options(c->own);
  // Copied because SQLPrepare takes a non-const SQLCHAR pointer.
  std::string prepared = text;
  auto* sql = reinterpret_cast<SQLCHAR*>(prepared.data());
  SVDA* d = nullptr;
  SQLSMALLINT params = 0, columns = 0;
  if (!odbc_ok(odbc_retry([&] { return SQLPrepare(c->own, sql, SQL_NTS); }))) {
    odbc_report_own(function, s, "SQLPrepare", text);
  } else if (!odbc_ok(odbc_retry([&] { return SQLNumParams(c->own, &params); }))) {
    odbc_report_own(function, s, "SQLNumParams", text);
  } else if ((c->flags & ODBC_ACCESS) && params == 0 && find_keyword(text, "INTO", true) == nullptr &&
             !odbc_ok(odbc_retry([&] { return SQLExecute(c->own); }))) {
    // This product tells the columns of a query only once it ran; a SELECT INTO, which makes a
    // table, is never run for a describe.
    odbc_report_own(function, s, "SQLExecute", text);
  } else if (!odbc_ok(odbc_retry([&] { return SQLNumResultCols(c->own, &columns); }))) {
    odbc_report_own(function, s, "SQLNumResultCols", text);
  } else if (columns <= 0) {
    // For DB2 no report is made here; a null result then goes back with the last code as the
    // earlier calls left it.
    if (!(c->flags & ODBC_DB2)) {
      // No result column: no such table, with a report of its own.
      odbc_report_no_columns();
    }
  } else if (!(d = svda_new(columns))) {
    sv_memory_refused();
  } else {
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columns); ++i) {
      SQLCHAR name[ODBC_NAME_MAX + 1] = {};
      SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      const SQLRETURN rc = odbc_retry(
          [&] { return SQLDescribeCol(c->own, i, name, sizeof name, &name_length, &type, &size, &digits, &nullable); });
      // One column that cannot be described drops the whole descriptor.
      if (!odbc_ok(rc)) {
        svda_destroy(d);
        d = nullptr;
        odbc_report_own(function, s, "SQLDescribeCol", text);
        break;
      }
      svda_var& v = d->var[i - 1];
      sql_type_to_var(v, type, size, digits);
      // The name buffer holds ODBC_NAME_MAX + 1 bytes, so strnlen caps the name at ODBC_NAME_MAX
      // characters.
      svda_set_name(d, v, std::string_view(reinterpret_cast<const char*>(name), strnlen(reinterpret_cast<char*>(name), ODBC_NAME_MAX)));
    }
  }
  // Warnings are not passed on: a describe that succeeded with info reads as plain success.
  if (sv_last_error == SQL_SUCCESS_WITH_INFO) sv_set_last_error(0);
  // Every path that reaches here resets the own statement, whether it succeeded or failed.
  odbc_reset_own(c);
  return d;
}

namespace {

SVDA* describe(SVSESS* session, char* table) {
  auto* s = static_cast<odbc_session*>(session);
  // The name is checked before it is formatted into SQL text, so only identifiers joined by '.'
  // reach the query.
  if (!odbc_is_table_name(table, kDescribeTableMax)) {
    odbc_refuse_table_name(FNC_HS_DESC, s, table);
    return nullptr;
  }
  char text[144];
  std::snprintf(text, sizeof text, "SELECT * FROM %s WHERE 1=2", table);
  SVDA* d = sv_describe_text(session, text, FNC_HS_DESC);
  // Some products give a missing table only a general error: the catalogue tells.
  if (!d && sv_last_error == SQL_ERROR && sv_status(SQL_ERROR) == HSDBERROR && !std::strchr(table, '.') &&
      !table_listed(s, table))
    odbc_record_status(HSNOTABLE);
  return d;
}

}  // namespace

SVDA* odbc_describe_refused(SVSESS* session) {
  const auto* s = static_cast<const odbc_session*>(session);
  if (s && s->connection) odbc_reset_own(s->connection);
  return nullptr;
}

SVDA* sv_describe(SVSESS* session, char* table) {
  sv_set_last_error(0);
  // The second callable is the path for memory refusal, which leaves the own statement reset and
  // returns null.
  return sv_memory_guarded([&] { return describe(session, table); }, [&] { return odbc_describe_refused(session); });
}

// This uses the table describe's function code, FNC_HS_DESC, not FNC_HS_DSQL.
SVDA* sv_describe_select(SVSESS* session, char* text) { return sv_describe_text(session, text, FNC_HS_DESC); }

namespace {

int describe_sql(SVSESS* session, char* text, SVDA** params, SVDA** results) {
  // The outputs are nulled first, so early failures leave no stale pointers.
  if (params) *params = nullptr;
  if (results) *results = nullptr;
  if (!text) return -1;
  while (*text == ' ') ++text;
  auto* s = static_cast<odbc_session*>(session);
  // When neither output is asked for, nothing is checked and the call returns 0.
  if ((results || params) && !odbc_can_describe(FNC_HS_DSQL, session)) return -1;
  if (results && sql_verb(text) == SQL_VERB_SELECT) {
    const odbc_connection* c = s->connection;
    // A SELECT is neither CREATE nor ALTER, so rewrite_ddl returns its text as it stands.
    const std::optional<std::string> query = rewrite_ddl(c->types, (c->flags & ODBC_INFORMIX) != 0, text);
    if (!query) {
      sv_set_last_error(ODBC_OWN_KEY);
      odbc_report_own(FNC_HS_DSQL, s, "ODBCERR_NOTSELECT", text);
      return -1;
    }
    *results = sv_describe_text(session, query->c_str(), FNC_HS_DSQL);
    name_describe_columns(query->c_str(), *results, SVDA_DIR_OUTPUT);
    if (sv_last_error != 0) return -1;
  }
  // Parameters are found in one of two ways: a procedure call's are asked of the driver, and
  // another statement's come from the SELECT that build_describe_select makes of it.
  if (params) {
    if (statement_kind(text) == STATEMENT_PROCEDURE) {
      *params = sv_describe_proc(session, text);
    } else if (const char* built = build_describe_select(session, text)) {
      const std::string query = built;  // its slot may be reused while it is described
      *params = sv_describe_text(session, query.c_str(), FNC_HS_DSQL);
      name_describe_columns(query.c_str(), *params, SVDA_DIR_INPUT);
    }
    // A failure here also drops the result descriptor, so the caller gets both null with -1.
    if (sv_last_error != 0) {
      svda_destroy(*params);
      *params = nullptr;
      if (results) {
        svda_destroy(*results);
        *results = nullptr;
      }
      return -1;
    }
  }
  sv_set_last_error(0);
  return 0;
}

}  // namespace

int sv_describe_sql(SVSESS* session, char* text, SVDA** params, SVDA** results) {
  sv_set_last_error(0);
  // On memory refusal, both descriptors are dropped, the own statement is reset, and the call
  // returns -1.
  return sv_memory_guarded([&] { return describe_sql(session, text, params, results); }, [&] {
    sv_drop_described(params, results);
    odbc_describe_refused(session);
    return -1;
  });
}

SVDA* sv_describe_proc(SVSESS* session, const char* text) {
  sv_set_last_error(0);
  if (!odbc_can_describe(FNC_HS_DSQL, session)) return nullptr;
  auto* s = static_cast<odbc_session*>(session);
  odbc_connection* c = s->connection;
  // Without procedure support, the call is refused and the status is HSNOTSUPPORTED.
  if (!(c->flags & ODBC_PROCEDURES)) {
    sv_set_last_error(ODBC_OWN_KEY);
    odbc_report_own(FNC_HS_DSQL, s, "HSNOTSUPPORTED", text);
    odbc_record_status(HSNOTSUPPORTED);
    return nullptr;
  }
  drain_single_thread_select(s, nullptr);
  odbc_set_statement_options(c->own);
  std::string prepared = text;
  SVDA* d = nullptr;
  const char* failed = nullptr;
  // Unlike sv_describe_text, these calls go to the driver directly, without odbc_retry.
  SQLRETURN rc = SQLPrepare(c->own, reinterpret_cast<SQLCHAR*>(prepared.data()), SQL_NTS);
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(rc)) {
    failed = "SQLPrepare";
  } else if (c->flags & ODBC_NUM_PARAMS) {
    rc = SQLNumParams(c->own, &count);
    if (!SQL_SUCCEEDED(rc)) failed = "SQLNumParams";
  } else {
    // Without driver support for SQLNumParams, the count is the number of parameter markers in the
    // text.
    count = static_cast<SQLSMALLINT>(param_marker_number(text, text + std::strlen(text)));
  }
  if (!failed && count > 0) {
    d = svda_new(count);
    if (!d) {
      // On memory refusal, the prepared statement is closed before returning.
      SQLFreeStmt(c->own, SQL_CLOSE);
      sv_memory_refused();
      return nullptr;
    }
    // Without SQLDescribeParam support, and for any parameter it fails on, the entry is left as
    // svda_new made it.
    if (c->flags & ODBC_DESCRIBE_PARAM) {
      for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (SQL_SUCCEEDED(SQLDescribeParam(c->own, i, &type, &size, &digits, &nullable)))
          sql_type_to_var(d->var[i - 1], type, size, digits);
      }
    }
  }
  // The statement is closed on both success and failure, before any report.
  SQLFreeStmt(c->own, SQL_CLOSE);
  if (failed) {
    svda_destroy(d);
    // rc is the return code of the call named in failed.
    sv_set_last_error(rc);
    odbc_report_own(FNC_HS_DSQL, s, failed, text);
    return nullptr;
  }
  // No parameters gives null with the last code still 0 from the start of the call.
  if (!d) return nullptr;
  const bool returns = has_return_param(text) != 0;
  for (int32_t i = 0; i < d->count; ++i) {
    svda_var& v = d->var[i];
    // A leading "?=" makes the first entry the return value: output and nullable.
    if (i == 0 && returns) {
      v.direction = SVDA_DIR_OUTPUT;
      v.nullable = 1;
      svda_set_name(d, v, "RETURN_VALUE");
    } else {
      v.direction = SVDA_DIR_UNKNOWN;
      v.nullable = -1;
      // The count is an SQLSMALLINT, so the longest name is "Var32767", which fits in 16 bytes.
      char name[16];
      std::snprintf(name, sizeof name, "Var%d", static_cast<int>(i + 1));
      svda_set_name(d, v, name);
    }
  }
  return d;
}
