// Stored procedures: created from their text (parameters, then a body after AS), kept by the
// server for every session of the database, run by RPC or by EXEC with their return status.
#include <cctype>

#include "tools/tds_server/tds_session.h"

namespace {

// Procedures are stored per database and matched without regard to case, so "MyProc" created in
// master has the key "master\nmyproc", and the same name in another database is a different
// procedure.
std::string key(const tds_session& s, const std::string& name) { return s.database + "\n" + tsql_lower(name); }

// Builds an error with state 1 from a number, severity and message text, the form every refusal in
// this file uses.
tds_error plain(int number, int severity, const std::string& text) { return {number, severity, 1, text, false}; }

// "NAME", "owner.NAME": the name's last part from position i.
bool read_name(const std::vector<tsql_token>& t, size_t& i, std::string& name) {
  if (i >= t.size() || t[i].kind != TK_WORD) return false;
  name = t[i++].text;
  // Each ". WORD" pair replaces the name, so "dbo.p" and "db.dbo.p" both leave "p" and i past the
  // last part; a pair such as ".." does not match and ends the loop.
  while (i + 1 < t.size() && t[i].text == "." && t[i + 1].kind == TK_WORD) {
    name = t[i + 1].text;
    i += 2;
  }
  return true;
}

// The literal value of a default: a number, a text, NULL, with an optional sign.
bool literal(const std::vector<tsql_token>& t, size_t& i, tds_value& v) {
  bool minus = false;
  // A leading sign is consumed before the value; only "-" negates, and a sign before a string or
  // NULL is dropped without effect.
  if (i < t.size() && (t[i].text == "-" || t[i].text == "+")) minus = t[i++].text == "-";
  if (i >= t.size()) return false;
  const tsql_token& x = t[i++];
  // A number with no '.', 'e' or 'E' becomes an integer ("-3" gives of_int(-3)); "1.5" or "2e3"
  // becomes a real.
  if (x.kind == TK_STRING) v = tds_value::of_text(x.text);
  else if (x.is("null")) v = {};
  else if (x.kind == TK_NUMBER && x.text.find_first_of(".eE") == std::string::npos)
    v = tds_value::of_int(std::strtoll(x.text.c_str(), nullptr, 10) * (minus ? -1 : 1));
  else if (x.kind == TK_NUMBER) v = tds_value::of_real(std::strtod(x.text.c_str(), nullptr) * (minus ? -1 : 1));
  else return false;
  return true;
}

// Expects t[0] to be "proc" or "procedure" (the statement reader keeps the tokens after "create")
// and reads: name, optional "(", parameters "@p type[(n)] [= literal] [output|out]" separated by
// commas, optional ")", optional WITH RECOMPILE, then AS and the body.
bool parse_proc(const std::vector<tsql_token>& t, size_t batch_length, tds_proc& p, std::string& near) {
  size_t i = 1;  // past "proc"
  // The comma expression records where parsing stopped for the syntax error, then returns false.
  if (!read_name(t, i, p.name)) return near = i < t.size() ? t[i].text : "end of batch", false;
  bool paren = i < t.size() && t[i].text == "(";
  if (paren) ++i;
  while (i < t.size() && t[i].kind == TK_VAR) {
    tds_proc_param q;
    q.name = tsql_lower(t[i++].text);
    // A parameter with no type word is dropped and the loop ends; the AS check below then reports
    // the token found there.
    if (i >= t.size() || t[i].kind != TK_WORD) break;
    q.type = t[i++].text;
    if (i < t.size() && t[i].text == "(") {
      while (i < t.size() && t[i].text != ")") q.type += t[i++].text;
      if (i < t.size()) q.type += t[i++].text;
    }
    if (i < t.size() && t[i].text == "=") {
      ++i;
      if (!literal(t, i, q.default_value)) break;
      q.has_default = true;
    }
    if (i < t.size() && (t[i].is("output") || t[i].is("out"))) q.output = true, ++i;
    p.params.push_back(std::move(q));
    if (i < t.size() && t[i].text == ",") ++i;
    else break;
  }
  if (paren) {
    if (i >= t.size() || t[i].text != ")") return near = i < t.size() ? t[i].text : "end of batch", false;
    ++i;
  }
  // WITH RECOMPILE is accepted and has no effect.
  if (i + 1 < t.size() && t[i].is("with") && t[i + 1].is("recompile")) i += 2;
  if (i >= t.size() || !t[i].is("as")) return near = i < t.size() ? t[i].text : "end of batch", false;
  // The body runs from the token after AS to the end of the batch, because the reader gave CREATE
  // PROC every remaining token; batch_length supplies the end offset of the last body statement.
  std::vector<tsql_token> body(t.begin() + long(i) + 1, t.end());
  return tsql_parse(body, batch_length, p.body, near);
}

// A value in the form of the parameter's declared type.
bool convert(const tds_proc_param& q, const tds_value& in, tds_value& out, tds_error& err) {
  out = in;
  // NULL passes through unchanged for every parameter type.
  if (in.kind == tds_value::NUL) return true;
  tds_column c = tds_column_of_type(q.type);
  double d = 0;
  switch (c.type) {
    case TDS_T_INTN:
    case TDS_T_BIT: {
      if (!tds_value_number(in, d)) break;
      // A number its integer type cannot hold is refused, as the server's conversion refuses it.
      const double lo = c.length == 1 ? 0 : c.length == 2 ? -32768.0 : -2147483648.0;
      const double hi = c.length == 1 ? 255 : c.length == 2 ? 32767.0 : 2147483647.0;
      // The open bounds lo-1 and hi+1 accept fractions that truncate into range: 255.5 for a
      // 1-byte type passes and becomes 255, but 256 is refused. BIT values skip this check and are
      // only truncated.
      if (c.type == TDS_T_INTN && !(d > lo - 1 && d < hi + 1)) {
        std::string type = q.type;
        for (char& ch : type) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        err = plain(247, 16,
                    "Arithmetic overflow during implicit conversion of " +
                        std::string(in.kind == tds_value::REAL ? "FLOAT" : "INT") + " value '" +
                        tds_value_text(in) + "' to a " + type + " field .\n");
        return false;
      }
      // Conversion to int64_t truncates toward zero, so -0.5 becomes 0.
      out = tds_value::of_int(int64_t(d));
      return true;
    }
    case TDS_T_FLTN:
      // A value that is not a number leaves the switch and reaches error 249 below; the integer
      // case does the same.
      if (!tds_value_number(in, d)) break;
      out = tds_value::of_real(d);
      return true;
    case TDS_T_DATETIMN: {
      tds_datetime dt;
      if (!tds_date_parse(tds_value_text(in), dt)) {
        err = plain(241, 16,
                    "Syntax error during implicit conversion of VARCHAR value '" + tds_value_text(in) +
                        "' to a DATETIME field.\n");
        return false;
      }
      // A valid date is kept as text, rewritten in the server's own date format rather than as the
      // caller wrote it.
      out = tds_value::of_text(tds_date_text(dt));
      return true;
    }
    case TDS_T_VARCHAR:
    case TDS_T_LONGCHAR:
      out = tds_value::of_text(tds_value_text(in));
      // Text longer than the declared length is cut without an error: "abcdef" passed to
      // varchar(3) becomes "abc".
      if (out.s.size() > c.length) out.s.resize(c.length);
      return true;
    default:
      return true;
  }
  err = plain(249, 16, "Syntax error during explicit conversion of VARCHAR value '" + tds_value_text(in) +
                           "' to a " + q.type + " field.\n");
  return false;
}

}  // namespace

std::shared_ptr<const tds_proc> tds_find_proc(tds_session& s, const std::string& name) {
  // The map is shared by every session's thread. The returned shared_ptr keeps a procedure alive
  // while it runs, even if another session drops it meanwhile.
  std::lock_guard<std::mutex> lock(s.server->procs_mu);
  auto it = s.server->procs.find(key(s, name));
  return it == s.server->procs.end() ? nullptr : it->second;
}

tds_outcome tds_create_proc(tds_session& s, const tsql_stmt& st, tds_frame& f, tds_out& out) {
  auto p = std::make_shared<tds_proc>();
  std::string near;
  // The text is parsed before the lock is taken, so a syntax error never touches the shared map.
  if (!parse_proc(st.toks, st.end, *p, near)) {
    return tds_fail(s, f, out, tds_syntax_error(near));
  }
  bool exists;
  {
    std::lock_guard<std::mutex> lock(s.server->procs_mu);
    // emplace never replaces an entry: a second CREATE of the same name, in any case, fails with
    // 2729 and the first definition stays.
    exists = !s.server->procs.emplace(key(s, p->name), p).second;
  }
  if (exists)
    return tds_fail(s, f, out,
                    plain(2729, 16,
                          "Procedure '" + p->name +
                              "' group number 1 already exists in the database. Choose another procedure name or "
                              "procedure number.\n"));
  return tds_succeed(s, f, out);
}

tds_outcome tds_drop_procs(tds_session& s, const tsql_stmt& st, tds_frame& f, tds_out& out) {
  bool failed = false;
  for (const tsql_token& t : st.toks) {
    // Each word token is a procedure name; "." and "," were already removed by the statement
    // reader, so a "dbo" qualifier is skipped here.
    if (t.is("dbo")) continue;
    size_t erased;
    {
      std::lock_guard<std::mutex> lock(s.server->procs_mu);
      erased = s.server->procs.erase(key(s, t.text));
    }
    // A missing name sends error 3701, but the remaining names are still dropped.
    if (!erased) {
      tds_message(s, out, f,
                  plain(3701, 11,
                        "Cannot drop the procedure '" + t.text +
                            "', because it doesn't exist in the system catalogs.\n"));
      failed = true;
    }
  }
  // @@error is cleared only when every name was dropped; the result is TDS_FAILED rather than
  // TDS_ABORT, so the batch goes on after a failed drop.
  if (!failed) s.error = 0;
  tds_statement_done(s, f, out, failed ? TDS_DONE_ERROR : 0, 0, false);
  return failed ? TDS_FAILED : TDS_OK;
}

void tds_call_proc(tds_session& s, const tds_proc& p, std::vector<std::pair<std::string, tds_value>> named,
                   std::vector<tds_value> positional, const std::vector<std::string>& outputs, tds_out& out,
                   bool more_follows) {
  tds_frame f;
  f.proc = &p;
  tds_error err;
  bool bad = false;
  // More positional arguments than parameters is refused before any binding.
  if (positional.size() > p.params.size()) {
    err = plain(8144, 16, "Procedure " + p.name + " has too many arguments specified.\n");
    bad = true;
  }
  for (size_t k = 0; k < p.params.size() && !bad; ++k) {
    const tds_proc_param& q = p.params[k];
    const tds_value* given = k < positional.size() ? &positional[k] : nullptr;
    // Named arguments are checked after the positional one, so a named value overrides a
    // positional value for the same parameter, and the last duplicate name wins.
    for (auto& [n, v] : named)
      if (tsql_lower(n) == q.name) given = &v;
    if (!given && !q.has_default) {
      err = plain(201, 16, "Procedure " + p.name + " expects parameter " + q.name + ", which was not supplied.\n");
      bad = true;
      break;
    }
    tds_value v;
    // A missing argument takes the parameter's default, which is converted like a supplied value.
    if (!convert(q, given ? *given : q.default_value, v, err)) {
      bad = true;
      break;
    }
    f.vars[q.name] = v;
  }
  bool aborted = bad;
  // The transaction depth on entry tells a transaction begun by this call apart from one the
  // caller already had open.
  int entry_trancount = s.trancount;
  if (bad) {
    // A binding error sends its message, and the body does not run.
    tds_message(s, out, f, err);
  } else {
    for (const tsql_stmt& st : p.body) {
      if (s.run_statement(s, st, f, out) == TDS_ABORT) {
        aborted = true;
        break;
      }
      // An explicit RETURN ends the body even though its statement succeeded.
      if (f.returned) break;
    }
  }
  // A procedure cut short inside the transaction it began would hold SQLite's write lock against
  // every other session until this one commits: that transaction is rolled back.
  if (aborted && entry_trancount == 0 && s.trancount > 0) {
    sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
    s.trancount = 0;
  }
  // An explicit RETURN value takes precedence; otherwise the status is the one the frame's errors
  // set through tds_message.
  int32_t status = f.returned ? f.status : f.error_status;
  // An aborted call with no status of its own reports -6.
  if (aborted && !f.returned && status == 0) status = -6;
  tds_put_return_status(out, status);
  std::vector<tds_column> cols;
  std::vector<tds_value> values;
  // Output values follow the order of the outputs list, and only parameters declared OUTPUT are
  // sent; unmatched names are ignored.
  for (const std::string& name : outputs)
    for (const tds_proc_param& q : p.params)
      if (q.name == name && q.output) {
        values.push_back(f.vars[q.name]);
        cols.push_back(tds_column_for(q.type, values.back(), q.name));
      }
  if (!cols.empty()) {
    tds_put_format(out, TDS_TOK_PARAMFMT, cols, true);
    out.u8(TDS_TOK_PARAMS);
    for (size_t k = 0; k < cols.size(); ++k) tds_put_data(out, cols[k], values[k]);
  }
  // The DONEPROC bits: error when aborted, MORE when the caller's reply continues, INXACT while a
  // transaction stays open.
  uint16_t done = aborted ? TDS_DONE_ERROR : 0;
  if (more_follows) done |= TDS_DONE_MORE;
  if (s.trancount > 0) done |= TDS_DONE_INXACT;
  tds_put_done(out, TDS_TOK_DONEPROC, done, 0);
}

tds_outcome tds_exec_statement(tds_session& s, const tsql_stmt& st, tds_frame& f, tds_out& out) {
  const std::vector<tsql_token>& t = st.toks;
  size_t i = 0;
  if (i + 1 < t.size() && t[i].kind == TK_VAR && t[i + 1].text == "=") i += 2;  // the return status's variable
  std::string name;
  if (!read_name(t, i, name)) {
    return tds_fail(s, f, out, tds_syntax_error(i < t.size() ? t[i].text : "exec"));
  }
  std::vector<std::pair<std::string, tds_value>> named;
  std::vector<tds_value> positional;
  // Each argument is an optional "@name =", then the expression tokens up to a comma or OUTPUT;
  // the OUTPUT words are skipped because EXEC returns no output values.
  while (i < t.size()) {
    std::string pname;
    if (i + 1 < t.size() && t[i].kind == TK_VAR && t[i + 1].text == "=") {
      pname = t[i].text;
      i += 2;
    }
    std::vector<tsql_token> expr;
    while (i < t.size() && t[i].text != "," && !t[i].is("output") && !t[i].is("out")) expr.push_back(t[i++]);
    while (i < t.size() && (t[i].is("output") || t[i].is("out"))) ++i;
    if (i < t.size() && t[i].text == ",") ++i;
    tds_value v;
    tds_error e;
    // Arguments are evaluated before the procedure is looked up, so an argument error is reported
    // even for a missing procedure.
    if (!tds_eval(s, expr, f, v, e)) {
      return tds_fail(s, f, out, e);
    }
    if (pname.empty()) positional.push_back(v);
    else named.emplace_back(pname, v);
  }
  std::shared_ptr<const tds_proc> p = tds_find_proc(s, name);
  if (!p) {
    return tds_fail(s, f, out, plain(2812, 16, "Stored procedure '" + name + "' not found.\n"));
  }
  // more_follows is set because this DONEPROC sits inside a batch reply that continues to its own
  // final DONE.
  tds_call_proc(s, *p, std::move(named), std::move(positional), {}, out, true);
  return TDS_OK;
}

void tds_run_rpc(tds_session& s, const std::string& name, const std::vector<tds_param_format>& formats,
                 const std::vector<tds_value>& values, tds_out& out) {
  std::string proc = name;
  // Only the part after the last dot names the procedure: "db.dbo.p" looks up "p".
  size_t dot = proc.rfind('.');
  if (dot != std::string::npos) proc = proc.substr(dot + 1);
  std::shared_ptr<const tds_proc> p = tds_find_proc(s, proc);
  // A missing procedure gets error 2812 and an error DONEPROC, with no return status.
  if (!p) {
    tds_frame f;
    tds_message(s, out, f, plain(2812, 16, "Stored procedure '" + proc + "' not found.\n"));
    tds_put_done(out, TDS_TOK_DONEPROC, TDS_DONE_ERROR, 0);
    return;
  }
  std::vector<std::pair<std::string, tds_value>> named;
  std::vector<tds_value> positional;
  std::vector<std::string> outputs;  // parameters whose values go back
  // Formats and values are paired only up to the shorter of the two lists.
  for (size_t k = 0; k < formats.size() && k < values.size(); ++k) {
    std::string pname = tsql_lower(formats[k].name);
    if (pname.empty()) positional.push_back(values[k]);
    else named.emplace_back(pname, values[k]);
    // Status bit 0x01 marks an output parameter. An unnamed one is matched to the procedure
    // parameter at the same position in the RPC's list.
    if (formats[k].status & 0x01) {
      if (pname.empty() && k < p->params.size()) pname = p->params[k].name;
      outputs.push_back(pname);
    }
  }
  // more_follows is false because this DONEPROC ends the RPC's reply.
  tds_call_proc(s, *p, std::move(named), std::move(positional), outputs, out, false);
}
