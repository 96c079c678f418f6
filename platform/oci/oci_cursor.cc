// Cursors: open, close, parse (with DDL run at once, as Oracle does), binds and defines.
#include "platform/oci/oci_cursor.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>

#include "platform/oci/oci_error.h"
#include "platform/oci/oci_value.h"

namespace {

// Copies and upper-cases byte by byte; the cast to unsigned char keeps bytes above 127 from
// reaching toupper as negative values. Bind names are matched after passing through here.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Drops everything the cursor holds for its last statement. The prepared name is only queued on
// the session for deallocation, and the portal goes through oci_portal_close, so nothing is sent
// to the server here.
void forget_statement(oci_cursor& c) {
  if (!c.statement.empty() && c.session) c.session->to_deallocate.push_back(c.statement);
  oci_portal_close(c);
  c.statement.clear();
  c.described.reset();
  c.rows.reset();
  c.parsed = false;
}

// PG_DIAG_STATEMENT_POSITION counts characters of the translated text sent to the server.
// oci_sql_source_offset maps it back into the program's own statement for peo, which is 0 when the
// server gave no position.
int parse_error(oci_cursor& c, oci_session& s, const PGresult* r, bool block) {
  int rc = oci_result_error(s, r, block);
  const char* pos = r ? PQresultErrorField(r, PG_DIAG_STATEMENT_POSITION) : nullptr;
  c.cda->peo = uint16_t(pos ? oci_sql_source_offset(c.sql, std::size_t(std::atoi(pos))) : 0);
  return rc;
}

// Which procedure or function a block calls, and its argument modes. An argument that is an array
// (a PL/SQL table) is refused: the layer binds one value per argument.
int resolve_call(oci_cursor& c, oci_session& s) {
  // Each row is one candidate: its prokind, its argument modes joined into one string, its count
  // of all arguments, and the first ordinal of an array-typed argument (0 when there is none).
  oci_query q;
  q.sql = "select p.prokind::text, coalesce(array_to_string(p.proargmodes, ''), ''), "
          "coalesce(array_length(p.proallargtypes, 1), p.pronargs), "
          "coalesce((select min(a.ord) from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) "
          "with ordinality as a(typ, ord) join pg_type y on y.oid = a.typ where y.typcategory = 'A'), 0)" +
          oci_proc_match(c.sql.call.name, q);
  oci_step st = oci_run_one(s, std::move(q), oci_guard::savepoint);
  PGresult* r = st.results[0];
  if (!oci_result_ok(r)) return oci_result_error(s, r, true);
  std::size_t nargs = c.sql.call.args.size();
  for (int i = 0; i < PQntuples(r); ++i) {
    std::string kind = PQgetvalue(r, i, 0), modes = PQgetvalue(r, i, 1);
    std::size_t total = std::size_t(std::atoi(PQgetvalue(r, i, 2)));
    // With no proargmodes every argument is IN, so the modes become 'i' repeated total times.
    if (modes.empty()) modes.assign(total, 'i');
    bool procedure = kind == "p";
    // Every mode other than 'o' and 't' counts as an input ('i', 'b' and 'v').
    std::size_t inputs = std::size_t(std::count_if(modes.begin(), modes.end(), [](char m) { return m != 'o' && m != 't'; }));
    // A procedure must match on all its arguments, since CALL passes OUT ones too; a function
    // matches on its inputs only. For example, f(a IN, b OUT) called with one argument has modes
    // "io", so inputs is 1 and it matches.
    if (procedure ? total != nargs : inputs != nargs) continue;
    // A call that assigns a result cannot be a procedure.
    if (!c.sql.call.result.empty() && procedure) continue;
    // The first candidate that matches decides. An array argument there refuses the call rather
    // than trying the next candidate.
    if (int table = std::atoi(PQgetvalue(r, i, 3)); table > 0) {
      s.call_text = "argument " + std::to_string(table) + " of " + c.sql.call.name +
                    " is a PL/SQL table (an array), which the OCI layer does not bind";
      return OCI_PLSQL_ERROR;
    }
    c.call_procedure = procedure;
    c.arg_mode.clear();
    // A variadic argument ('v') is bound as an input.
    for (char m : modes) c.arg_mode.push_back(m == 'v' ? 'i' : m);
    // A function's call arguments are all inputs, since its OUT values are not passed.
    if (!procedure) c.arg_mode.assign(nargs, 'i');
    return 0;
  }
  s.call_text = "no procedure or function " + c.sql.call.name + " takes " + std::to_string(nargs) + " arguments";
  return OCI_PLSQL_ERROR;
}

int do_parse(oci_cursor& c, oci_session& s) {
  if (!c.sql.error.empty()) {
    s.call_text = c.sql.error;
    return c.sql.kind == oci_sql_kind::block ? OCI_PLSQL_ERROR : OCI_INVALID_SQL;
  }
  c.cda->ft = uint16_t(c.sql.kind == oci_sql_kind::query    ? OCI_FT_SELECT
                       : c.sql.kind == oci_sql_kind::insert ? OCI_FT_INSERT
                       : c.sql.kind == oci_sql_kind::update ? OCI_FT_UPDATE
                       : c.sql.kind == oci_sql_kind::del    ? OCI_FT_DELETE
                       : c.sql.kind == oci_sql_kind::ddl    ? OCI_FT_DDL
                       : c.sql.kind == oci_sql_kind::block  ? OCI_FT_PLSQL
                                                            : OCI_FT_OTHER);
  // Nothing for COMMIT or ROLLBACK reaches the server at parse time.
  if (c.sql.kind == oci_sql_kind::commit || c.sql.kind == oci_sql_kind::rollback) {
    c.parsed = true;
    return 0;
  }
  if (c.sql.kind == oci_sql_kind::ddl) {
    // Oracle runs DDL when it is parsed, after committing the open transaction.
    std::vector<oci_query> qs;
    // COMMIT and the DDL go out in one step, so the DDL's result is the last one.
    if (s.in_txn) qs.emplace_back().sql = "COMMIT";
    qs.emplace_back().sql = c.sql.text;
    const bool committing = s.in_txn;
    oci_step st = oci_run(s, std::move(qs), oci_guard::plain);
    // The transaction counts as ended whatever the outcome; oci_transaction_ended is told whether
    // the COMMIT itself succeeded.
    s.in_txn = false;
    if (committing) oci_transaction_ended(s, oci_result_ok(st.results[0]));
    PGresult* r = st.results.back();
    if (!oci_result_ok(r)) return parse_error(c, s, r, false);
    c.parsed = true;
    return 0;
  }
  std::string text = c.sql.text;
  // A block's callee is resolved first, because the rewritten text depends on whether it is a
  // procedure or a function.
  if (c.sql.kind == oci_sql_kind::block) {
    if (int rc = resolve_call(c, s)) return rc;
    text = oci_sql_call_text(c.sql, c.call_procedure);
  }
  const std::string& name = c.next_name;
  // Prepare and describe go out as one step under the savepoint guard. results[1] is the describe
  // result, which odefin uses to count the select-list columns.
  std::vector<oci_query> qs(2);
  qs[0].kind = oci_query::how::prepare;
  qs[0].name = name;
  qs[0].sql = text;
  qs[1].kind = oci_query::how::describe;
  qs[1].name = name;
  oci_step st = oci_run(s, std::move(qs), oci_guard::savepoint);
  if (!oci_result_ok(st.results[0])) {
    int rc = parse_error(c, s, st.results[0], c.sql.kind == oci_sql_kind::block);
    oci_recover(s, st);
    return rc;
  }
  // The name is recorded only after a successful prepare, so forget_statement queues only
  // statements that exist on the server.
  c.statement = name;
  // The description stays with the cursor; the replay keeps only its own copy.
  c.described.reset(PQcopyResult(st.results[1], PG_COPYRES_ATTRS));
  c.parsed = true;
  // There is one unset bind per placeholder name; oci_bind_values answers 1008 until every one is
  // set.
  c.binds.assign(c.sql.names.size(), oci_bind{});
  return 0;
}

// obndrn passes its number as text, so ":3" and 3 both find placeholder "3". The result
// placeholder of a block has its own slot, result_bind. An unknown name yields null, which the
// callers answer with 1036.
oci_bind* bind_slot(oci_cursor& c, const std::string& name) {
  std::string n = upper(name);
  if (!n.empty() && n[0] == ':') n.erase(0, 1);
  if (c.sql.kind == oci_sql_kind::block && !n.empty() && n == c.sql.call.result) return &c.result_bind;
  auto it = std::find(c.sql.names.begin(), c.sql.names.end(), n);
  if (it == c.sql.names.end()) return nullptr;
  std::size_t i = std::size_t(it - c.sql.names.begin());
  // The DDL path of do_parse never sizes binds, so they are sized here when short.
  if (c.binds.size() < c.sql.names.size()) c.binds.resize(c.sql.names.size());
  return &c.binds[i];
}

// Only these ten external types are accepted; binds and defines answer 932 for any other.
bool type_known(int t) {
  switch (t) {
    case OCI_EXT_VARCHAR2: case OCI_EXT_INTEGER: case OCI_EXT_FLOAT: case OCI_EXT_STRING:
    case OCI_EXT_LONG: case OCI_EXT_DATE: case OCI_EXT_CHAR: case OCI_EXT_CHARZ: case OCI_EXT_NUMBER:
    case OCI_EXT_VARNUM:
      return true;
    default:
      return false;
  }
}

}  // namespace

void oci_portal_close(oci_cursor& c) {
  // A lost connection has nothing left to close; the portal is forgotten either way.
  if (!c.portal.empty() && c.session && !c.session->lost) c.session->to_close.push_back(c.portal);
  c.portal.clear();
  c.portal_in_txn = false;
}

int oci_bind_values(const oci_cursor& c, int row, oci_query& q) {
  q.values.assign(c.binds.size(), std::string());
  q.nulls.assign(c.binds.size(), 0);
  for (std::size_t i = 0; i < c.binds.size(); ++i) {
    const oci_bind& b = c.binds[i];
    // A single unset placeholder stops the whole row before any value is converted.
    if (!b.set) return OCI_NOT_ALL_BOUND;
    bool out_only = false;
    if (c.sql.kind == oci_sql_kind::block) {
      // An OUT argument's value is not sent (PostgreSQL's CALL still wants it written).
      for (std::size_t a = 0; a < c.sql.call.args.size() && a < c.arg_mode.size(); ++a) {
        if (c.arg_mode[a] != 'o') continue;
        std::vector<std::string> ph = oci_sql_placeholders(c.sql.call.args[a]);
        if (std::find(ph.begin(), ph.end(), c.sql.names[i]) != ph.end()) out_only = true;
      }
    }
    // A PL/SQL-table bind (maxsiz > 0) reads element 0. A plain bind reads array row `row`: with
    // length 8 and row 2, the value starts 16 bytes in and its indicator is indicator[2].
    int r = b.maxsiz > 0 ? 0 : row;
    if (out_only || (b.indicator && b.indicator[r] < 0)) {
      q.nulls[i] = 1;
      continue;
    }
    int len = b.length;
    // For character types alen caps the bytes sent: a length of 20 with alen[r] = 5 sends 5 bytes.
    if (b.alen && (b.ftype == OCI_EXT_VARCHAR2 || b.ftype == OCI_EXT_CHAR || b.ftype == OCI_EXT_LONG))
      len = std::min<int>(len, b.alen[r]);
    bool null = false;
    int rc = oci_value_to_text(b.value + std::size_t(r) * std::size_t(b.length), len, b.ftype, q.values[i], null);
    if (rc) return rc;
    q.nulls[i] = null;
  }
  return 0;
}

extern "C" {

int oopen(cda_def* cursor, lda_def* lda, const char*, int, int, const char*, int) {
  // Injected faults are checked before the arguments, so even a null cursor answers -3123 while a
  // fault is active.
  if (oci_fault_hit("oopen")) return oci_set_rc(cursor, OCI_FC_OOPEN, OCI_WOULD_BLOCK);
  if (!cursor) return OCI_INTERNAL;
  oci_session* s = oci_session_of(lda);
  if (!s || s->failed_login) return oci_set_rc(cursor, OCI_FC_OOPEN, 1012);
  if (s->lost) return oci_set_rc(cursor, OCI_FC_OOPEN, OCI_NOT_CONNECTED);
  // Reopening on the same login answers 0 and keeps the existing cursor and its state.
  if (oci_cursor* old = oci_cursor_of(cursor)) {
    if (old->session == s) return oci_set_rc(cursor, OCI_FC_OOPEN, 0);  // already open
  }
  // Memory refused on the way leaves no cursor behind.
  try {
    auto c = std::make_unique<oci_cursor>();
    c->session = s;
    c->cda = cursor;
    // Reserving first means the push_back after oci_register needs no allocation. unique_ptr frees
    // the cursor when anything before release throws.
    s->cursors.reserve(s->cursors.size() + 1);
    oci_register(c.get());
    s->cursors.push_back(c.get());
    cursor->handle = c.release();
  } catch (const std::bad_alloc&) {
    return oci_set_rc(cursor, OCI_FC_OOPEN, OCI_NO_MEMORY);
  }
  cursor->rpc = 0;
  cursor->peo = 0;
  return oci_set_rc(cursor, OCI_FC_OOPEN, 0);
}

int oclose(cda_def* cursor) {
  if (oci_fault_hit("oclose")) return oci_set_rc(cursor, OCI_FC_OCLOSE, OCI_WOULD_BLOCK);
  oci_cursor* c = oci_cursor_of(cursor);
  if (!c) return oci_set_rc(cursor, OCI_FC_OCLOSE, 1001);
  oci_session* s = c->session;
  int rc = 0;
  // Session state is touched only while the login's data area still maps to this session;
  // otherwise only the cursor itself is freed.
  if (oci_session_of(s->lda) == s) {
    try {
      forget_statement(*c);
    } catch (const std::bad_alloc&) {
      // What could not be queued for freeing stays on the server until the login ends.
    }
    s->cursors.erase(std::remove(s->cursors.begin(), s->cursors.end(), c), s->cursors.end());
    // On a lost connection the cursor is still freed, but the answer is -3114.
    if (s->lost) rc = OCI_NOT_CONNECTED;
    if (s->replay.key == cursor) oci_replay_end(*s);
  }
  oci_unregister(c);
  delete c;
  cursor->handle = nullptr;
  return oci_set_rc(cursor, OCI_FC_OCLOSE, rc);
}

int oparse(cda_def* cursor, const char* sqlstm, int32_t sqllen, int, uint32_t) {
  oci_cursor* c = oci_cursor_of(cursor);
  if (!c) return oci_set_rc(cursor, OCI_FC_OPARSE, 1001);
  return oci_call(c->session, cursor, OCI_FC_OPARSE, "oparse", [&]() -> int {
    if (!sqlstm) return OCI_INTERNAL;
    std::string_view text = sqllen < 0 ? std::string_view(sqlstm) : std::string_view(sqlstm, std::size_t(sqllen));
    // A resumed call keeps the translation and statement name from its earlier try, so the session
    // counter advances only for a new parse, for example to "vq_oci_7".
    if (!c->session->replay.resumed) {
      forget_statement(*c);
      c->binds.clear();
      c->defines.clear();
      c->sql = oci_sql_translate(text);
      c->next_name = "vq_oci_" + std::to_string(++c->session->next_statement);
    }
    cursor->peo = 0;
    cursor->rpc = 0;
    return do_parse(*c, *c->session);
  });
}

int obndrn(cda_def* cursor, int sqlvn, void* progv, int progvl, int ftype, int, int16_t* indp, const char*, int,
           int) {
  oci_cursor* c = oci_cursor_of(cursor);
  if (!c) return oci_set_rc(cursor, OCI_FC_OBNDRN, 1001);
  return oci_call(c->session, cursor, OCI_FC_OBNDRN, "obndrn", [&]() -> int {
    oci_bind* b = c->parsed ? bind_slot(*c, std::to_string(sqlvn)) : nullptr;
    if (!b) return 1036;
    if (!type_known(ftype) || !progv || progvl < 0) return 932;
    *b = oci_bind{true, static_cast<uint8_t*>(progv), progvl, ftype, indp};
    return 0;
  });
}

int obndra(cda_def* cursor, const char* sqlvar, int sqlvl, void* progv, int progvl, int ftype, int, int16_t* indp,
           uint16_t* alen, uint16_t* arcode, uint32_t maxsiz, uint32_t* cursiz, const char*, int, int) {
  oci_cursor* c = oci_cursor_of(cursor);
  if (!c) return oci_set_rc(cursor, OCI_FC_OBNDRA, 1001);
  return oci_call(c->session, cursor, OCI_FC_OBNDRA, "obndra", [&]() -> int {
    if (!sqlvar) return 1036;
    std::string name = sqlvl < 0 ? std::string(sqlvar) : std::string(sqlvar, std::size_t(sqlvl));
    oci_bind* b = c->parsed ? bind_slot(*c, name) : nullptr;
    if (!b) return 1036;
    if (!type_known(ftype) || !progv || progvl < 0) return 932;
    *b = oci_bind{true, static_cast<uint8_t*>(progv), progvl, ftype, indp, alen, arcode, maxsiz, cursiz};
    return 0;
  });
}

int odefin(cda_def* cursor, int pos, void* buf, int bufl, int ftype, int, int16_t* indp, const char*, int, int,
           uint16_t* rlen, uint16_t* rcode) {
  oci_cursor* c = oci_cursor_of(cursor);
  if (!c) return oci_set_rc(cursor, OCI_FC_ODEFIN, 1001);
  return oci_call(c->session, cursor, OCI_FC_ODEFIN, "odefin", [&]() -> int {
    // Before a parse there is nothing to define, so the answer is 1002. A statement with no result
    // columns has 0 fields, so every pos answers 1007.
    if (!c->parsed) return 1002;
    int n = c->described ? PQnfields(c->described.get()) : 0;
    if (pos < 1 || pos > n) return OCI_NOT_IN_SELECT_LIST;
    if (!type_known(ftype) || !buf || bufl < 0) return 932;
    // defines grows lazily, and columns never defined keep a default entry.
    if (c->defines.size() < std::size_t(n)) c->defines.resize(std::size_t(n));
    c->defines[std::size_t(pos - 1)] = oci_define{true, static_cast<uint8_t*>(buf), bufl, ftype, indp, rlen, rcode};
    return 0;
  });
}

}  // extern "C"
