// Execution of a prepared cursor: one execution, or a block of parameter rows sent either as one
// ODBC parameter array or a row at a time. Around it the parameter buffers are made ready for the
// driver (indicators, date and time structures) and restored, an UPDATE or DELETE that touched no
// row becomes the end-of-data code, and the failed insert of a SERIAL key already there passes.
#include "backends/odbc/odbc_exec.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "backends/odbc/odbc_bind.h"
#include "backends/odbc/odbc_connection.h"
#include "backends/odbc/odbc_module.h"
#include "backends/odbc/odbc_report.h"
#include "backends/odbc/odbc_rows.h"
#include "core/backend/backend_kit.h"
#include "lib/dt_display.h"
#include "lib/hs_names.h"
#include "lib/sql_text.h"
#include "lib/statement_kind.h"
#include "lib/string_helpers.h"

namespace {

bool is_datetime(const svda_var& v) { return (v.sql_class & 0xff) == SVDA_CLASS_DATE; }

odbc_connection* connection_of(const odbc_cursor* c) {
  const auto* s = static_cast<const odbc_session*>(c->session);
  return s ? s->connection : nullptr;
}

bool changes_rows(const char* text) {
  const sql_verb_code verb = sql_verb(text);
  return verb == SQL_VERB_UPDATE || verb == SQL_VERB_DELETE;
}

// The failed row of a SERIAL insert is a key already there: the driver's first diagnostic names
// a duplicate key (the product's native code as the connection learnt it, or PostgreSQL's
// unique-violation state). Read without taking the record, so a report can still follow.
bool is_duplicate_key(const odbc_cursor* c, const odbc_connection* conn) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR text[8];
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, c->stmt, 1, state, &native, text, sizeof text, &length)))
    return false;
  if (conn->learnt_duplicate != 0 && native == conn->learnt_duplicate) return true;
  return std::strcmp(reinterpret_cast<const char*>(state), "23505") == 0;
}

// MariaDB Connector/ODBC leaves the results of a procedure call pending after its execution (its
// output parameters' and its status), and every later statement of the connection, of any session
// on it, fails as out of sync until they are read: a call without result columns of its own has
// them read at once, and a block of its rows never goes as one array, whose second row the driver
// would run on the first one's pending results.
bool call_leaves_results(const odbc_cursor* c, const odbc_connection* conn) {
  return conn->maodbc && c->kind == STATEMENT_PROCEDURE && !(c->results && c->results->count > 0);
}

// SQLExecute, and for a procedure call on Microsoft SQL Server (or one that leaves results
// pending) the results after it read to their end (drained: they ended in SQL_NO_DATA_FOUND).
SQLRETURN execute_once(odbc_cursor* c, const odbc_connection* conn, bool* drained) {
  *drained = false;
  if (c->first_run == 0) c->first_run = ODBC_RAN_SINGLE;
  SQLRETURN rc = odbc_retry([&] { return SQLExecute(c->stmt); });
  const bool drains = (rc == SQL_SUCCESS && c->kind == STATEMENT_PROCEDURE && (conn->flags & ODBC_MS_SQL_SERVER)) ||
                      (SQL_SUCCEEDED(rc) && call_leaves_results(c, conn));
  if (drains) {
    SQLRETURN more = SQL_SUCCESS;
    for (int i = 0; i < 100000; ++i) {
      more = SQLMoreResults(c->stmt);
      if (more == SQL_NO_DATA_FOUND || more == SQL_ERROR) break;
    }
    if (more == SQL_ERROR) rc = SQL_ERROR;
    *drained = more == SQL_NO_DATA_FOUND;
  }
  sv_set_last_error(rc);
  return rc;
}

// One execution that is not part of an array. psqlODBC runs a query's server cursor in a
// transaction it leaves open on a connection that commits each statement, and ends a statement
// that fails at its execution there with a COMMIT of the aborted transaction, a rollback that
// takes the cursor with it. Beside another open result, the driver is first made to commit that
// transaction (it does when autocommit is turned off), so the cursor, declared WITH HOLD, outlives
// whatever ends the statement's own.
SQLRETURN execute_single(odbc_cursor* c, const odbc_connection* conn, bool* drained) {
  if (conn->psqlodbc && (conn->flags & ODBC_AUTOCOMMIT) && conn->work == 0 && odbc_others_reading(conn, c) &&
      SQL_SUCCEEDED(SQLSetConnectOption(conn->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF)))
    SQLSetConnectOption(conn->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
  return execute_once(c, conn, drained);
}

// The failure of one execution: a SERIAL insert whose key is there already passes (true), every
// other failure is reported.
bool failure_passes(odbc_cursor* c, const odbc_connection* conn, SQLRETURN rc) {
  if (c->kind == ODBC_SERIAL_INSERT) {
    c->kind = STATEMENT_SQL;
    if (rc == SQL_ERROR && is_duplicate_key(c, conn)) {
      sv_set_last_error(0);
      return true;
    }
  }
  report_exec_error(c, "SQLExecute");
  return false;
}

// After a successful execution of an UPDATE or DELETE: fewer rows touched than parameter rows
// sent (none for a single execution) is the end of data. 0, or -1 reported.
int check_row_count(odbc_cursor* c, const odbc_connection* conn, int32_t rows_sent) {
  if (!changes_rows(c->text) || !(conn->flags & ODBC_ROW_COUNT)) return 0;
  SQLLEN count = 0;
  const SQLRETURN rc = SQLRowCount(c->stmt, &count);
  sv_set_last_error(rc);
  if (!SQL_SUCCEEDED(rc)) return report_exec_error(c, "SQLRowCount");
  if (count == 0 || (rows_sent > 1 && count >= 0 && count < rows_sent)) {
    sv_set_last_error(SQL_NO_DATA_FOUND);
    return report_exec_error(c, "SQLExecute");
  }
  return 0;
}

// A procedure call with parameters and no result columns: its row count is read, so that the
// driver has finished with the call's outputs. 0, or -1 reported.
int read_call_count(odbc_cursor* c, bool drained) {
  if (c->kind != STATEMENT_PROCEDURE || !c->params || c->results || drained) return 0;
  SQLLEN count = 0;
  const SQLRETURN rc = SQLRowCount(c->stmt, &count);
  sv_set_last_error(rc);
  return SQL_SUCCEEDED(rc) ? 0 : report_exec_error(c, "SQLRowCount");
}

bool row_by_row_source(const odbc_session* s, const odbc_connection* conn) {
  if (s->non_batch) return true;
  if (!(conn->flags & ODBC_PARAM_OPTIONS)) return true;
  return (conn->flags & (ODBC_ACCESS | ODBC_INTERBASE | ODBC_MYSQL)) != 0;
}

// Rows from to to - 1, each run in row 0 where the bindings point: exchanged with row 0 for its
// execution and back after it, so that every row keeps its own values and what the driver wrote
// into it (a call's outputs), and the caller's rows are as they were (the rows pushed to
// registered clients are read from them). A row that an earlier parameter array ran already is
// skipped. 0 with *index = to, or -1 with *index at the row.
int run_row_by_row(odbc_cursor* c, const odbc_connection* conn, int32_t from, int32_t to, int32_t* index) {
  for (int32_t r = from; r < to; ++r) {
    *index = r;
    if (static_cast<size_t>(r) < c->batch_status.size() &&
        (c->batch_status[r] == SQL_PARAM_SUCCESS || c->batch_status[r] == SQL_PARAM_SUCCESS_WITH_INFO))
      continue;
    const bool moved = r > 0 && c->params && svda_swap_rows(c->params, 0, r) == 0;
    bool drained = false;
    const SQLRETURN rc = execute_single(c, conn, &drained);
    if (moved) svda_swap_rows(c->params, 0, r);
    if (!SQL_SUCCEEDED(rc)) {
      if (failure_passes(c, conn, rc)) continue;
      return -1;
    }
    if (check_row_count(c, conn, 1) != 0 || read_call_count(c, drained) != 0) return -1;
  }
  *index = to;
  c->batch_status.clear();
  return 0;
}

// Rows 0 to rows - 1 as one parameter array. 0 with *index = rows, or -1 with *index at the row
// that failed (the first the driver marked failed, else the last it counted).
int send_array(odbc_cursor* c, const odbc_connection* conn, int32_t rows, int32_t* index) {
  c->batch_status.assign(static_cast<size_t>(rows), SQL_PARAM_UNUSED);
  SQLSetStmtAttr(c->stmt, SQL_ATTR_PARAM_STATUS_PTR, c->batch_status.data(), 0);
  SQLULEN processed = 0;
  SQLRETURN rc = SQLParamOptions(c->stmt, static_cast<SQLULEN>(rows), &processed);
  sv_set_last_error(rc);
  auto back_to_one_row = [&] {
    SQLSetStmtAttr(c->stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    SQLParamOptions(c->stmt, 1, nullptr);
  };
  if (!SQL_SUCCEEDED(rc)) {
    report_exec_error(c, "SQLParamOptions");
    back_to_one_row();
    c->batch_status.clear();
    *index = 0;
    return -1;
  }
  odbc_pack_datetime_rows(c->params, rows);
  if (c->first_run == 0) c->first_run = ODBC_RAN_ARRAY;
  bool drained = false;
  rc = execute_once(c, conn, &drained);
  int result = 0;
  if (!SQL_SUCCEEDED(rc)) {
    const auto failed = std::find(c->batch_status.begin(), c->batch_status.end(), SQLUSMALLINT(SQL_PARAM_ERROR));
    int32_t at = failed != c->batch_status.end() ? static_cast<int32_t>(failed - c->batch_status.begin())
                                                 : static_cast<int32_t>(processed > 0 ? processed - 1 : 0);
    at = std::clamp(at, 0, rows - 1);
    *index = at;
    if (!failure_passes(c, conn, rc)) result = -1;
    else *index = rows;
  } else {
    *index = rows;
    if (check_row_count(c, conn, rows) != 0) {
      *index = rows - 1;
      result = -1;
    } else if (read_call_count(c, drained) != 0) {
      result = -1;
    }
    c->batch_status.clear();
  }
  // The report read the driver's queue already; what these calls answer does not matter.
  back_to_one_row();
  return result;
}

// Points the cursor's calls at another ODBC statement of the same text while it lives.
class statement_in_use {
 public:
  statement_in_use(odbc_cursor* c, SQLHSTMT other) : cursor_(c), own_(c->stmt) { c->stmt = other; }
  ~statement_in_use() { cursor_->stmt = own_; }
  statement_in_use(const statement_in_use&) = delete;
  statement_in_use& operator=(const statement_in_use&) = delete;

 private:
  odbc_cursor* cursor_;
  SQLHSTMT own_;
};

// The statement a parameter array runs on. The cursor's own, unless the driver mishandles the
// arrays of a statement that ran a single row: psqlODBC prepares a statement first run with one
// row on the server and executes each row of a later array on that plan, a row per round trip;
// MariaDB Connector/ODBC stores some rows of an array sent after any single-row execution with
// empty or garbled texts, answered as stored, and refuses others. Then one of the same text and
// bindings that runs nothing but arrays, made on first need, so the arrays go as one piece while
// the single rows keep the cursor's own statement. Where that statement cannot be made, the
// cursor's own serves.
SQLHSTMT array_statement(odbc_cursor* c, odbc_session* s, const odbc_connection* conn) {
  const bool apart = conn->maodbc || (conn->psqlodbc && c->first_run == ODBC_RAN_SINGLE);
  if (!apart || (c->results && c->results->count > 0) || !c->text)
    return c->stmt;
  if (c->array_stmt != SQL_NULL_HSTMT) return c->array_stmt;
  SQLHSTMT h = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocStmt(conn->dbc, &h))) return c->stmt;
  odbc_set_statement_options(h);
  // A statement that cannot be made leaves the cursor's own to serve: the report stays as it was,
  // memory refused on the way too.
  const sv_report_kept kept = sv_report_keep();
  bool made = SQL_SUCCEEDED(odbc_retry([&] { return SQLPrepare(h, reinterpret_cast<SQLCHAR*>(c->text), SQL_NTS); }));
  if (made) {
    statement_in_use on(c, h);
    made = bind_parameters(s, c, c->params) == 0;
  }
  sv_report_restore(kept);
  if (!made) {
    SQLFreeStmt(h, SQL_DROP);
    return c->stmt;
  }
  c->array_stmt = h;
  return h;
}

// A parameter array in a transaction of its own where the connection commits each statement:
// drivers differ in what they tell of the rows of a failed array (every row failed, none
// counted, the rows before it counted), so a failure undoes the array and the rows run again one
// by one, each failing or passing on its own, none stored twice. 0; -2 when the array's own
// failure stands; -1 when a row run alone failed.
int run_array(odbc_cursor* c, odbc_session* s, const odbc_connection* conn, int32_t rows, int32_t* index) {
  bool guarded = (conn->flags & ODBC_AUTOCOMMIT) && conn->txn_capable != 0;
  if (guarded && !SQL_SUCCEEDED(SQLSetConnectOption(conn->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF))) guarded = false;
  int result = 0;
  {
    statement_in_use on(c, array_statement(c, s, conn));
    result = send_array(c, conn, rows, index);
  }
  if (!guarded) return result == 0 ? 0 : -2;
  if (result == 0 && SQL_SUCCEEDED(SQLTransact(conn->env, conn->dbc, SQL_COMMIT))) {
    SQLSetConnectOption(conn->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
    return 0;
  }
  SQLTransact(conn->env, conn->dbc, SQL_ROLLBACK);
  SQLSetConnectOption(conn->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
  c->batch_status.clear();
  sv_set_last_error(0);
  prepare_param_rows(c, c->params, 0, rows);  // the structures were packed for the array
  return run_row_by_row(c, conn, 0, rows, index);
}

// What every execution does first: the other open result set of a single-thread-select source
// buffered, this cursor's own closed. 0 to go on (the cursor is in state 1), 1 when a query on a
// single-thread-select source waits for its first fetch, -1 on failure.
int begin_execution(odbc_cursor* c, bool arguments_ok) {
  sv_set_last_error(0);
  auto* s = c ? static_cast<odbc_session*>(c->session) : nullptr;
  odbc_connection* conn = c ? connection_of(c) : nullptr;
  if (!c || !s || !conn) {
    sv_set_last_error(SQL_INVALID_HANDLE);
    odbc_report_error(FNC_HS_EXEC, s, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "SQLExecute", c ? c->text : nullptr);
    return -1;
  }
  if (!arguments_ok) {
    // The result of the execution before is not this one's: no fetch takes it.
    odbc_end_result(c);
    sv_set_last_error(ODBC_OWN_KEY);
    odbc_report_error(FNC_HS_EXEC, s, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "ODBCERR_EXECARGS", nullptr);
    return -1;
  }
  drain_single_thread_select(s, c);
  s->open_select = c;
  c->result_lost = false;
  if (close_cursor_result(c) != 0) return -1;
  if (c->results && c->state == ODBC_IDLE && (conn->flags & ODBC_SINGLE_THREAD_SELECT)) {
    c->state = ODBC_DEFERRED;
    return 1;
  }
  c->state = ODBC_EXECUTED;
  if (c->results) odbc_fetch_size(conn, c->results->capacity);
  return 0;
}

}  // namespace

int report_exec_error(odbc_cursor* c, const char* label) {
  if (sv_last_error == SQL_SUCCESS || sv_last_error == SQL_SUCCESS_WITH_INFO) return 0;
  auto* s = static_cast<odbc_session*>(c->session);
  odbc_connection* conn = s ? s->connection : nullptr;
  odbc_report_error(FNC_HS_EXEC, s, conn ? conn->env : SQL_NULL_HENV, conn ? conn->dbc : SQL_NULL_HDBC, c->stmt, label,
                    c->text);
  // This driver forgets the prepared statement after a duplicate key.
  if (conn && conn->simba && sv_status(sv_last_error) == HSDUPLICATE && c->text) {
    odbc_set_statement_options(c->stmt);
    odbc_retry([&] { return SQLPrepare(c->stmt, reinterpret_cast<SQLCHAR*>(c->text), SQL_NTS); });
  }
  return -1;
}

int close_cursor_result(odbc_cursor* c) {
  if (c->results) {
    const SQLRETURN rc = SQLFreeStmt(c->stmt, SQL_CLOSE);
    sv_set_last_error(rc);
    if (!SQL_SUCCEEDED(rc)) return report_exec_error(c, "SQLFreeStmt");
  }
  if (c->state == ODBC_IDLE || c->state == ODBC_EXECUTED) c->state = ODBC_IDLE;
  return 0;
}

int text_to_odbc_datetime(const svda_var& v, const uint8_t* value, uint8_t* structure) {
  const int32_t sql_type = v.word[1];
  const int which = sql_type == SQL_TIMESTAMP ? DT_COMBINED : sql_type == SQL_TIME ? DT_TIME : DT_DATE;
  if (sql_type != SQL_DATE && sql_type != SQL_TIME && sql_type != SQL_TIMESTAMP) return -1;
  dt_record r{};
  switch (v.type) {
    case SVDA_MESSAGE: {
      const std::string text(reinterpret_cast<const char*>(value),
                             strnlen(reinterpret_cast<const char*>(value), v.width));
      if (dt_parse(text.c_str(), &r, which) != 0) return -1;
      break;
    }
    case SVDA_ANALOG: {
      int16_t seconds;
      std::memcpy(&seconds, value, sizeof seconds);
      if (dt_from_seconds(seconds, r) != 0) return -1;
      break;
    }
    case SVDA_LONG_ANALOG: {
      int32_t seconds;
      std::memcpy(&seconds, value, sizeof seconds);
      if (dt_from_seconds(seconds, r) != 0) return -1;
      break;
    }
    case SVDA_FLOAT: {
      double seconds;
      std::memcpy(&seconds, value, sizeof seconds);
      if (!(seconds >= 0 && seconds < 9e15) || dt_from_seconds(static_cast<dt_seconds>(seconds), r) != 0) return -1;
      break;
    }
    default: return -1;
  }
  if (sql_type == SQL_DATE) {
    DATE_STRUCT d{static_cast<SQLSMALLINT>(r.year), r.month, r.day};
    std::memcpy(structure, &d, sizeof d);
  } else if (sql_type == SQL_TIME) {
    TIME_STRUCT t{r.hour, r.minute, r.second};
    std::memcpy(structure, &t, sizeof t);
  } else {
    TIMESTAMP_STRUCT t{static_cast<SQLSMALLINT>(r.year), r.month, r.day, r.hour, r.minute, r.second,
                       static_cast<SQLUINTEGER>(r.millisecond) * 1000000u};
    std::memcpy(structure, &t, sizeof t);
  }
  return 0;
}

int32_t prepare_param_rows(odbc_cursor*, SVDA* params, int32_t from, int32_t to) {
  int32_t bad = to;
  for (int32_t i = 0; i < params->count; ++i) {
    svda_var& v = params->var[i];
    for (int32_t r = from; r < to; ++r) {
      const int32_t ind = svda_ind_get(params, v, r);
      if (v.direction == SVDA_DIR_OUTPUT || ind == SQL_NULL_DATA) {
        svda_ind_set(params, v, r, SQL_NULL_DATA);
        continue;
      }
      if (ind == 0 && v.type == SVDA_MESSAGE && !v.conv) svda_ind_set(params, v, r, SQL_NTS);
      if (is_datetime(v) && v.conv && r < bad &&
          text_to_odbc_datetime(v, svda_value_at(v, r), svda_conv_at(v, r)) != 0)
        bad = r;
    }
  }
  return bad;
}

void restore_param_strings(SVDA* params) {
  if (!params) return;
  for (int32_t i = 0; i < params->count; ++i) {
    svda_var& v = params->var[i];
    if (v.type != SVDA_MESSAGE || !v.data || v.width == 0) continue;
    for (int32_t r = 0; r < params->rows; ++r) {
      const int32_t ind = svda_ind_get(params, v, r);
      if (v.direction & 1) {
        if (ind < 0) {
          svda_ind_set(params, v, r, SQL_NULL_DATA);
        } else {
          char* text = reinterpret_cast<char*>(svda_value_at(v, r));
          text[v.width - 1] = '\0';
          trim_blanks(text);
          svda_ind_set(params, v, r, 0);
        }
      } else if (ind == SQL_NTS) {
        svda_ind_set(params, v, r, 0);
      }
    }
  }
}

namespace {

int exec_array(SVSTMT* cursor, int32_t rows, int32_t* index) {
  auto* c = static_cast<odbc_cursor*>(cursor);
  const int begun = begin_execution(c, index != nullptr);
  if (begun == 1) *index = rows;
  if (begun != 0) return begun == 1 ? 0 : -1;
  auto* s = static_cast<odbc_session*>(c->session);
  odbc_connection* conn = s->connection;
  const int32_t from = std::clamp(*index, 0, std::max(rows, 0));
  int32_t to = rows;
  if (from == 0) c->batch_status.clear();
  if (c->params) {
    c->params->rows = rows;
    to = prepare_param_rows(c, c->params, from, rows);
  }
  // A block from its first row goes as one array where the source takes arrays; a resumed block
  // (after a failed row) goes row by row, so that no row runs twice.
  // Beside another open result a block goes row by row too: the transaction that would undo a
  // failed array would end that result with it.
  const bool array = c->params && from == 0 && to > 1 && !row_by_row_source(s, conn) &&
                     !call_leaves_results(c, conn) && !odbc_others_reading(conn, c);
  int result = array ? run_array(c, s, conn, to, index) : run_row_by_row(c, conn, from, to, index);
  restore_param_strings(c->params);
  if (result == 0 && to < rows) {
    // The row whose date or time the display format refuses fails alone.
    *index = to;
    sv_set_last_error(ODBC_OWN_KEY);
    odbc_report_error(FNC_HS_EXEC, s, conn->env, conn->dbc, c->stmt, "ERR_INVDATE", c->text);
    result = -1;
  }
  if (result == 0) {
    sv_set_last_error(0);
    return 0;
  }
  // The failure of an array sent in one piece, for a statement without result columns, is told
  // apart.
  return result == -2 && !c->results ? -2 : -1;
}

int exec(SVSTMT* cursor) {
  auto* c = static_cast<odbc_cursor*>(cursor);
  if (c && c->params && c->params->rows > 0) {
    int32_t index = 0;
    return exec_array(cursor, c->params->rows, &index);
  }
  // Parameters without a row of values are missing arguments: the statement never runs without them.
  const int begun = begin_execution(c, c && !svda_lacks_rows(c->params));
  if (begun != 0) return begun == 1 ? 0 : -1;
  const odbc_connection* conn = connection_of(c);
  bool drained = false;
  const SQLRETURN rc = execute_single(c, conn, &drained);
  if (!SQL_SUCCEEDED(rc)) return failure_passes(c, conn, rc) ? 0 : -1;
  if (check_row_count(c, conn, 1) != 0) return -1;
  sv_set_last_error(0);
  return 0;
}

}  // namespace

// An execution that memory refused fails; what it left open the next execution closes, as after
// any failure.
int sv_exec_array(SVSTMT* cursor, int32_t rows, int32_t* index) {
  return sv_memory_guarded([&] { return exec_array(cursor, rows, index); }, -1);
}

int sv_exec(SVSTMT* cursor) {
  return sv_memory_guarded([&] { return exec(cursor); }, -1);
}
