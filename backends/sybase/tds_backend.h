// TDS_ARCV's back-end records and the codes every part of it speaks: DB-Library sessions on
// Sybase servers, cursors whose plain statements live on the server as temporary stored
// procedures, the own codes and server messages of the error state, and the descriptor entry's
// server type. Each part's functions are in its own header.
#pragma once

#include <sybfront.h>
#include <sybdb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/backend/backend.h"

// Own codes.
inline constexpr int32_t TDS_OUT_OF_MEMORY = -1;
inline constexpr int32_t TDS_NO_UNIQUE_INDEX = -100;
inline constexpr int32_t TDS_NO_ROW_CHANGED = -105;
inline constexpr int32_t TDS_END_OF_ROWS = -110;
inline constexpr int32_t TDS_NO_HOST_NAME = -200;
inline constexpr int32_t TDS_UNSUPPORTED_TYPE = -205;
inline constexpr int32_t TDS_NO_PROC_SLOT = -210;
inline constexpr int32_t TDS_RESERVED_STATUS = -220;
inline constexpr int32_t TDS_NO_SERVER_FORM = -225;
inline constexpr int32_t TDS_CANCELLED = -240;
inline constexpr int32_t TDS_MARKER_PLACEMENT = -300;
// A batch or call the server ended with an error, when no message said which.
inline constexpr int32_t TDS_SERVER_FAILED = -400;
// A table name from a request that is no identifier, kept out of the server's texts.
inline constexpr int32_t TDS_BAD_NAME = -410;
// A date parameter whose text the display format refuses: its row fails instead of sending a date
// of zero fields.
inline constexpr int32_t TDS_BAD_DATE = -420;
// A number outside the range of its parameter's server type (tinyint, smallint, int): its row fails
// instead of sending a value the conversion would alter.
inline constexpr int32_t TDS_OUT_OF_RANGE = -430;
// A serial-number reference longer than its column of serial_table, which would be cut into
// another key: refused before anything is sent.
inline constexpr int32_t TDS_SERIAL_REF_LONG = -440;
// DB-Library would not start (dbinit failed).
inline constexpr int32_t TDS_NO_DBLIB = -450;
// An execution without what it needs (its cursor, a row of values for its parameters): refused
// before anything is sent.
inline constexpr int32_t TDS_MISSING_ARGUMENT = -460;
// A fetch on a cursor whose last execution left no rows (never executed, refused, or a statement
// without a result): nothing of it was ever there to fetch, unlike TDS_CANCELLED.
inline constexpr int32_t TDS_NO_RESULT = -470;

// Server messages the back-end looks at.
inline constexpr int32_t TDS_MSG_DUPLICATE_KEY = 2601;
inline constexpr int32_t TDS_MSG_LOGIN_FAILED = 4002;
inline constexpr int32_t TDS_MSG_PROC_EXISTS = 2729;
inline constexpr int32_t TDS_MSG_NO_SUCH_OBJECT = 3701;
inline constexpr int32_t TDS_MSG_ABORTED = 3621;
inline constexpr int32_t TDS_MSG_CONTEXT_CHANGED = 5701;

// The return status of a DML procedure that changed no row.
inline constexpr int TDS_NO_ROWS_STATUS = -150;

inline constexpr int TDS_PROC_SLOTS = 8192;
inline constexpr size_t TDS_NAME_MAX = 30;   // characters of a column or procedure name
inline constexpr size_t TDS_HOST_FIELD = 10;
inline constexpr size_t TDS_ENV_FIELD = 8;
inline constexpr int TDS_ROW_BUFFER_ROWS = 1024;  // rows DB-Library keeps read ahead
inline constexpr int TDS_REFILL_ROWS = 512;       // rows a refill clears from the buffer's front

// TDS_ARCV's session: the contract's head, then its own fields.
struct tds_session : SVSESS {
  std::string database;
  DBPROCESS* dbproc = nullptr;
  SVSTMT* results_owner = nullptr;  // the cursor whose results are pending on the connection
  std::string read_proc;            // the session's serial-number procedures; empty until made
  std::string next_proc;
  char host[TDS_HOST_FIELD + 1] = {};
  char env[TDS_ENV_FIELD + 1] = {};
  char token[5] = {};               // four characters that no other connection of the process has
  std::string user;
  std::string name;                 // the client task that opened it
  int32_t current_row = 0;          // the next buffered row to deliver, from 1
  int32_t last_next_row = 0;        // the last dbnextrow answer
  bool pending = false;             // a call's rows are still pending on the connection
};

// A cursor's kind: the statement kind of its text.
inline constexpr int32_t TDS_KIND_PLAIN = 0;
inline constexpr int32_t TDS_KIND_CALL = 4;

struct tds_cursor : SVSTMT {
  int32_t kind = TDS_KIND_PLAIN;
  std::string proc;  // the temporary procedure of a plain statement, or the called procedure
  bool dml = false;  // the text begins with "insert", "update" or "delete"
  bool ran_query = false;  // its last execution left result rows on the connection
  // A call's 16-bit values widened for their int parameters, alive until the call is sent.
  std::vector<int32_t> widened;
};

// An entry's server datatype token, kept in its first back-end word.
inline int32_t& tds_server_type(svda_var& v) { return v.word[0]; }
inline int32_t tds_server_type(const svda_var& v) { return v.word[0]; }
