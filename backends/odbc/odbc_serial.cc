// Serial numbers kept in the data source's SERIAL table: one row per (table reference, key
// reference) with the current value and the increment. Each session prepares its three
// statements once. Advancing a key increments the row first and reads it back in the same
// transaction, so two historians on one data source never hand out the same number.
#include <cstdio>
#include <cstring>
#include <string>

#include "backends/odbc/odbc_backend.h"
#include "lib/hs_names.h"

namespace {

enum serial_statement { SERIAL_NEXT = 0, SERIAL_SELECT = 1, SERIAL_INSERT = 2 };

constexpr const char* kTexts[] = {
    "UPDATE SERIAL SET CUR_VAL = CUR_VAL + INCR_VAL WHERE TABLE_REF = ? AND KEY_REF = ?",
    "SELECT CUR_VAL, INCR_VAL FROM SERIAL WHERE TABLE_REF = ? AND KEY_REF = ?",
    "INSERT INTO SERIAL (CUR_VAL, INCR_VAL, TABLE_REF, KEY_REF) VALUES (?, ?, ?, ?)",
};
constexpr char kCreateTable[] =
    "CREATE TABLE SERIAL (TABLE_REF VARCHAR(32), KEY_REF VARCHAR(64), CUR_VAL INTEGER, INCR_VAL INTEGER)";
constexpr char kCreateIndex[] = "CREATE UNIQUE INDEX SERIAL_1 ON SERIAL (TABLE_REF, KEY_REF)";

void report(int function, odbc_session* s, const char* label, const char* text) {
  const odbc_connection* c = s ? s->connection : nullptr;
  odbc_report_error(function, s, c ? c->env : SQL_NULL_HENV, c ? c->dbc : SQL_NULL_HDBC, SQL_NULL_HSTMT, label, text);
}

// The session's cached cursor, when it is still one of the session's cursors.
odbc_cursor* cached(odbc_session* s, int which) {
  SVSTMT*& slot = s->serial_cursors[which];
  for (SVSTMT* c = s->cursors; c && slot; c = c->next)
    if (c == slot) return static_cast<odbc_cursor*>(c);
  slot = nullptr;
  return nullptr;
}

void set_type(svda_var& v, uint16_t type, uint16_t width) {
  v.type = type;
  v.width = width;
}

// The statement's descriptors from its describe, with the value types the numbers travel in.
bool describe(odbc_session* s, int which, char* text, SVDA** params, SVDA** results) {
  if (sv_describe_sql(s, text, params, which == SERIAL_SELECT ? results : nullptr) != 0) return false;
  const int32_t want_params = which == SERIAL_INSERT ? 4 : 2;
  if (!*params || (*params)->count != want_params || (which == SERIAL_SELECT && (!*results || (*results)->count != 2))) {
    svda_destroy(*params);
    svda_destroy(*results);
    *params = *results = nullptr;
    odbc_store(ODBC_OWN_KEY);
    report(FNC_HS_DSQL, s, "ODBCERR_NOCOLUMNS", nullptr);
    return false;
  }
  return true;
}

int create_serial_table(odbc_session* s);

// The cursor of one of the three statements, made at its first use; null with the failure
// reported.
odbc_cursor* serial_cursor(odbc_session* s, int which) {
  if (odbc_cursor* c = cached(s, which)) return c;
  char text[200];
  std::snprintf(text, sizeof text, "%s", kTexts[which]);
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  if (!describe(s, which, text, &params, &results)) {
    // A missing table is made at the first setting up of a key. Some products tell a missing
    // table only by a general error; creating the table then fails unless it was missing.
    const int status = sv_status(sv_last_error);
    if (which != SERIAL_INSERT || (status != HSNOTABLE && status != HSDBERROR)) return nullptr;
    if (create_serial_table(s) != 0 || !describe(s, which, text, &params, &results)) return nullptr;
  }
  if (which == SERIAL_INSERT) {
    set_type(params->var[0], SVDA_LONG_ANALOG, 4);
    set_type(params->var[1], SVDA_ANALOG, 2);
  }
  if (which == SERIAL_SELECT) {
    set_type(results->var[0], SVDA_LONG_ANALOG, 4);
    set_type(results->var[1], SVDA_ANALOG, 2);
  }
  if (svda_alloc_rows(params, 1) != 0 || (results && svda_alloc_rows(results, 1) != 0)) {
    svda_destroy(params);
    svda_destroy(results);
    sv_out_of_memory();
    return nullptr;
  }
  SVSTMT* c = sv_prepare(s, text, params, results);
  s->serial_cursors[which] = c;
  return static_cast<odbc_cursor*>(c);
}

// A reference into a text parameter; one longer than its column would be cut into another key,
// so it is refused.
bool put_text(odbc_session* s, int function, SVDA* d, int entry, const char* text) {
  svda_var& v = d->var[entry];
  const size_t length = std::strlen(text);
  if (v.type != SVDA_MESSAGE || v.width == 0 || length >= v.width) {
    odbc_store(ODBC_OWN_KEY);
    report(function, s, "ODBCERR_SERIALREF", text);
    return false;
  }
  std::memcpy(v.data, text, length + 1);
  svda_ind_set(d, v, 0, 0);
  return true;
}

void put_number(SVDA* d, int entry, int32_t value) {
  svda_var& v = d->var[entry];
  if (v.width == 2) {
    const int16_t narrow = static_cast<int16_t>(value);
    std::memcpy(v.data, &narrow, sizeof narrow);
  } else {
    std::memcpy(v.data, &value, sizeof value);
  }
  svda_ind_set(d, v, 0, 0);
}

// The table and key references into the last two parameters of the cursor, for one row.
bool put_refs(odbc_session* s, int function, odbc_cursor* c, const char* table_ref, const char* key_ref) {
  const int n = c->params->count;
  c->params->rows = 1;
  return put_text(s, function, c->params, n - 2, table_ref) && put_text(s, function, c->params, n - 1, key_ref);
}

// Executes the select and fetches its one row: true with CUR_VAL. The result set is closed again.
bool read_current(odbc_session* s, odbc_cursor* select, int32_t* value) {
  const bool found = sv_exec(select) == 0 && sv_fetch(select, 1) == 1;
  if (found) std::memcpy(value, select->results->var[0].data, sizeof *value);
  const int32_t code = sv_last_error;
  SQLFreeStmt(select->stmt, SQL_CLOSE);
  select->state = ODBC_IDLE;
  if (s->open_select == select) s->open_select = nullptr;
  odbc_store(code);
  return found;
}

// A transaction of its own for statements that must stand or fall together: an autocommit
// connection turns autocommit off until the end. False when the connection cannot (it has no
// transactions): then each statement commits by itself.
bool begin_transaction(odbc_connection* c) {
  if (!(c->flags & ODBC_AUTOCOMMIT) || c->txn_capable == SQL_TC_NONE) return false;
  return SQL_SUCCEEDED(SQLSetConnectOption(c->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));
}

// Ends the statements' transaction: their own one is committed on success and rolled back
// otherwise; on a connection without autocommit the session's transaction, which may hold the
// client's work too, is committed either way (a failed advance then costs a number at most). The
// failure's code and report stay. 0, or -1 when the commit failed.
int end_transaction(odbc_session* s, bool own, bool commit, int function) {
  const int32_t code = sv_last_error;
  odbc_connection* c = s->connection;
  int rc = 0;
  if (own) {
    const SQLRETURN done = SQLTransact(c->env, c->dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
    if (commit && !SQL_SUCCEEDED(done)) {
      odbc_store(done);
      report(function, s, "SQLTransact SQL_COMMIT", nullptr);
      rc = -1;
    }
    SQLSetConnectOption(c->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
  } else {
    rc = sv_commit(s);
  }
  if (rc == 0) odbc_store(code);
  return rc;
}

bool usable(SVSESS* session, int function) {
  auto* s = static_cast<odbc_session*>(session);
  if (s && s->connection) return true;
  odbc_store(SQL_INVALID_HANDLE);
  report(function, s, "SQLAllocStmt", nullptr);
  return false;
}

// Prepares, runs and closes one DDL statement; its status (0 on success).
int run_ddl(odbc_session* s, const char* text) {
  char copy[200];
  std::snprintf(copy, sizeof copy, "%s", text);
  SVSTMT* c = sv_prepare(s, copy, nullptr, nullptr);
  if (!c) return sv_status(sv_last_error);
  const int rc = sv_exec(c);
  const int32_t code = sv_last_error;
  const int status = rc == 0 ? 0 : sv_status(code);
  sv_close_cursor(c);
  odbc_store(code);
  return status == 0 && code != 0 ? HSDBERROR : status;
}

void commit_before_ddl(odbc_session* s) {
  const uint16_t txn = s->connection->txn_capable;
  if (txn == SQL_TC_DML || txn == SQL_TC_DDL_IGNORE) sv_commit(s);
}

int create_serial_table(odbc_session* s) {
  commit_before_ddl(s);
  const int table = run_ddl(s, kCreateTable);
  if (table == 0) {
    commit_before_ddl(s);
    const int index = run_ddl(s, kCreateIndex);
    if (index != 0 && index != HSNDXEXISTS && index != HSDUPLICATE) return -1;
  } else if (table != HSTBLEXISTS && table != HSDUPLICATE) {
    return -1;
  }
  sv_commit(s);
  odbc_store(0);
  return 0;
}

}  // namespace

int sv_set_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t start, int16_t increment) {
  odbc_store(0);
  if (!usable(session, FNC_HS_SUID)) return -1;
  auto* s = static_cast<odbc_session*>(session);
  odbc_cursor* insert = serial_cursor(s, SERIAL_INSERT);
  if (!insert) return -1;
  if (!put_refs(s, FNC_HS_SUID, insert, table_ref, key_ref)) return -1;
  put_number(insert->params, 0, start);
  put_number(insert->params, 1, increment);
  // The cursor's kind lets the execution pass a duplicate key of this insert; the execution
  // takes the kind back when the insert failed.
  if (insert->kind == 0) insert->kind = ODBC_SERIAL_INSERT;
  const int rc = sv_exec(insert);
  const bool failed = rc != 0 || insert->kind != ODBC_SERIAL_INSERT;
  if (s->open_select == insert) s->open_select = nullptr;
  const int32_t code = sv_last_error;
  const int status = rc != 0 ? sv_status(code) : 0;
  const std::string message = rc != 0 ? sv_errmsg(s, code) : "";
  if (sv_commit(s) != 0) return -1;
  odbc_store(code);
  if (!failed) return 0;
  if (status != 0 && status != HSDUPLICATE) return -1;
  // An integrity failure counts as "already there" only when the key is there: a duplicate
  // status also stands for other constraints, and a passed failure for any error.
  odbc_cursor* select = serial_cursor(s, SERIAL_SELECT);
  int32_t current = 0;
  if (select && put_refs(s, FNC_HS_SUID, select, table_ref, key_ref) && read_current(s, select, &current)) {
    odbc_store(0);
    return 0;
  }
  odbc_store(ODBC_OWN_KEY);
  report(FNC_HS_SUID, s, "ODBCERR_SERIALSET", message.c_str());
  odbc_store(code != 0 ? code : SQL_ERROR);
  odbc_record_status(HSDBERROR);
  return -1;
}

int sv_read_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t* value) {
  odbc_store(0);
  if (value) *value = 0;
  if (!usable(session, FNC_HS_RDID)) return -1;
  auto* s = static_cast<odbc_session*>(session);
  odbc_cursor* select = serial_cursor(s, SERIAL_SELECT);
  if (!select || !put_refs(s, FNC_HS_RDID, select, table_ref, key_ref)) return -1;
  int32_t current = 0;
  if (!read_current(s, select, &current)) return -1;
  if (value) *value = current;
  odbc_store(0);
  return 0;
}

int sv_next_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t* value) {
  odbc_store(0);
  if (value) *value = 0;
  if (!usable(session, FNC_HS_NXID)) return -1;
  auto* s = static_cast<odbc_session*>(session);
  odbc_cursor* next = serial_cursor(s, SERIAL_NEXT);
  odbc_cursor* select = next ? serial_cursor(s, SERIAL_SELECT) : nullptr;
  if (!select || !put_refs(s, FNC_HS_NXID, next, table_ref, key_ref) ||
      !put_refs(s, FNC_HS_NXID, select, table_ref, key_ref))
    return -1;
  // Increment, then read what this transaction wrote: the row stays locked against every other
  // historian until the commit, so no two of them read the same value.
  const bool own = begin_transaction(s->connection);
  int32_t current = 0;
  const bool done = sv_exec(next) == 0 && read_current(s, select, &current);
  if (s->open_select == next) s->open_select = nullptr;
  if (end_transaction(s, own, done, FNC_HS_NXID) != 0 || !done) return -1;
  if (value) *value = current;
  odbc_store(0);
  return 0;
}
