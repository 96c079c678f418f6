// Serial numbers kept in the data source's SERIAL table, through the kit's SERIAL statements
// (core/backend/serial_kit.h) with the ODBC back-end's texts, transaction and reports.
#include <cstring>
#include <string>

#include "backends/odbc/odbc_backend.h"
#include "backends/odbc/odbc_connection.h"
#include "backends/odbc/odbc_report.h"
#include "core/backend/backend.h"
#include "core/backend/serial_kit.h"
#include "lib/hs_names.h"

namespace {

constexpr char kCreateTable[] =
    "CREATE TABLE SERIAL (TABLE_REF VARCHAR(32), KEY_REF VARCHAR(64), CUR_VAL INTEGER, INCR_VAL INTEGER)";
constexpr char kCreateIndex[] = "CREATE UNIQUE INDEX SERIAL_1 ON SERIAL (TABLE_REF, KEY_REF)";

void report(int function, odbc_session* s, const char* label, const char* text) {
  const odbc_connection* c = s ? s->connection : nullptr;
  odbc_report_error(function, s, c ? c->env : SQL_NULL_HENV, c ? c->dbc : SQL_NULL_HDBC, SQL_NULL_HSTMT, label, text);
}

SVSTMT** cursors(SVSESS* session) { return static_cast<odbc_session*>(session)->serial_cursors; }

bool usable(SVSESS* session, int function) {
  auto* s = static_cast<odbc_session*>(session);
  if (s && s->connection) return true;
  sv_set_last_error(SQL_INVALID_HANDLE);
  report(function, s, "SQLAllocStmt", nullptr);
  return false;
}

// A transaction of its own for statements that must stand or fall together (odbc_work_begin).
// False when the connection cannot (it has no transactions): then each statement commits by
// itself.
bool begin_transaction(SVSESS* session) { return odbc_work_begin(static_cast<odbc_session*>(session)->connection); }

// Ends the statements' transaction: their own one is committed on success and undone otherwise;
// on a connection without autocommit the session's transaction, which may hold the client's work
// too, is committed either way (a failed advance then costs a number at most). The failure's code
// and report stay. 0, or -1 when the commit failed.
int end_transaction(SVSESS* session, bool own, bool commit, int function) {
  auto* s = static_cast<odbc_session*>(session);
  const int32_t code = sv_last_error;
  odbc_connection* c = s->connection;
  int rc = 0;
  if (own) {
    const SQLRETURN done = odbc_work_end(c, commit);
    if (!SQL_SUCCEEDED(done)) {
      sv_set_last_error(done);
      report(function, s, "SQLTransact SQL_COMMIT", nullptr);
      rc = -1;
    }
  } else {
    rc = sv_commit(s);
  }
  if (rc == 0) sv_set_last_error(code);
  return rc;
}

void report_failure(SVSESS* session, int function, sv_serial_failure what, const char* text, int32_t code) {
  auto* s = static_cast<odbc_session*>(session);
  sv_set_last_error(ODBC_OWN_KEY);
  switch (what) {
    case SV_SERIAL_NO_COLUMNS:
      report(function, s, "ODBCERR_NOCOLUMNS", nullptr);
      break;
    case SV_SERIAL_BAD_REF:
      report(function, s, "ODBCERR_SERIALREF", text);
      break;
    case SV_SERIAL_NOT_SET:
      report(function, s, "ODBCERR_SERIALSET", text);
      sv_set_last_error(code != 0 ? code : SQL_ERROR);
      odbc_record_status(HSDBERROR);
      break;
  }
}

void commit_before_ddl(SVSESS* session) {
  const uint16_t txn = static_cast<odbc_session*>(session)->connection->txn_capable;
  if (txn == SQL_TC_DML || txn == SQL_TC_DDL_IGNORE) sv_commit(session);
}

// A statement of the kit's ran: a single-thread-select source no longer holds it open, and the
// select's result set is closed after its one row.
void after_exec(SVSTMT* cursor, bool read) {
  auto* c = static_cast<odbc_cursor*>(cursor);
  auto* s = static_cast<odbc_session*>(c->session);
  if (read) {
    SQLFreeStmt(c->stmt, SQL_CLOSE);
    c->state = ODBC_IDLE;
  }
  if (s->open_select == c) s->open_select = nullptr;
}

// The cursor's kind lets the execution pass a duplicate key of this insert; the execution takes
// the kind back when the insert failed.
void mark_insert(SVSTMT* insert) {
  auto* c = static_cast<odbc_cursor*>(insert);
  if (c->kind == 0) c->kind = ODBC_SERIAL_INSERT;
}

bool insert_passed_failure(SVSTMT* insert) { return static_cast<odbc_cursor*>(insert)->kind != ODBC_SERIAL_INSERT; }

const sv_serial_backend kSerial = {
    .next_text = "UPDATE SERIAL SET CUR_VAL = CUR_VAL + INCR_VAL WHERE TABLE_REF = ? AND KEY_REF = ?",
    .select_text = "SELECT CUR_VAL, INCR_VAL FROM SERIAL WHERE TABLE_REF = ? AND KEY_REF = ?",
    .insert_text = "INSERT INTO SERIAL (CUR_VAL, INCR_VAL, TABLE_REF, KEY_REF) VALUES (?, ?, ?, ?)",
    .create_table = kCreateTable,
    .create_index = kCreateIndex,
    .cursors = cursors,
    .usable = usable,
    .begin_own = begin_transaction,
    .end_own = end_transaction,
    .report = report_failure,
    .out_of_memory = sv_memory_refused,
    .before_ddl = commit_before_ddl,
    .after_exec = after_exec,
    .mark_insert = mark_insert,
    .insert_passed_failure = insert_passed_failure,
};

}  // namespace

const sv_serial_backend& sv_serial_hooks() { return kSerial; }
