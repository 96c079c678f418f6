// The core's sessions and statements: a session record per client session (HSOPEN), a statement
// handle per prepared statement (HSPREP), a shared statement per back-end cursor (PREPSQL), and
// the references that tie them together (HSPREPS, HSOPENS). Identical parameterised statements on
// one connection share one cursor; sessions named "WRITER" on one database share one connection
// (only with the same login); idle cursors and connections are closed on the minute tick and
// brought back on the next request. The records are core/sessions/session_records.h.
#pragma once

#include <cstdint>

#include "core/backend/backend.h"
#include "core/sessions/session_records.h"
#include "core/sessions/transactions.h"

// --- Process-wide lists (newest first) -------------------------------------------------------
HSOPEN* session_list();
SVSESS* connection_list();

// --- Sessions --------------------------------------------------------------------------------
struct session_request {
  const char* user;
  const char* password;
  const char* alias_name;
  const char* client_name;
  const char* session_name;
  uint32_t client_mailbox;
  uint32_t hist_mailbox;
  int16_t client_task;
};
// A new session record (not yet listed) with its alias's count raised; names longer than their
// fields are cut. nullptr when out of memory.
HSOPEN* session_new(const session_request& request, DBALIAS* alias);
// Puts a new session at the front of the session list.
void session_list_add(HSOPEN* session);
HSOPEN* session_find(int16_t client_task, const char* alias_name, const char* session_name);
// The listed sessions of a client task.
int sessions_of_client(int16_t client_task);
// A listed WRITER session with a connection on the same database and the same login.
HSOPEN* session_find_writer(const HSOPEN* session);
HSOPEN* session_find_duplicate(const HSOPEN* session);
// Gives the session a connection: the one of a WRITER session found, else sv_open(params) with
// "SVSESS" in its tag, the non-batch flag and the connection listed. 0, or -1 with sv_last_error
// left by sv_open (or HSMEMORY's -1100 path: 4 when the reference cannot be made).
int session_connect(HSOPEN* session, const connect_params& params, uint32_t non_batch);
// Closes the session with its statements: mode 1 frees it, 3 and 4 leave it in that state
// without a connection. No replies.
void session_close(HSOPEN* session, int mode);
// Closes and frees the session without a reply (duplicates, shutdown).
void session_destroy(HSOPEN* session);
void session_free(HSOPEN* session);
void session_detach_connection(SVSESS* connection, HSOPEN* session);
// A commit that no client asked for (a disable's, a table definition's): a failure is logged and
// loses the rows open in the connection's transaction (core/sessions/transactions.h). 0 or -1.
int session_commit_unasked(SVSESS* connection);
// Commit, then every statement and the session closed with mode 3. A commit that fails loses the
// rows still open in the session's transaction (core/sessions/transactions.h).
void session_disable(HSOPEN* session);
// State 5 for the session and its statements; with earlier_failure 0 the connection is opened
// again at once and its result returned, else earlier_failure.
int session_reenable(HSOPEN* session, int earlier_failure);
// Takes the connection out of the list and closes it (with the cursors still on it).
void connection_close(SVSESS* connection);
void session_idle_sweep();

// Statement handles and the shared statement cache: core/sessions/statements.h.

// Closes and frees every session, its statements and connections, without replies (shutdown).
void sessions_close_all();
