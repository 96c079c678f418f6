// Execute and fetch: oexec, oexn (array rows, stopping at a failing row with the rows before it
// kept), ofetch and ofen into the defined buffers, and the outputs of a procedure call.
#include <algorithm>
#include <cstdlib>

#include "platform/oci/oci_cursor.h"
#include "platform/oci/oci_value.h"

namespace {

oci_query prepared_query(const oci_cursor& c) {
  oci_query q;
  q.kind = oci_query::how::prepared;
  q.name = c.statement;
  return q;
}

oci_query fetch_query(const std::string& portal, int rows) {
  oci_query q;
  q.sql = "FETCH FORWARD " + std::to_string(rows) + " FROM " + portal;
  return q;
}

// A query runs as a server-side cursor whose first block comes with the execute; a SELECT ... FOR
// UPDATE (a WITH HOLD cursor cannot lock) is read whole.
int run_query(oci_cursor& c, oci_session& s) {
  oci_query q = prepared_query(c);
  if (int rc = oci_bind_values(c, 0, q)) return rc;
  oci_portal_close(c);  // closed by the pipeline below, before the new one is declared
  if (c.sql.for_update) {
    oci_step st = oci_run_one(s, std::move(q), oci_guard::transaction);
    if (!oci_result_ok(st.results[0])) {
      int rc = oci_result_error(s, st.results[0], false);
      oci_recover(s, st);
      return rc;
    }
    c.rows = oci_take_result(s, st.results[0]);
    c.next_row = 0;
    c.portal_done = true;
    return 0;
  }
  const std::string portal = c.statement + "_" + std::to_string(c.executions + 1);
  std::vector<oci_query> qs(2);
  qs[0].sql = "DECLARE " + portal + " NO SCROLL CURSOR WITH HOLD FOR " + c.sql.text;
  qs[0].values = std::move(q.values);
  qs[0].nulls = std::move(q.nulls);
  qs[1] = fetch_query(portal, OCI_FETCH_BLOCK);
  const bool in_txn = s.in_txn;
  oci_step st = oci_run(s, std::move(qs), oci_guard::savepoint);
  for (PGresult* r : st.results) {
    if (oci_result_ok(r)) continue;
    int rc = oci_result_error(s, r, false);
    oci_recover(s, st);  // the cursor goes with the failed pipeline's (sub)transaction
    return rc;
  }
  ++c.executions;
  c.portal = portal;
  c.portal_in_txn = in_txn;
  c.rows = oci_take_result(s, st.results[1]);
  c.next_row = 0;
  c.portal_done = PQntuples(c.rows.get()) < OCI_FETCH_BLOCK;
  return 0;
}

// Rows [from, to) of the bound arrays; the rows before a failing one stay done.
int run_rows(oci_cursor& c, oci_session& s, int from, int to) {
  c.cda->rpc = 0;
  if (to <= from) return 0;
  int first_rc = 0;
  int end = to;
  std::vector<oci_query> rows;
  for (int i = from; i < to; ++i) {
    oci_query q = prepared_query(c);
    if (int rc = oci_bind_values(c, i, q)) {
      first_rc = rc;
      end = i;
      break;
    }
    rows.push_back(std::move(q));
  }
  // Each pass runs a prefix of the rows; a failure shrinks it to the rows before the failing one.
  // The first pass sends the rows themselves; a later one (after a failure only) binds its prefix
  // again rather than every pass copying the queries.
  bool first_pass = true;
  while (end > from) {
    std::vector<oci_query> qs;
    if (first_pass) {
      qs = std::move(rows);
      qs.resize(std::size_t(end - from));
      first_pass = false;
    } else {
      for (int i = from; i < end; ++i) {
        oci_query q = prepared_query(c);
        oci_bind_values(c, i, q);  // bound once already without a failure
        qs.push_back(std::move(q));
      }
    }
    oci_step st = oci_run(s, std::move(qs), oci_guard::transaction);
    int failed = -1;
    uint32_t affected = 0;
    for (std::size_t k = 0; k < st.results.size(); ++k) {
      if (!oci_result_ok(st.results[k])) {
        failed = int(k);
        break;
      }
      affected += uint32_t(std::strtoul(PQcmdTuples(st.results[k]), nullptr, 10));
    }
    if (failed < 0) {
      c.cda->rpc = affected;
      return first_rc;
    }
    int rc = oci_result_error(s, st.results[std::size_t(failed)], false);
    oci_recover(s, st);
    first_rc = rc;
    end = from + failed;
  }
  c.cda->rpc = 0;
  return first_rc;
}

int write_output(oci_bind& b, const PGresult* r, int col) {
  if (!b.set) return 0;
  bool null = PQgetisnull(r, 0, col);
  uint16_t len = 0;
  int rc = oci_value_from_text(PQgetvalue(r, 0, col), PQgetlength(r, 0, col), null, b.value, b.length, b.ftype,
                               b.indicator, &len);
  if (b.alen) b.alen[0] = len;
  if (b.arcode) b.arcode[0] = uint16_t(rc);
  if (b.cursiz) *b.cursiz = 1;
  return rc == OCI_NULL_VALUE || rc == OCI_TRUNCATED ? 0 : rc;
}

int run_call(oci_cursor& c, oci_session& s) {
  oci_query q = prepared_query(c);
  if (int rc = oci_bind_values(c, 0, q)) return rc;
  oci_step st = oci_run_one(s, std::move(q), oci_guard::transaction);
  PGresult* r = st.results[0];
  if (!oci_result_ok(r)) {
    int rc = oci_result_error(s, r, true);
    oci_recover(s, st);
    return rc;
  }
  c.cda->rpc = 1;
  if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) < 1) return 0;
  if (!c.call_procedure) return c.sql.call.result.empty() ? 0 : write_output(c.result_bind, r, 0);
  int col = 0;
  int rc = 0;
  for (std::size_t a = 0; a < c.sql.call.args.size() && a < c.arg_mode.size(); ++a) {
    if (c.arg_mode[a] != 'o' && c.arg_mode[a] != 'b') continue;
    if (col >= PQnfields(r)) break;
    std::vector<std::string> ph = oci_sql_placeholders(c.sql.call.args[a]);
    if (ph.size() == 1 && c.sql.call.args[a].size() == ph[0].size() + 1) {
      auto it = std::find(c.sql.names.begin(), c.sql.names.end(), ph[0]);
      if (it != c.sql.names.end()) {
        int w = write_output(c.binds[std::size_t(it - c.sql.names.begin())], r, col);
        if (!rc) rc = w;
      }
    }
    ++col;
  }
  return rc;
}

int execute(oci_cursor& c, oci_session& s, int iters, int rowoff) {
  if (!c.parsed) return 1003;
  switch (c.sql.kind) {
    case oci_sql_kind::ddl:
      c.cda->rpc = 0;
      return 0;
    case oci_sql_kind::commit:
    case oci_sql_kind::rollback:
      return oci_end_transaction(s, c.sql.kind == oci_sql_kind::commit ? "COMMIT" : "ROLLBACK");
    case oci_sql_kind::query:
      c.cda->rpc = 0;
      return run_query(c, s);
    case oci_sql_kind::block:
      return run_call(c, s);
    default:
      return run_rows(c, s, rowoff, iters);
  }
}

// Copies row `row` of r into place k of the defines; the row's worst code (a hard one first).
int copy_row(oci_cursor& c, const PGresult* r, int row, int k, int* soft) {
  int hard = 0;
  for (std::size_t j = 0; j < c.defines.size(); ++j) {
    oci_define& d = c.defines[j];
    if (!d.set) continue;
    int col = int(j);
    std::size_t off = std::size_t(k);
    uint16_t len = 0;
    int code = oci_value_from_text(PQgetvalue(r, row, col), PQgetlength(r, row, col), PQgetisnull(r, row, col),
                                   d.buf + off * std::size_t(d.bufl), d.bufl, d.ftype,
                                   d.indicator ? d.indicator + off : nullptr, &len);
    if (d.rlen) d.rlen[off] = len;
    if (d.rcode) d.rcode[off] = uint16_t(code);
    if (code == OCI_NULL_VALUE || code == OCI_TRUNCATED) {
      if (!*soft) *soft = code;
    } else if (code && !hard) {
      hard = code;
    }
  }
  return hard;
}

// Up to nrows rows into the defines: the rest of the block in hand, then, when that is short and
// the server-side cursor has more, the next block, read before anything changes (a non-blocking
// call that answers -3123 runs again from its start).
int fetch(oci_cursor& c, oci_session& s, int nrows) {
  if (!c.rows) return 1002;
  const int left = PQntuples(c.rows.get()) - c.next_row;
  pg_res more;
  int asked = 0;
  if (left < nrows && !c.portal_done) {
    if (c.portal.empty()) return 1002;  // its transaction was rolled back
    asked = std::max(nrows - left, int(OCI_FETCH_BLOCK));
    oci_step st = oci_run_one(s, fetch_query(c.portal, asked), oci_guard::savepoint);
    if (!oci_result_ok(st.results[0])) {
      int rc = oci_result_error(s, st.results[0], false);
      oci_recover(s, st);
      return rc;
    }
    more = oci_take_result(s, st.results[0]);
  }
  int soft = 0;
  int k = 0;
  for (; k < nrows && c.next_row < PQntuples(c.rows.get()); ++k, ++c.next_row) {
    if (int hard = copy_row(c, c.rows.get(), c.next_row, k, &soft)) {
      c.cda->rpc += uint32_t(k);
      ++c.next_row;
      return hard;
    }
  }
  if (more) {
    // The block in hand is used up: the new one takes its place.
    c.rows = std::move(more);
    c.next_row = 0;
    c.portal_done = PQntuples(c.rows.get()) < asked;
    for (; k < nrows && c.next_row < PQntuples(c.rows.get()); ++k, ++c.next_row) {
      if (int hard = copy_row(c, c.rows.get(), c.next_row, k, &soft)) {
        c.cda->rpc += uint32_t(k);
        ++c.next_row;
        return hard;
      }
    }
  }
  c.cda->rpc += uint32_t(k);
  if (k < nrows) return OCI_NO_DATA;
  return soft;
}

}  // namespace

extern "C" {

int oexec(cda_def* cursor) {
  oci_cursor* c = oci_cursor_of(cursor);
  if (!c) return oci_set_rc(cursor, OCI_FC_OEXEC, 1001);
  return oci_call(c->session, cursor, OCI_FC_OEXEC, "oexec", [&]() -> int { return execute(*c, *c->session, 1, 0); });
}

int oexn(cda_def* cursor, int iters, int rowoff) {
  oci_cursor* c = oci_cursor_of(cursor);
  if (!c) return oci_set_rc(cursor, OCI_FC_OEXN, 1001);
  return oci_call(c->session, cursor, OCI_FC_OEXN, "oexn", [&]() -> int {
    if (iters < 0 || rowoff < 0) return 1002;
    return execute(*c, *c->session, iters, rowoff);
  });
}

int ofetch(cda_def* cursor) {
  oci_cursor* c = oci_cursor_of(cursor);
  if (!c) return oci_set_rc(cursor, OCI_FC_OFETCH, 1001);
  return oci_call(c->session, cursor, OCI_FC_OFETCH, "ofetch", [&]() -> int { return fetch(*c, *c->session, 1); });
}

int ofen(cda_def* cursor, int nrows) {
  oci_cursor* c = oci_cursor_of(cursor);
  if (!c) return oci_set_rc(cursor, OCI_FC_OFEN, 1001);
  return oci_call(c->session, cursor, OCI_FC_OFEN, "ofen", [&]() -> int { return fetch(*c, *c->session, nrows < 1 ? 1 : nrows); });
}

int ocan(cda_def* cursor) {
  oci_cursor* c = oci_cursor_of(cursor);
  if (!c) return oci_set_rc(cursor, OCI_FC_OCAN, 1001);
  oci_portal_close(*c);  // closed by the session's next pipeline
  c->rows.reset();
  c->next_row = 0;
  c->portal_done = false;
  return oci_set_rc(cursor, OCI_FC_OCAN, 0);
}

}  // extern "C"
