// Sessions: the database in use, batches and the statements that are not plain SQL (use, set,
// transactions, IF, RETURN, print, raiserror).
#include "tools/tds_server/tds_session.h"

#include <cctype>

namespace {

bool is_identifier(const std::string& name) {
  // Allows 1 to 30 letters, digits or underscores, not starting with a digit, so the name cannot
  // put a '/' or '.' into the path db_path builds.
  if (name.empty() || name.size() > 30) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return !std::isdigit(static_cast<unsigned char>(name[0]));
}

// Maps database "sales" to "<dir>/sales.db".
std::string db_path(const tds_server& server, const std::string& name) { return server.dir + "/" + name + ".db"; }

tds_error plain(int number, int severity, const std::string& text) { return {number, severity, 1, text, false}; }

}  // namespace

bool tds_database_exists(const tds_server& server, const std::string& name) {
  if (!is_identifier(name)) return false;
  sqlite3* db = nullptr;
  // Opening without SQLITE_OPEN_CREATE fails when the file is missing, so this also tests
  // existence. SQLite can hand back a handle even when the open fails, so the handle is closed on
  // both outcomes.
  bool ok = sqlite3_open_v2(db_path(server, name).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

bool tds_session_open_db(tds_session& s, const std::string& name) {
  if (!tds_database_exists(*s.server, name)) return false;
  sqlite3* db = nullptr;
  // The new connection is opened before the old one is closed, so a failure here leaves the
  // session on its current database.
  if (sqlite3_open_v2(db_path(*s.server, name).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  // Other sessions hold locks on the same files; a busy statement waits up to busy_ms before
  // SQLITE_BUSY is returned.
  sqlite3_busy_timeout(db, s.server->busy_ms);
  sqlite3_close(s.db);
  s.db = db;
  s.database = name;
  // Closing the old connection ends any transaction it held, so the depth starts again at 0.
  s.trancount = 0;
  // The catalogue's functions and views belong to a connection, so they are installed again on
  // every switch; if that fails, the new database stays selected but false is returned.
  return tds_catalog_install(s);
}

void tds_session_close(tds_session& s) {
  sqlite3_close(s.db);
  s.db = nullptr;
}

namespace {

tds_outcome run_use(tds_session& s, const tsql_stmt& st, tds_frame& f, tds_out& out) {
  std::string name = st.toks.empty() ? "" : st.toks[0].text;
  std::string before = s.database;
  // USE is refused while a transaction is open (error 226), and the database stays as it was.
  if (s.trancount > 0) {
    tds_message(s, out, f, plain(226, 16, "USE command not allowed within multi-statement transaction.\n"));
  } else if (!tds_session_open_db(s, name)) {
    tds_message(s, out, f,
                plain(911, 11,
                      "Attempt to locate entry in sysdatabases for database '" + name +
                          "' by name failed - no entry found under that name. Make sure that name is entered "
                          "properly.\n"));
    // A failed open can leave the session with no connection, or switched to a database whose
    // catalogue failed, so the previous database is reopened.
    if (s.db == nullptr || s.database != before) tds_session_open_db(s, before);
  } else {
    tds_put_envchange(out, TDS_ENV_DATABASE, s.database, before);
    tds_message(s, out, f, plain(5701, 10, "Changed database context to '" + s.database + "'.\n"));
    return tds_succeed(s, f, out);
  }
  // Every failed USE ends in an error DONE and TDS_ABORT, which stops the rest of the batch.
  tds_statement_done(s, f, out, TDS_DONE_ERROR, 0, false);
  return TDS_ABORT;
}

tds_outcome run_set(tds_session& s, const tsql_stmt& st, tds_frame& f, tds_out& out) {
  std::string option = st.toks.empty() ? "" : tsql_lower(st.toks[0].text);
  std::string value = st.toks.size() > 1 ? tsql_lower(st.toks[1].text) : "";
  // "set nocount on" arrives as tokens ["nocount", "on"]; any value other than "on" turns the
  // option off.
  if (option == "parseonly") s.parseonly = value == "on";
  else if (option == "nocount") s.nocount = value == "on";
  else if (option == "rowcount") s.rowcount_limit = std::strtoll(value.c_str(), nullptr, 10);
  // Other options (textsize, quoted_identifier, isolation level ...) change nothing here.
  return tds_succeed(s, f, out);
}

tds_outcome run_tran(tds_session& s, const tsql_stmt& st, tds_frame& f, tds_out& out) {
  const char* sql = nullptr;
  if (st.kind == ST_BEGIN_TRAN) {
    // Only the outermost BEGIN starts a SQLite transaction. IMMEDIATE takes the write lock at
    // once, so conflicts appear at BEGIN rather than at a later write.
    if (s.trancount++ == 0) sql = "BEGIN IMMEDIATE";
  } else if (st.kind == ST_COMMIT) {
    if (s.trancount == 0) {
      // A COMMIT with no open transaction fails with TDS_FAILED, so the batch continues.
      return tds_fail(s, f, out, plain(3902, 16, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.\n"), TDS_FAILED);
    }
    // An inner COMMIT only lowers the depth: BEGIN, BEGIN, COMMIT leaves depth 1 and runs no SQL.
    if (--s.trancount == 0) sql = "COMMIT";
  } else {
    // ROLLBACK at any depth undoes the whole transaction and resets the depth to 0.
    if (s.trancount > 0) sql = "ROLLBACK";
    s.trancount = 0;
  }
  if (sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(s.db, sql, nullptr, nullptr, &msg);
    sqlite3_free(msg);
    if (rc != SQLITE_OK) {
      // The BEGIN already raised the depth to 1, so a failed BEGIN IMMEDIATE puts it back to 0.
      if (st.kind == ST_BEGIN_TRAN) s.trancount = 0;
      return tds_fail(s, f, out, tds_error_from_sqlite(s.db, rc));
    }
  }
  return tds_succeed(s, f, out);
}

tds_outcome run_print(tds_session& s, const tsql_stmt& st, tds_frame& f, tds_out& out) {
  tds_value v;
  tds_error e;
  if (st.kind == ST_PRINT) {
    if (!tds_eval(s, st.toks, f, v, e)) return tds_message(s, out, f, e), TDS_ABORT;
    // PRINT sends its value as message number 0 with severity 0, so it sets no error.
    tds_message(s, out, f, {0, 0, 1, tds_value_text(v), false});
    return TDS_OK;
  }
  // raiserror NUMBER 'text' (or "raiserror NUMBER, 'text'"): a user error of severity 16.
  std::vector<tsql_token> number, text;
  bool in_text = false;
  for (const tsql_token& t : st.toks) {
    // The number's tokens end at the first comma, or at the first string after at least one number
    // token: "raiserror 50001 'bad'" gives number [50001] and text ['bad'].
    if (!in_text && t.kind == TK_PUNCT && t.text == ",") {
      in_text = true;
      continue;
    }
    if (!in_text && !number.empty() && t.kind == TK_STRING) in_text = true;
    (in_text ? text : number).push_back(t);
  }
  tds_value n, m;
  if (!tds_eval(s, number, f, n, e) || (!text.empty() && !tds_eval(s, text, f, m, e)))
    return tds_message(s, out, f, e), TDS_ABORT;
  double d = 0;
  tds_value_number(n, d);
  // The user error is returned as TDS_FAILED, so the statements after RAISERROR still run.
  return tds_fail(s, f, out, {int(d), 16, 1, tds_value_text(m), true}, TDS_FAILED);
}

// An expression's value as a number (0 for what is none); false after sending its error.
bool eval_number(tds_session& s, const std::vector<tsql_token>& expr, tds_frame& f, tds_out& out, double& d) {
  tds_value v;
  tds_error e;
  if (!tds_eval(s, expr, f, v, e)) return tds_message(s, out, f, e), false;
  d = 0;
  tds_value_number(v, d);
  return true;
}

}  // namespace

tds_outcome tds_run_statement(tds_session& s, const tsql_stmt& st, tds_frame& f, tds_out& out) {
  // Parsed is all that is asked: SQLite compiles plain statements without running them.
  if (s.parseonly && st.kind != ST_SET && st.kind != ST_SQL) return TDS_OK;
  switch (st.kind) {
    case ST_SQL:
      return tds_run_sql(s, st, f, out);
    case ST_BLOCK:
      for (const tsql_stmt& x : st.body) {
        tds_outcome o = tds_run_statement(s, x, f, out);
        // An abort or a RETURN inside a block ends the block and passes its outcome to the
        // enclosing statement.
        if (o == TDS_ABORT || f.returned) return o;
      }
      return TDS_OK;
    case ST_IF: {
      double d = 0;
      if (!eval_number(s, st.toks, f, out, d)) return TDS_ABORT;
      // Any nonzero condition runs body[0]; body[1] exists only when ELSE was given.
      if (d != 0) return tds_run_statement(s, st.body[0], f, out);
      if (st.body.size() > 1) return tds_run_statement(s, st.body[1], f, out);
      return TDS_OK;
    }
    case ST_RETURN: {
      double d = 0;
      // A bare RETURN gives status 0. The returned flag stops the enclosing blocks, the procedure
      // body, or the rest of the batch.
      if (!st.toks.empty() && !eval_number(s, st.toks, f, out, d)) return TDS_ABORT;
      f.returned = true;
      f.status = int32_t(d);
      return TDS_OK;
    }
    case ST_BEGIN_TRAN:
    case ST_COMMIT:
    case ST_ROLLBACK:
      return run_tran(s, st, f, out);
    case ST_USE:
      return run_use(s, st, f, out);
    case ST_SET:
      return run_set(s, st, f, out);
    case ST_PRINT:
    case ST_RAISERROR:
      return run_print(s, st, f, out);
    case ST_GRANT:
      // GRANT and REVOKE succeed without any effect.
      return tds_succeed(s, f, out);
    case ST_CREATE_PROC:
      return tds_create_proc(s, st, f, out);
    case ST_DROP_PROC:
      return tds_drop_procs(s, st, f, out);
    case ST_EXEC:
      return tds_exec_statement(s, st, f, out);
  }
  return TDS_OK;
}

void tds_run_batch(tds_session& s, const std::string& text, tds_out& out) {
  tds_frame f;
  std::vector<tsql_token> toks;
  std::vector<tsql_stmt> stmts;
  std::string near;
  // A tokenizer or parser error sends one syntax error and an error DONE, and no statement of the
  // batch runs.
  if (!tsql_tokenize(text, toks, near) || !tsql_parse(toks, text.size(), stmts, near)) {
    tds_message(s, out, f, tds_syntax_error(near));
    tds_put_done(out, TDS_TOK_DONE, TDS_DONE_ERROR, 0);
    return;
  }
  // Procedures live in the server, not in SQLite: sysobjects learns them when a batch asks.
  if (tsql_lower(text).find("sysobjects") != std::string::npos) tds_catalog_refresh_procs(s);
  for (const tsql_stmt& st : stmts) {
    // The batch stops at the first abort or at a RETURN; a failure that is not an abort lets the
    // next statement run.
    if (tds_run_statement(s, st, f, out) == TDS_ABORT || f.returned) break;
  }
  tds_finish_reply(out);
}
