// The ODBC back-end's error reporter: the message text and status of a failure, the driver's
// error queue drained, the database error line's context, and the retry of calls still executing.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "backends/odbc/odbc_backend.h"

// The reporter: turns sv_last_error into the message text and status, drains the driver's error
// queue of the handles given (any may be null) and keeps the database error line's context. label
// names the failed call, or with code ODBC_OWN_KEY is a catalogue key whose text takes the
// statement text as its argument.
void odbc_report_error(int function, const odbc_session* session, SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt,
                       const char* label, const char* statement);
// Stores a call's code as the last error; true when it succeeded (with or without info).
inline bool odbc_ok(SQLRETURN rc) {
  sv_set_last_error(rc);
  return SQL_SUCCEEDED(rc);
}
// Replaces the status of the last report.
void odbc_record_status(int status);
// A described statement without result columns: code SQL_ERROR, status HSNOTABLE and a text of
// the report's own in place of the driver's, which tells nothing.
void odbc_report_no_columns();
// Called between two tries of a call that answered SQL_STILL_EXECUTING.
void odbc_wait_hook(int tries);
// Repeats call while it answers SQL_STILL_EXECUTING, a bounded number of times; its last code.
template <class F>
SQLRETURN odbc_retry(F call) {
  SQLRETURN rc = call();
  for (int tries = 1; rc == SQL_STILL_EXECUTING && tries < 100000; ++tries) {
    odbc_wait_hook(tries);
    rc = call();
  }
  return rc;
}
// The connection string with every password value masked, for logs and messages.
std::string odbc_mask_password(const std::string& text);
