// The batches every part of TDS_ARCV's back-end runs on a connection: draining what is pending,
// running a text to the end of its results, and dropping a procedure.
#include "backends/sybase/tds_batch.h"

#include <string>

#include "backends/sybase/tds_report.h"

bool tds_cancel(tds_session* s) {
  s->last_next_row = 0;
  s->pending = false;
  return s->dbproc && dbcancel(s->dbproc) != FAIL;
}

int tds_run_batch(tds_session* s, const std::string& text, const char** label) {
  *label = "dbcmd";
  if (dbcmd(s->dbproc, text.c_str()) == FAIL) return -1;
  *label = "dbsqlexec";
  if (dbsqlexec(s->dbproc) == FAIL) return -1;
  *label = "dbresults";
  RETCODE rc;
  while ((rc = dbresults(s->dbproc)) != NO_MORE_RESULTS) {
    if (rc == FAIL) return -1;
    if (DBROWS(s->dbproc) == SUCCEED) dbcanquery(s->dbproc);
  }
  // A message of error severity is a failure, whatever DB-Library made of the batch's end.
  return tds_server_error() ? -1 : 0;
}

int sv_drop_proc(int function, tds_session* s, const std::string& name, const char* text) {
  const char* label = "dbcancel";
  if (!tds_cancel(s)) {
    sv_report_db_error(function, s, label, text);
    return -1;
  }
  tds_clear_error();
  const int rc = tds_run_batch(s, "drop proc " + name, &label);
  // A procedure that is gone already counts as dropped.
  if (rc != 0 && tds_last_message() != TDS_MSG_NO_SUCH_OBJECT) {
    sv_report_db_error(function, s, label, text);
    return -1;
  }
  tds_clear_error();
  return 0;
}
