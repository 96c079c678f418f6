// The pipeline runner, the call frame's helpers, handle checks and injected faults (see
// oci_session.h).
#include "platform/oci/oci_session.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/oci/oci_cursor.h"
#include "platform/oci/oci_error.h"

namespace {

// Guards the registry of live handles; every insert, erase and lookup below takes it.
std::mutex registry_mutex;
// Addresses of registered sessions and cursors in one set, created on first use as a
// function-local static; lookups compare addresses only.
std::unordered_set<const void*>& registry() {
  static std::unordered_set<const void*> live;
  return live;
}

// Injected would-block faults: once `after` matching calls have passed, the next `count` matching
// calls report would-block; an empty `call` matches every call name. env_read makes the
// environment variable be read at most once, and not at all once faults were set by hand.
struct fault_state {
  std::mutex m;
  bool env_read = false;
  std::string call;
  int after = 0;
  int count = 0;
};
fault_state& faults() {
  static fault_state f;
  return f;
}

// Negative after or count become zero, and a null call becomes the empty name that matches every
// call.
void set_fault(fault_state& f, const char* call, int after, int count) {
  f.call = call ? call : "";
  f.after = after < 0 ? 0 : after;
  f.count = count < 0 ? 0 : count;
}

// "[CALL:][AFTER:]COUNT"
void read_fault_env(fault_state& f) {
  // Set before parsing, so an absent or empty variable is not looked up again.
  f.env_read = true;
  const char* v = std::getenv("VQ_OCI_WOULD_BLOCK");
  if (!v || !*v) return;
  std::vector<std::string> parts;
  std::string cur;
  for (const char* p = v; *p; ++p) {
    if (*p == ':') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  parts.push_back(cur);
  std::string call;
  // A first part that does not start with a digit is the call name: "oexec:2:1" gives call oexec,
  // after 2, count 1, while "3" gives count 3 for every call.
  if (!parts.empty() && !parts[0].empty() && !std::isdigit(static_cast<unsigned char>(parts[0][0]))) {
    call = parts[0];
    parts.erase(parts.begin());
  }
  int after = 0, count = 0;
  // Three or more numbers leave after and count at zero, which switches faults off.
  if (parts.size() == 1) count = std::atoi(parts[0].c_str());
  else if (parts.size() == 2) after = std::atoi(parts[0].c_str()), count = std::atoi(parts[1].c_str());
  set_fault(f, call.c_str(), after, count);
}

// The query's values as libpq takes them (null for a NULL).
std::vector<const char*> value_pointers(const oci_query& q) {
  std::vector<const char*> vals;
  for (std::size_t i = 0; i < q.values.size(); ++i)
    vals.push_back(i < q.nulls.size() && q.nulls[i] ? nullptr : q.values[i].c_str());
  return vals;
}

// Queues one query on the pipeline without waiting for it; parameters go as text with no types
// given, so the server infers them. A send that libpq refuses counts as a lost connection.
void send(oci_session& s, const oci_query& q, const std::vector<const char*>& vals) {
  int n = int(vals.size());
  int ok = 0;
  switch (q.kind) {
    case oci_query::how::text:
      ok = PQsendQueryParams(s.conn, q.sql.c_str(), n, nullptr, n ? vals.data() : nullptr, nullptr, nullptr, 0);
      break;
    case oci_query::how::prepare:
      ok = PQsendPrepare(s.conn, q.name.c_str(), q.sql.c_str(), 0, nullptr);
      break;
    case oci_query::how::describe:
      ok = PQsendDescribePrepared(s.conn, q.name.c_str());
      break;
    case oci_query::how::prepared:
      ok = PQsendQueryPrepared(s.conn, q.name.c_str(), n, n ? vals.data() : nullptr, nullptr, nullptr, 0);
      break;
  }
  if (!ok) throw oci_lost{};
}

oci_query text_query(const char* sql) {
  oci_query q;
  q.sql = sql;
  return q;
}

// Reads what has come of the pipeline in flight; true when its sync arrived.
// A broken call waits for the server's answer until its deadline; past it the connection counts as
// lost, so that nothing of the call can be committed afterwards.
void await_broken(oci_session& s) {
  // Loops until libpq holds a complete result, polling the socket for at most the time left before
  // the deadline; EINTR just goes round again. A deadline that has passed, or a socket failure,
  // counts as a lost connection.
  const oci_replay& r = s.replay;
  while (PQisBusy(s.conn)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(r.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw oci_lost{};
    pollfd p{PQsocket(s.conn), POLLIN, 0};
    if (poll(&p, 1, int(left.count())) < 0 && errno != EINTR) throw oci_lost{};
    if (!PQconsumeInput(s.conn)) throw oci_lost{};
  }
}

// Reads the in-flight pipeline's results into r.partial, one slot per query, and moves r.query on
// at each query's end marker. Returns false when a non-blocking connection has nothing more yet,
// and true at the pipeline's sync. Only the first result of each query is kept; the rest are
// freed.
bool collect(oci_session& s) {
  oci_replay& r = s.replay;
  for (;;) {
    if (r.flushing) {
      // A blocking flush sends everything; a non-blocking one what the socket takes now.
      int f = PQflush(s.conn);
      if (f < 0) throw oci_lost{};
      // Data is still unsent: the caller reports would-block, and the next run resumes the flush
      // here.
      if (f > 0) return false;
      r.flushing = false;
    }
    if (s.nonblocking) {
      if (!PQconsumeInput(s.conn)) throw oci_lost{};
      if (PQisBusy(s.conn)) return false;
    } else if (r.broken) {
      await_broken(s);
    }
    PGresult* res = PQgetResult(s.conn);
    if (!res) {
      // The end of one query's results; past the last query only the sync may come, so a further
      // end means the server went away without a word.
      if (PQstatus(s.conn) == CONNECTION_BAD || r.query >= r.partial.size()) throw oci_lost{};
      ++r.query;
      continue;
    }
    ExecStatusType st = PQresultStatus(res);
    if (st == PGRES_PIPELINE_SYNC) {
      PQclear(res);
      return true;
    }
    // An error on a dead connection is the loss itself and not a query failure to keep.
    if (st == PGRES_FATAL_ERROR && PQstatus(s.conn) == CONNECTION_BAD) {
      PQclear(res);
      throw oci_lost{};
    }
    if (r.query < r.partial.size() && !r.partial[r.query]) r.partial[r.query].reset(res);
    else PQclear(res);
  }
}

}  // namespace

// Writes the code into both return-code fields (cut to 16 bits) and the function code into the
// area; a null area just passes the code through.
int oci_set_rc(cda_def* area, int fc, int rc) {
  if (area) {
    area->rc = int16_t(rc);
    area->v2_rc = int16_t(rc);
    area->fc = uint8_t(fc);
  }
  return rc;
}

// Decides, under the fault mutex, whether this call is answered with would-block; the first check
// reads the environment variable. For example, with after 1, count 2 and an empty call name, the
// first call only lowers after to 0 and returns false, the next two calls return true, and every
// later call returns false.
bool oci_fault_hit(const char* name) {
  fault_state& f = faults();
  std::lock_guard<std::mutex> lock(f.m);
  if (!f.env_read) read_fault_env(f);
  if (f.count <= 0) return false;
  if (!f.call.empty() && f.call != name) return false;
  if (f.after > 0) {
    --f.after;
    return false;
  }
  --f.count;
  return true;
}

// Setting env_read keeps the first fault check from replacing these settings with the
// environment's.
extern "C" void oci_fault_would_block(const char* call, int after, int count) {
  fault_state& f = faults();
  std::lock_guard<std::mutex> lock(f.m);
  f.env_read = true;
  set_fault(f, call, after, count);
}

void oci_register(const void* p) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  registry().insert(p);
}

void oci_unregister(const void* p) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  registry().erase(p);
}

// Casts the data area's handle to a session only when its address is registered; an unregistered
// handle gives null.
oci_session* oci_session_of(const lda_def* lda) {
  if (!lda || !lda->handle) return nullptr;
  std::lock_guard<std::mutex> lock(registry_mutex);
  return registry().count(lda->handle) ? static_cast<oci_session*>(lda->handle) : nullptr;
}

// The registry holds sessions and cursors together, so this only checks that the address is live.
oci_cursor* oci_cursor_of(const cda_def* cda) {
  if (!cda || !cda->handle) return nullptr;
  std::lock_guard<std::mutex> lock(registry_mutex);
  return registry().count(cda->handle) ? static_cast<oci_cursor*>(cda->handle) : nullptr;
}

// The same data area and function code as the unfinished call mean a rerun: the index restarts so
// that its finished pipelines return their kept results. Any other call first ends the previous
// call's replay, waiting out its pipeline.
void oci_replay_begin(oci_session& s, const void* key, int fc) {
  if (s.replay.key == key && s.replay.fc == fc) {
    s.replay.index = 0;  // the same call again: replay what it finished
    s.replay.resumed = true;
    return;
  }
  oci_replay_end(s);
  s.replay.key = key;
  s.replay.fc = fc;
}

// Returns false when nothing is in flight or the connection is gone. A cancel request that fails
// is ignored; in either case the next run waits for the server's answer for at most
// OCI_BREAK_WAIT_SECONDS from now.
bool oci_break(oci_session& s) {
  oci_replay& r = s.replay;
  if (!r.in_flight || s.lost || !s.conn) return false;
  if (PGcancel* c = PQgetCancel(s.conn)) {
    char err[256] = {};
    PQcancel(c, err, sizeof err);  // a cancel that does not arrive leaves the call to finish
    PQfreeCancel(c);
  }
  r.broken = true;
  r.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(OCI_BREAK_WAIT_SECONDS);
  return true;
}

// Switches to blocking mode only for a rerun of a broken call on a non-blocking, still-connected
// login; was_nonblocking tells the destructor to switch back.
oci_waiting::oci_waiting(oci_session& session) : s(session) {
  if (!s.replay.broken || !s.nonblocking || s.lost || !s.conn) return;
  was_nonblocking = true;
  s.nonblocking = false;
  PQsetnonblocking(s.conn, 0);
}

// The session flag is restored even after a loss, but libpq is touched only while still connected.
oci_waiting::~oci_waiting() {
  if (!was_nonblocking) return;
  s.nonblocking = true;
  if (!s.lost && s.conn) PQsetnonblocking(s.conn, 1);
}

// Drops all replay state of the ended call. A pipeline still in flight is first drained in
// blocking mode so that the connection is free for the next pipeline, and the login's mode is
// restored afterwards.
void oci_replay_end(oci_session& s) {
  oci_replay& r = s.replay;
  if (r.in_flight && !s.lost && s.conn) {
    // Another call came while a pipeline was unanswered: wait it out and drop its results.
    bool nb = s.nonblocking;
    s.nonblocking = false;
    PQsetnonblocking(s.conn, 0);
    try {
      collect(s);
      // Its transaction bookkeeping still holds: a BEGIN it sent counts, and a failure inside a
      // transaction is rolled back as the abandoned call would have done.
      bool failed = false;
      // Any present result that is not ok marks the pipeline as failed; slots the server never
      // answered do not count.
      for (const pg_res& p : r.partial) failed = failed || (p && !oci_result_ok(p.get()));
      if (r.began && oci_result_ok(r.partial[r.begin_at].get())) s.in_txn = true;
      r.in_flight = false;
      // Clearing finished and index makes the rollback a new pipeline sent to the server rather
      // than a replay of a kept one.
      if (failed && s.in_txn) {
        oci_step st;
        st.savepoint = r.savepoint;
        r.finished.clear();
        r.index = 0;
        oci_recover(s, st);
      }
    } catch (const oci_lost&) {
      // A loss while draining is recorded on the session rather than thrown, because this runs
      // between calls.
      oci_mark_lost(s);
    }
    s.nonblocking = nb;
    if (!s.lost) PQsetnonblocking(s.conn, nb ? 1 : 0);
  }
  r = oci_replay{};
}

// After a loss no server state survives: the transaction, the pending closes and each cursor's
// portal are forgotten, and libpq's last error becomes the call's text.
void oci_mark_lost(oci_session& s) {
  s.lost = true;
  s.in_txn = false;
  s.to_close.clear();
  for (oci_cursor* c : s.cursors) {
    c->portal.clear();
    c->portal_in_txn = false;
  }
  s.call_text = s.conn ? PQerrorMessage(s.conn) : "";
  s.replay.in_flight = false;
}

// Runs the caller's queries as one pipeline, or on a rerun returns the kept results of the
// pipeline at the same position. The pipeline holds pending DEALLOCATEs and CLOSEs, then a BEGIN
// or SAVEPOINT as the guard asks, then the caller's queries, then a RELEASE after a savepoint;
// only the caller's results are returned. Throws oci_would_block while a non-blocking answer is
// incomplete.
oci_step oci_run(oci_session& s, std::vector<oci_query> queries, oci_guard guard) {
  oci_replay& r = s.replay;
  oci_step step;
  // This pipeline finished in an earlier run of the call, so its kept results come back without
  // touching the server.
  if (r.index < r.finished.size()) {
    oci_replay::done& d = r.finished[r.index++];
    for (pg_res& p : d.results) step.results.push_back(p.get());
    step.savepoint = d.savepoint;
    step.began = d.began;
    return step;
  }
  if (!r.in_flight) {
    // Everything the pipeline and its answer need is made before its first query goes: memory
    // refused on the way (std::bad_alloc) leaves nothing sent and the session as it was.
    std::vector<oci_query> all;
    for (const std::string& name : s.to_deallocate) all.push_back(text_query(("DEALLOCATE " + name).c_str()));
    for (const std::string& name : s.to_close) all.push_back(text_query(("CLOSE " + name).c_str()));
    // With guard transaction and no transaction open, began is true and savepoint false; with one
    // open, began is false and savepoint true. Guard plain gives neither.
    const bool began = guard == oci_guard::transaction && !s.in_txn;
    const bool savepoint = guard != oci_guard::plain && s.in_txn;
    const std::size_t begin_at = all.size();
    if (began) all.push_back(text_query("BEGIN"));
    if (savepoint) all.push_back(text_query("SAVEPOINT vq_oci"));
    // extra counts the runner's leading queries: one CLOSE plus a SAVEPOINT gives 2, so the
    // caller's first result is partial[2].
    const std::size_t extra = all.size();
    for (oci_query& q : queries) all.push_back(std::move(q));
    if (savepoint) all.push_back(text_query("RELEASE SAVEPOINT vq_oci"));
    std::vector<std::vector<const char*>> values;
    values.reserve(all.size());
    for (const oci_query& q : all) values.push_back(value_pointers(q));
    // The session changes only after every allocation above; from here on the pending
    // deallocations and closes count as sent.
    r.partial.clear();
    r.partial.resize(all.size());
    s.to_deallocate.clear();
    s.to_close.clear();
    r.began = began;
    r.savepoint = savepoint;
    r.begin_at = begin_at;
    r.extra = extra;
    for (std::size_t i = 0; i < all.size(); ++i) send(s, all[i], values[i]);
    if (!PQpipelineSync(s.conn)) throw oci_lost{};
    r.query = 0;
    r.in_flight = true;
    r.flushing = true;
    // Blocking mode flushes everything now; non-blocking mode leaves flushing set, and collect
    // sends the rest as the socket takes it.
    if (!s.nonblocking) {
      if (PQflush(s.conn) != 0) throw oci_lost{};
      r.flushing = false;
    }
  }
  // The answer's room is taken while the pipeline can still be waited out and dropped, so that an
  // answer once collected is kept.
  step.results.reserve(r.partial.size());
  r.finished.reserve(r.finished.size() + 1);
  // in_flight stays set and r.index equals finished's size, so the call's next run reaches this
  // point again and keeps reading the same pipeline.
  if (!collect(s)) throw oci_would_block{};
  r.in_flight = false;
  // A successful BEGIN opens the transaction even when later queries failed; undoing those is
  // oci_recover's work.
  if (r.began && oci_result_ok(r.partial[r.begin_at].get())) s.in_txn = true;
  oci_replay::done d;
  d.savepoint = r.savepoint;
  d.began = r.began;
  d.results = std::move(r.partial);
  // Removing the trailing RELEASE and the leading runner queries leaves exactly one result per
  // caller query, in order.
  if (r.savepoint) d.results.pop_back();
  d.results.erase(d.results.begin(), d.results.begin() + std::ptrdiff_t(r.extra));
  r.partial.clear();
  r.finished.push_back(std::move(d));
  r.index = r.finished.size();
  oci_replay::done& kept = r.finished.back();
  // The returned pointers stay owned by r.finished until the call's replay ends or oci_take_result
  // moves one out.
  for (pg_res& p : kept.results) step.results.push_back(p.get());
  step.savepoint = kept.savepoint;
  step.began = kept.began;
  return step;
}

oci_step oci_run_one(oci_session& s, oci_query q, oci_guard guard) {
  std::vector<oci_query> qs;
  qs.push_back(std::move(q));
  return oci_run(s, std::move(qs), guard);
}

// The transaction counts as ended whatever the result, and portals survive only a successful
// statement that is exactly "COMMIT".
int oci_end_transaction(oci_session& s, const char* sql) {
  if (!s.in_txn) return 0;
  oci_query q;
  q.sql = sql;
  oci_step st = oci_run_one(s, std::move(q), oci_guard::plain);
  s.in_txn = false;
  const bool ok = oci_result_ok(st.results[0]);
  oci_transaction_ended(s, ok && std::strcmp(sql, "COMMIT") == 0);
  return ok ? 0 : oci_result_error(s, st.results[0], false);
}

void oci_transaction_ended(oci_session& s, bool committed) {
  for (oci_cursor* c : s.cursors) {
    if (c->portal.empty() || !c->portal_in_txn) continue;
    c->portal_in_txn = false;
    if (!committed) c->portal.clear();  // the server dropped it with the transaction
  }
}

// Splits at the last dot: "a.b.c" gives owner "a.b" and name "c". With no dot the owner is empty,
// and the query then takes functions visible on the search path; both names are compared in lower
// case.
std::string oci_proc_match(const std::string& full, oci_query& q) {
  std::string name = full, owner;
  if (std::size_t dot = full.rfind('.'); dot != std::string::npos) {
    owner = full.substr(0, dot);
    name = full.substr(dot + 1);
  }
  q.values = {name, owner};
  q.nulls = {0, 0};
  return " from pg_proc p join pg_namespace n on n.oid = p.pronamespace where p.proname = lower($1) and "
         "(case when $2 = '' then pg_function_is_visible(p.oid) else n.nspname = lower($2) end)";
}

// A result from a kept pipeline is moved out, leaving null in its slot; any other result is copied
// with its attributes and rows, so the caller always owns what it receives.
pg_res oci_take_result(oci_session& s, PGresult* r) {
  for (oci_replay::done& d : s.replay.finished)
    for (pg_res& p : d.results)
      if (p.get() == r) return pg_res(p.release());
  return pg_res(PQcopyResult(r, PG_COPYRES_ATTRS | PG_COPYRES_TUPLES));
}

// A step run inside a savepoint is undone to that savepoint and keeps the outer transaction;
// otherwise any open transaction is rolled back whole and its cursors lose their portals. With
// neither, nothing is sent.
void oci_recover(oci_session& s, const oci_step& step) {
  if (step.savepoint) {
    std::vector<oci_query> q;
    q.push_back(text_query("ROLLBACK TO SAVEPOINT vq_oci"));
    q.push_back(text_query("RELEASE SAVEPOINT vq_oci"));
    oci_run(s, std::move(q), oci_guard::plain);
  } else if (s.in_txn) {
    // The failed pipeline began the transaction (or none was open): nothing of it is to keep.
    std::vector<oci_query> q;
    q.push_back(text_query("ROLLBACK"));
    oci_run(s, std::move(q), oci_guard::plain);
    s.in_txn = false;
    oci_transaction_ended(s, false);
  }
}

// Only command-ok and tuples-ok are success; a null result, one the server never answered, fails.
bool oci_result_ok(const PGresult* r) {
  if (!r) return false;
  ExecStatusType st = PQresultStatus(r);
  return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

// A missing result, or one skipped after an earlier failure in the pipeline, maps to OCI_INTERNAL
// and leaves call_text as it was; any other result records the server's primary message and maps
// its SQLSTATE.
int oci_result_error(oci_session& s, const PGresult* r, bool block) {
  if (!r || PQresultStatus(r) == PGRES_PIPELINE_ABORTED) return OCI_INTERNAL;
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  const char* msg = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  s.call_text = msg ? msg : "";
  return oci_error_from_sqlstate(state ? state : "", block);
}

// The data area's layout is fixed at OCI_CDA_SIZE bytes, so a field change that alters its size
// fails the build.
static_assert(sizeof(cda_def) == OCI_CDA_SIZE, "the cursor data area is 64 bytes");
