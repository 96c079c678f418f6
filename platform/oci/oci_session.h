// The layer's state behind the data areas: a login's libpq connection with its transaction, and
// the pipeline runner every call sends its queries through. Internal to platform/oci.
//
// Every call sends its queries as one libpq pipeline (one round trip). In a non-blocking login a
// pipeline that the server has not answered yet makes the call answer -3123; when the program calls
// again, the call runs again from its start and the pipelines it already finished are replayed from
// their kept results, so a call's code stays written as if it waited.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/oci/oci.h"
#include "platform/oci/oci_sql.h"

struct pg_result_free {
  void operator()(PGresult* r) const { PQclear(r); }
};
using pg_res = std::unique_ptr<PGresult, pg_result_free>;

// One query of a pipeline.
struct oci_query {
  enum class how { text, prepare, describe, prepared };
  how kind = how::text;
  std::string sql;   // text, prepare
  std::string name;  // prepare, describe, prepared
  std::vector<std::string> values;
  std::vector<char> nulls;
};

// How a pipeline stands to the transaction.
enum class oci_guard {
  plain,        // as it is
  savepoint,    // inside a savepoint when a transaction is open, so a failure leaves it intact
  transaction,  // begins a transaction when none is open, else inside a savepoint
};

struct oci_step {
  std::vector<PGresult*> results;  // one per query given (NULL for a query the server never answered)
  bool savepoint = false;          // the queries ran inside the savepoint
  bool began = false;              // the pipeline began the transaction
};

struct oci_cursor;

struct oci_replay {
  const void* key = nullptr;  // the call's data area and function code
  int fc = 0;
  std::size_t index = 0;      // pipelines passed in this run of the call
  bool resumed = false;       // this run continues a call that answered -3123
  struct done {
    std::vector<pg_res> results;
    bool savepoint = false, began = false;
  };
  std::vector<done> finished;
  bool in_flight = false;     // the current pipeline is sent and not yet all answered
  bool broken = false;        // obreak asked the server to cancel it: its next run waits for it
  std::chrono::steady_clock::time_point deadline;  // of that wait
  bool flushing = false;
  std::size_t query = 0;      // next query whose results are read
  std::vector<pg_res> partial;
  std::size_t extra = 0;      // queries the runner put before the caller's (deallocations, BEGIN, SAVEPOINT)
  std::size_t begin_at = 0;   // the BEGIN's place among them
  bool savepoint = false, began = false;
};

struct oci_session {
  PGconn* conn = nullptr;
  lda_def* lda = nullptr;
  bool nonblocking = false;
  bool connecting = false;
  bool lost = false;
  bool failed_login = false;    // only what a failed olog left for oerhms
  bool in_txn = false;
  std::string login_key;        // what identifies a pending non-blocking login (no password)
  int last_error = 0;
  std::string server_text;      // the server's words for last_error
  std::string call_text;        // the server's words for the running call's failure
  oci_replay replay;
  std::vector<std::string> to_deallocate;
  std::vector<std::string> to_close;  // server-side cursors, closed with the next pipeline
  unsigned next_statement = 0;
  std::vector<oci_cursor*> cursors;
};

// Thrown inside a call; the call frame turns them into -3123 and 3113.
struct oci_would_block {};
struct oci_lost {};

// Runs the queries as one pipeline and returns their results (kept until the call ends).
oci_step oci_run(oci_session& s, std::vector<oci_query> queries, oci_guard guard);

// COMMIT or ROLLBACK of the open transaction (nothing when none is open); 0 or the error.
int oci_end_transaction(oci_session& s, const char* sql);

// A pipeline of one query.
oci_step oci_run_one(oci_session& s, oci_query q, oci_guard guard);

// The procedures and functions named "name" or "owner.name": the FROM and WHERE text over pg_proc p
// and pg_namespace n, with the name and owner as parameters $1 and $2 of q.
std::string oci_proc_match(const std::string& full, oci_query& q);

// Takes a result of a finished pipeline out of the replay (for the cursor to keep).
pg_res oci_take_result(oci_session& s, PGresult* r);

// After a failed step: rolls back to its savepoint, or the transaction it began.
void oci_recover(oci_session& s, const oci_step& step);

// The open transaction ended (committed, or rolled back): the server-side cursors declared in it
// stay open when it committed and are gone when it rolled back.
void oci_transaction_ended(oci_session& s, bool committed);

// The Oracle number of a failed result (also records the server's text on the session).
int oci_result_error(oci_session& s, const PGresult* r, bool block);

bool oci_result_ok(const PGresult* r);

// Runs body as OCI call `fc` (name for fault injection) on data area `area` of session s:
// fault injection, the lost-connection rule, the replay of a non-blocking call, and the return
// code written into the data area. body returns the call's code.
template <class F>
int oci_call(oci_session* s, cda_def* area, int fc, const char* name, F&& body);

// Whether the injected faults answer this call with -3123.
bool oci_fault_hit(const char* name);

// The live sessions and cursors (handles in data areas are checked against them).
oci_session* oci_session_of(const lda_def* lda);
oci_cursor* oci_cursor_of(const cda_def* cda);
void oci_register(const void* p);
void oci_unregister(const void* p);

// Sets rc (and v2_rc, fc) of a data area.
int oci_set_rc(cda_def* area, int fc, int rc);

// obreak: asks the server to cancel the pipeline in flight; the call's next run waits for it.
// False when none was in flight.
bool oci_break(oci_session& s);

// Frees the replay state of the session's call that ended, waiting out a pipeline still in flight.
void oci_replay_end(oci_session& s);
void oci_replay_begin(oci_session& s, const void* key, int fc);
void oci_mark_lost(oci_session& s);

// While a broken call runs again, the session waits for the server's answers (for the cancelled
// pipeline at most OCI_BREAK_WAIT_SECONDS), whatever the login's mode.
struct oci_waiting {
  explicit oci_waiting(oci_session& s);
  ~oci_waiting();
  oci_session& s;
  bool was_nonblocking = false;
};

template <class F>
int oci_call(oci_session* s, cda_def* area, int fc, const char* name, F&& body) {
  if (oci_fault_hit(name)) return oci_set_rc(area, fc, OCI_WOULD_BLOCK);
  if (!s) return oci_set_rc(area, fc, 1012);
  if (s->lost) return oci_set_rc(area, fc, OCI_NOT_CONNECTED);
  oci_replay_begin(*s, area, fc);
  s->call_text.clear();
  int rc = 0;
  oci_waiting wait(*s);
  try {
    rc = body();
  } catch (const oci_would_block&) {
    return oci_set_rc(area, fc, OCI_WOULD_BLOCK);
  } catch (const oci_lost&) {
    oci_mark_lost(*s);
    rc = OCI_LOST_CONNECTION;
  } catch (const std::bad_alloc&) {
    rc = OCI_NO_MEMORY;
  }
  oci_replay_end(*s);
  if (rc != 0 && rc != OCI_NO_DATA) {
    s->last_error = rc;
    s->server_text = s->call_text;
  }
  return oci_set_rc(area, fc, rc);
}
