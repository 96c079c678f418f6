// The records of sessions and statements (HSOPEN, HSPREP, PREPSQL, HSPREPS, HSOPENS) and the
// hooks to the alias and handle modules, below both sessions.h and statements.h: the sessions
// call the statements (a closing session closes its statements), and a statement reaches its
// session only through what is here (the records, the handle-release hook, the reopening of the
// connection).
//
// Every record is a zeroed heap block that starts with an 8-byte type tag; the first tag byte is
// cleared when the record is freed, and its client handle (if any) is released through the
// handle-release hook, so that a stale handle is always refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/backend/backend.h"

struct DBALIAS;  // the alias record; the alias module defines it
struct HSPREP;
struct HSPREPS;
struct PREPSQL;
struct lost_transaction;  // core/sessions/transactions.h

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

// Opens a closed connection again (the reopen hook) unless the code is FNC_HS_CLOS; the idle
// count becomes 0.
int session_ensure_connection(HSOPEN* session, int function_code);
