// Plain statements on SQLite: the translated text prepared, the frame's variables bound, the rows
// sent with their format, the DONE with its count.
#include "tools/tds_server/tds_session.h"

namespace {

bool dml(const tsql_stmt& st) {
  return !st.toks.empty() && (st.toks[0].is("insert") || st.toks[0].is("update") || st.toks[0].is("delete"));
}

// A column's name as clients see it: empty for an expression without a name of its own.
std::string column_name(sqlite3_stmt* st, int c) {
  const char* n = sqlite3_column_name(st, c);
  std::string name = n ? n : "";
  if (!sqlite3_column_table_name(st, c))
    for (char ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return "";
  return name;
}

// Rewrites what SQLite says otherwise: "drop index t.i", "truncate table t", clustered indexes
// (remembered, since SQLite has no such kind).
std::vector<tsql_token> rewrite(tds_session& s, const std::vector<tsql_token>& in, std::string& clustered) {
  std::vector<tsql_token> t = in;
  if (t.size() >= 5 && t[0].is("drop") && t[1].is("index") && t[3].text == ".") t.erase(t.begin() + 2, t.begin() + 4);
  if (t.size() >= 3 && t[0].is("truncate") && t[1].is("table")) {
    t[0].text = "delete";
    t[1].text = "from";
  }
  if (t.size() >= 4 && t[0].is("create")) {
    size_t k = t[1].is("unique") ? 2 : 1;
    if (k + 2 < t.size() && t[k].is("clustered") && t[k + 1].is("index")) clustered = t[k + 2].text;
  }
  (void)s;
  return t;
}

void remember_clustered(tds_session& s, const std::string& index) {
  char* msg = nullptr;
  sqlite3_exec(s.db, "CREATE TABLE IF NOT EXISTS sysclustered (name TEXT PRIMARY KEY COLLATE NOCASE)", nullptr,
               nullptr, &msg);
  sqlite3_free(msg);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(s.db, "INSERT OR REPLACE INTO sysclustered VALUES (?1)", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, index.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
}

// The length a column's declared type holds its texts to: char and varchar kinds (not text); 0
// for any other.
uint32_t text_limit(const std::string& declared) {
  const tds_column c = tds_column_of_type(declared);
  const bool character = c.usertype == 1 || c.usertype == 2;
  return character && tsql_lower(declared).rfind("text", 0) != 0 ? c.length : 0;
}

std::string quoted_name(const std::string& name) {
  std::string r = "\"";
  for (char c : name) r += c == '"' ? std::string("\"\"") : std::string(1, c);
  return r + "\"";
}

// A text longer than its char or varchar column is cut to the column on INSERT and UPDATE, without
// a word, as the servers this one stands in for do; SQLite would keep it whole. The table just made
// by sql ("create table NAME (...)", in SQLite's text) gets triggers that cut what a write stored.
// SQLITE_OK, or what SQLite said.
int install_text_cuts(sqlite3* db, const std::string& sql) {
  std::vector<tsql_token> t;
  std::string near;
  if (!tsql_tokenize(sql, t, near) || t.size() < 3 || !t[0].is("create") || !t[1].is("table")) return SQLITE_OK;
  const std::string table = quoted_name(t[2].text);
  std::string when, set;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT name, type FROM pragma_table_info(?1)", -1, &st, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_bind_text(st, 1, t[2].text.c_str(), -1, SQLITE_TRANSIENT);
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const std::string column = quoted_name(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    const char* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    const uint32_t limit = text_limit(type ? type : "");
    if (limit == 0) continue;
    const std::string n = std::to_string(limit);
    when += (when.empty() ? "" : " OR ") + std::string("length(NEW.") + column + ") > " + n;
    set += (set.empty() ? "" : ", ") + column + " = substr(" + column + ", 1, " + n + ")";
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return rc;
  if (set.empty()) return SQLITE_OK;
  for (const char* event : {"INSERT", "UPDATE"}) {
    const std::string trigger = quoted_name("vq_cut_" + std::string(event) + "_" + t[2].text);
    const std::string text = "CREATE TRIGGER " + trigger + " AFTER " + event + " ON " + table + " FOR EACH ROW WHEN " +
                             when + " BEGIN UPDATE " + table + " SET " + set + " WHERE rowid = NEW.rowid; END";
    if ((rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr)) != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// "select @a = x, @b = y [from ...]": the names of the variables, taken out of the select list.
std::vector<std::string> assignments(std::vector<tsql_token>& t) {
  std::vector<std::string> vars;
  if (t.size() < 4 || !t[0].is("select") || t[1].kind != TK_VAR || t[2].text != "=") return vars;
  int depth = 0;
  for (size_t k = 1; k < t.size(); ++k) {
    if (t[k].text == "(") ++depth;
    if (t[k].text == ")") --depth;
    if (depth == 0 && t[k].is("from")) break;
    bool item_start = k == 1 || (depth == 0 && t[k - 1].text == ",");
    if (item_start && t[k].kind == TK_VAR && k + 1 < t.size() && t[k + 1].text == "=") {
      vars.push_back(tsql_lower(t[k].text));
      t.erase(t.begin() + long(k), t.begin() + long(k) + 2);
    }
  }
  return vars;
}

}  // namespace

tds_outcome tds_run_sql(tds_session& s, const tsql_stmt& stmt, tds_frame& f, tds_out& out) {
  if (!stmt.toks.empty() && stmt.toks[0].is("declare")) {
    // "declare @a int, @b varchar(10)": variables that start as NULL.
    for (const tsql_token& t : stmt.toks)
      if (t.kind == TK_VAR) f.vars.emplace(tsql_lower(t.text), tds_value{});
    return TDS_OK;
  }
  std::string clustered;
  std::vector<tsql_token> toks = rewrite(s, stmt.toks, clustered);
  std::vector<std::string> assigned = assignments(toks);
  tsql_globals g{s.error, s.rowcount, s.trancount, s.spid};
  std::string sql = tsql_to_sqlite(toks, g);
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(s.db, sql.c_str(), -1, &st, nullptr);
  auto fail = [&](const tds_error& e) {
    sqlite3_finalize(st);
    tds_message(s, out, f, e);
    if (e.number == 2601) tds_message(s, out, f, {3621, 10, 0, "Command has been aborted.\n", true});
    s.rowcount = 0;
    tds_statement_done(s, f, out, TDS_DONE_ERROR, 0, false);
    return e.statement_only ? TDS_FAILED : TDS_ABORT;
  };
  if (rc != SQLITE_OK) return fail(tds_error_from_sqlite(s.db, rc));
  if (s.parseonly) {
    sqlite3_finalize(st);
    tds_statement_done(s, f, out, 0, 0, false);
    return TDS_OK;
  }
  for (int k = 1; k <= sqlite3_bind_parameter_count(st); ++k) {
    const char* n = sqlite3_bind_parameter_name(st, k);
    auto it = n ? f.vars.find(tsql_lower(n)) : f.vars.end();
    if (it == f.vars.end())
      return fail({137, 15, 2, std::string("Must declare variable '") + (n ? n : "?") + "'.\n", false});
    tds_bind_value(st, k, it->second);
  }
  int columns = sqlite3_column_count(st);
  int64_t count = 0;
  if (!assigned.empty()) {
    // The first row, if any, sets the variables; no result goes to the client.
    rc = sqlite3_step(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(tds_error_from_sqlite(s.db, rc));
    for (int c = 0; rc == SQLITE_ROW && c < columns && size_t(c) < assigned.size(); ++c)
      f.vars[assigned[size_t(c)]] = tds_column_value(st, c);
    count = rc == SQLITE_ROW ? 1 : 0;
    columns = 0;
  } else if (columns > 0) {
    rc = sqlite3_step(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(tds_error_from_sqlite(s.db, rc));
    std::vector<tds_column> cols;
    for (int c = 0; c < columns; ++c) {
      const char* decl = sqlite3_column_decltype(st, c);
      cols.push_back(tds_column_for(decl ? decl : "", rc == SQLITE_ROW ? tds_column_value(st, c) : tds_value{},
                                    column_name(st, c)));
    }
    tds_put_format(out, TDS_TOK_ROWFMT, cols, false);
    tds_fault cut;
    const bool cut_short = tds_faults_cut(s.server->faults, sql, cut);
    while (rc == SQLITE_ROW && (s.rowcount_limit <= 0 || count < s.rowcount_limit)) {
      if (cut_short && count == cut.rows)
        return fail({cut.number, cut.severity, cut.state, cut.text.empty() ? cut.text : cut.text + "\n", false});
      out.u8(TDS_TOK_ROW);
      for (int c = 0; c < columns; ++c) tds_put_data(out, cols[size_t(c)], tds_column_value(st, c));
      ++count;
      out.flush_some();
      if (out.cancelled || out.gone) {
        sqlite3_finalize(st);
        return TDS_ABORT;
      }
      rc = sqlite3_step(st);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(tds_error_from_sqlite(s.db, rc));
  } else {
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return fail(tds_error_from_sqlite(s.db, rc));
    if (dml(stmt)) count = sqlite3_changes(s.db);
    if ((rc = install_text_cuts(s.db, sql)) != SQLITE_OK) return fail(tds_error_from_sqlite(s.db, rc));
  }
  sqlite3_finalize(st);
  if (!clustered.empty()) remember_clustered(s, clustered);
  s.error = 0;
  s.rowcount = count;
  tds_statement_done(s, f, out, 0, count, columns > 0 || dml(stmt) || !assigned.empty());
  return TDS_OK;
}
