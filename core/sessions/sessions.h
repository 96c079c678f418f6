// The core's sessions and statements: a session record per client session (HSOPEN), a statement
// handle per prepared statement (HSPREP), a shared statement per back-end cursor (PREPSQL), and
// the references that tie them together (HSPREPS, HSOPENS). Identical parameterised statements on
// one connection share one cursor; sessions named "WRITER" on one database share one connection
// (only with the same login); idle cursors and connections are closed on the minute tick and
// brought back on the next request.
//
// Every record is a zeroed heap block that starts with an 8-byte type tag; the first tag byte is
// cleared when the record is freed, and its client handle (if any) is released through the
// handle-release hook, so that a stale handle is always refused.
#pragma once

#include <cstdint>

#include "core/backend/backend.h"
#include "core/sessions/transactions.h"

struct DBALIAS;  // the alias record; the alias module defines it
struct HSPREP;
struct HSPREPS;
struct PREPSQL;

inline constexpr char HSOPEN_TAG[] = "HSOPEN";
inline constexpr char HSPREP_TAG[] = "HSPREP";
inline constexpr char PREPSQL_TAG[] = "PREPSQL";
inline constexpr char HSPREPS_TAG[] = "HSPREPS";
inline constexpr char HSOPENS_TAG[] = "HSOPENS";
inline constexpr size_t HS_TAG_BYTES = 8;

inline constexpr size_t SESSION_NAME_MAX = 7;
inline constexpr size_t CLIENT_NAME_MAX = 31;
inline constexpr size_t ALIAS_NAME_MAX = 31;

// Session and statement states.
inline constexpr uint32_t HS_STATE_OPEN = 0;
inline constexpr uint32_t HS_STATE_CLOSING = 2;   // statements only: being closed for good
inline constexpr uint32_t HS_STATE_DISABLED = 3;  // its alias was disabled
inline constexpr uint32_t HS_STATE_IDLE = 4;      // the idle sweep closed its cursor or connection
inline constexpr uint32_t HS_STATE_REENABLED = 5; // its alias was enabled again

// Close modes (the state a close leaves behind).
inline constexpr int HS_CLOSE_SESSION = 1;  // close and free a session
inline constexpr int HS_CLOSE_STMT = 2;     // close and free a statement

struct HSOPEN {
  char tag[HS_TAG_BYTES];
  char name[SESSION_NAME_MAX + 1];
  uint32_t handle;  // client_handle, 0 before one is given
  uint32_t state;
  int16_t idle;
  uint32_t client_mailbox;
  uint32_t hist_mailbox;
  char client_name[CLIENT_NAME_MAX + 1];
  int16_t client_task;
  HSOPEN* next;
  HSOPEN* prev;  // the newer neighbour in the session list, so that leaving it costs the same anywhere
  DBALIAS* alias;
  char alias_name[ALIAS_NAME_MAX + 1];  // the name it was opened on (alias lookups without the record)
  HSPREP* statements;
  SVSESS* connection;  // null while closed
  // Who logged in: a WRITER connection is shared only with a session of the same login. The
  // password is kept as a digest, never in the clear.
  char user[32];
  uint64_t password_digest;
  uint64_t buffer_bytes;  // the row buffers its statements were charged for
  // The transaction in which rows of its EXECs wait for a commit, or null (core/sessions/transactions.h).
  const void* open_work;
};

struct HSPREP {
  char tag[HS_TAG_BYTES];
  uint32_t handle;
  HSOPEN* session;
  HSPREP* next;
  PREPSQL* shared;
  void* link;       // per-table link record of "log "/"register " statements
  void* push_data;  // column maps of a "log " statement
  uint32_t client_value;  // "register ": the PREP request's client value, an opaque token
  HSPREP* link_next;
  uint32_t state;
  int32_t last_request;  // FNC_HS_EXEC or FNC_HS_FTCH
  int16_t kind;          // statement_kind
  uint64_t buffer_bytes;  // its row buffers, charged to its session while it is listed there
};

struct PREPSQL {
  char tag[HS_TAG_BYTES];
  int16_t kind;
  int16_t idle;
  SVSESS* connection;  // where its cursor is open, or null
  SVSTMT* cursor;      // null while closed
  SVDA* params;        // owned here, not by the cursor
  SVDA* results;
  HSPREPS* refs;
  PREPSQL* next;
  char* text;  // as the client sent it
};

struct HSPREPS {
  char tag[HS_TAG_BYTES];
  HSPREP* statement;
  HSPREPS* next;
};

struct HSOPENS {
  char tag[HS_TAG_BYTES];
  HSOPEN* session;
  HSOPENS* next;
};

// --- Seams to the neighbouring modules ------------------------------------------------------
// What the sessions need of the alias and handle modules, installed by them at start-up. Each
// hook may be left null: then no handle slot is released, the alias count is not kept, two
// aliases name the same database only when their names are equal (any case), and a closed
// connection cannot be opened again (ensure gives -1).
struct session_hooks {
  // Empties the handle's slot when it still holds this record.
  void (*handle_release)(uint32_t handle, const void* record);
  // Raises (+1) or lowers (-1) the alias's session count.
  void (*alias_count)(DBALIAS* alias, int delta);
  // The last session of the alias was closed for good (mode 1): disconnecting, then inactive.
  void (*alias_last_session)(DBALIAS* alias);
  // 0 when the two alias names name the same database, else -1.
  int (*same_database)(const char* alias_a, const char* alias_b);
  // Opens a closed session's connection again without a reply (the open handler's re-open:
  // connect_params_default, then session_connect); 0 or a status.
  int (*reopen)(HSOPEN* session);
  // The back-end failed to close a connection or to commit on it (sv_last_error holds why;
  // connection: the one that failed the commit, or null after a close): the failure is taken as
  // every back-end failure is, answering nobody, and given as a lost transaction would answer it.
  void (*close_failed)(SVSESS* connection, int function, lost_transaction* why);
};
void sessions_set_hooks(const session_hooks& hooks);
const session_hooks& sessions_hooks();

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
// Opens a closed connection again unless the code is FNC_HS_CLOS; the idle count becomes 0.
int session_ensure_connection(HSOPEN* session, int function_code);
// Takes the connection out of the list and closes it (with the cursors still on it).
void connection_close(SVSESS* connection);
void session_idle_sweep();

// Statement handles and the shared statement cache: core/sessions/statements.h.

// Closes and frees every session, its statements and connections, without replies (shutdown).
void sessions_close_all();
