// What every statement's run shares, whichever file runs it: its server messages, its DONE, its
// success or failure, and the evaluation of an expression with the frame's variables.
#include "tools/tds_server/tds_session.h"

void tds_message(tds_session& s, tds_out& out, tds_frame& f, const tds_error& e) {
  tds_put_eed(out, e.number, uint8_t(e.state), uint8_t(e.severity), e.text, s.server->name,
              f.proc ? f.proc->name : std::string(), f.proc ? 1 : 0);
  if (e.severity > 10) {
    s.error = e.number;
    // A procedure's reserved status follows its worst error: severity 14 gives -4, 16 gives -6.
    int32_t reserved = -(e.severity - 10);
    if (reserved < f.error_status) f.error_status = reserved;
  }
}

void tds_statement_done(tds_session& s, tds_frame& f, tds_out& out, uint16_t status, int64_t count, bool counted) {
  if (counted && !s.nocount) status |= TDS_DONE_COUNT;
  // Inside a procedure a failed statement is told by its message and the procedure's status; only
  // a procedure that was cut short ends with the error bit (on its DONEPROC).
  if (f.proc) status &= uint16_t(~TDS_DONE_ERROR);
  if (s.trancount > 0) status |= TDS_DONE_INXACT;
  tds_put_done(out, f.proc ? TDS_TOK_DONEINPROC : TDS_TOK_DONE, status | TDS_DONE_MORE,
               counted ? int32_t(count) : 0);
}

tds_outcome tds_succeed(tds_session& s, tds_frame& f, tds_out& out) {
  s.error = 0;
  tds_statement_done(s, f, out, 0, 0, false);
  return TDS_OK;
}

tds_outcome tds_fail(tds_session& s, tds_frame& f, tds_out& out, const tds_error& e, tds_outcome outcome) {
  tds_message(s, out, f, e);
  tds_statement_done(s, f, out, TDS_DONE_ERROR, 0, false);
  return outcome;
}

bool tds_eval(tds_session& s, const std::vector<tsql_token>& expr, tds_frame& f, tds_value& out, tds_error& err) {
  tsql_globals g{s.error, s.rowcount, s.trancount, s.spid};
  std::string sql = "SELECT " + tsql_to_sqlite(expr, g);
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(s.db, sql.c_str(), -1, &st, nullptr);
  if (rc != SQLITE_OK) {
    err = tds_error_from_sqlite(s.db, rc);
    sqlite3_finalize(st);
    return false;
  }
  for (int k = 1; k <= sqlite3_bind_parameter_count(st); ++k) {
    const char* n = sqlite3_bind_parameter_name(st, k);
    auto it = n ? f.vars.find(tsql_lower(n)) : f.vars.end();
    if (it == f.vars.end()) {
      err = {137, 15, 2, std::string("Must declare variable '") + (n ? n : "?") + "'.\n", false};
      sqlite3_finalize(st);
      return false;
    }
    tds_bind_value(st, k, it->second);
  }
  rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) out = tds_column_value(st, 0);
  else if (rc != SQLITE_DONE) err = tds_error_from_sqlite(s.db, rc);
  sqlite3_finalize(st);
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}
