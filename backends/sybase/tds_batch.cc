// The batches every part of TDS_ARCV's back-end runs on a connection: draining what is pending and
// running a text to the end of its results.
#include "backends/sybase/tds_batch.h"

#include <string>

#include "backends/sybase/tds_report.h"

bool tds_cancel(tds_session* s) {
  s->last_next_row = 0;
  s->pending = false;
  return s->dbproc && dbcancel(s->dbproc) != FAIL;
}

void tds_drop_call(tds_session* s) {
  if (s->dbproc) dbrpcinit(s->dbproc, const_cast<char*>(""), DBRPCRESET);
}

void tds_abandon(tds_session* s) {
  if (!s || !s->dbproc) return;
  dbfreebuf(s->dbproc);
  tds_drop_call(s);
  tds_cancel(s);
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
