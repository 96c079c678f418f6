// What differs between the programs' back-ends, as data: the descriptor record's limits and
// indicator width, the width of the last error code, the flags and the optional hooks. Each
// back-end defines its sv_layout (sv_backend_layout, declared in core/backend/backend.h); it is the
// layout in use from the start, and there is no other default: a program always runs with the
// layout of the back-end it links. Tests switch layouts with sv_layout_use.
#pragma once

#include <cstddef>
#include <cstdint>

struct SVSESS;
struct SVDA;

// What an EXEC does after a failed parameter row.
enum : uint8_t {
  SV_EXEC_NEXT = 0,      // go on with the row after it
  SV_EXEC_STOP = 1,      // end the request here
  SV_EXEC_RESTART = 2,   // the rows after it become rows 0, 1, ... and run from row 0
};
struct exec_step {
  uint8_t action = SV_EXEC_NEXT;
  bool record_row_zero = false;  // the failure record names row 0, not the failed row
};

// An alias row of another shape than the core's: the login and the connection target each in a text
// of the row, each backed by a tag named in the row (a program that logs in with the alias's own
// user and password). Offsets are bytes into the row.
enum : uint8_t {
  SV_ALIAS_USER = 0,
  SV_ALIAS_PASSWORD = 1,
  SV_ALIAS_TARGET = 2,    // the connect string or server name sv_open receives as its target
  SV_ALIAS_DATABASE = 3,  // the database text; a row without it gives the alias name
  SV_ALIAS_TEXTS = 4,
};
struct sv_alias_text {
  uint16_t tag_offset = 0;   // the tag reference (u16 type, u16 index) backing the text
  uint16_t text_offset = 0;
  uint16_t text_bytes = 0;   // with its NUL; 0: the row has no such text
};
struct sv_alias_row_format {
  uint16_t row_bytes;
  uint16_t control_offset;
  uint16_t status_offset;
  uint16_t message_offset;
  uint16_t name_offset;  // 32 bytes
  sv_alias_text texts[SV_ALIAS_TEXTS];  // by role
  // Bit (1 << role) for each text two aliases must share (case counts) to name one database.
  uint8_t same_database_roles;
  // A blank user text: the open logs in with the login it was given (an OPEN request's, or the
  // default login of a re-open) instead of the alias's.
  bool blank_user_takes_given_login = false;
  // The shipped default of the default login (the reconnect login setting); null: the core's.
  const char* default_user = nullptr;
  const char* default_password = nullptr;
};

struct sv_layout {
  const char* program;      // "XBS_ARCV", ...: for traces
  uint16_t name_max;        // characters of a column name: 11, 128, 31 or 30
  uint8_t count_bytes;      // row capacity and row count: 4 (32-bit) or 2 (16-bit)
  uint8_t indicator_bytes;  // one indicator per row: 2 (i16), 4 (i32) or 8 (ODBC's SQLLEN)
  uint8_t error_bytes;      // sv_last_error: 4 (i32) or 2 (i16)
  // Memory refused (sv_memory_refused) sets sv_last_error to memory_error, the back-end's
  // out-of-memory code (0: leaves it alone). Not memory_reported: the code alone, the report's
  // text, status and operation in hand stay (sv_errmsg words the code), and a refused zalloc takes
  // the same step. memory_reported: a report of its own (the ERR_HSMEMORY text, status HSMEMORY,
  // an operation of no session and no statement, logged when memory_logged), and a refused zalloc
  // leaves everything alone: no operation may begin inside whatever allocates (the core too), so
  // the back-end reports where it meets the null.
  int32_t memory_error;
  bool memory_reported = false;
  bool memory_logged = false;

  // --- How the core's start-up, alias and request functions differ for this back-end ---------
  // Bytes of the alias row's text field (the database directory, a connection string, ...): 256,
  // or 260 for a connection string; the row is 48 bytes longer.
  uint16_t alias_text_bytes = 256;
  // The alias row's text is a data-source connection string: sv_open gets no login, the alias
  // name as the database text (an OPEN request's session name in its place) and the row's text as
  // its target.
  bool connects_by_string = false;
  // Enabling an alias closes each of its sessions (as a disable does) before re-opening it.
  bool reenable_closes_sessions = false;
  // A call statement's request without rows runs once, with one row.
  bool call_without_rows_runs_once = false;
  // The describe builder knows statements beginning with "PURGE".
  bool describes_purge = true;
  // The alias rows' shape when it is not the core's (null): sv_open then gets the row's user and
  // password (never the OPEN request's), its database text or the alias name, and its target text;
  // the texts are re-read from their tags under the kernel lock before each open.
  const sv_alias_row_format* alias_row = nullptr;
  // The type words of a schema's CHAR and INTEGER columns in a created table (null: "character",
  // "integer").
  const char* schema_char_word = nullptr;
  const char* schema_integer_word = nullptr;
  // A created table's CHAR column without size gets size 1, and every column is declared NULL
  // (for servers whose columns refuse NULL unless told).
  bool schema_nullable_columns = false;
  // What the product's date type keeps of a time when it keeps less than its milliseconds (null:
  // it keeps them): logged once, at the first session of each alias, so that a time that reads
  // back otherwise than it was sent is explained where the operator looks.
  const char* time_kept = nullptr;

  // --- Optional behaviour: a null hook means the back-end does not offer it ------------------
  // Sets the most records a ring table keeps; 0, or -1 with the cause in sv_last_error. Null:
  // FNC_HS_MAXR is answered at once with HSNOTSUPPORTED and schema loading sets no counts.
  int (*set_maxrec)(SVSESS* session, char* table, uint32_t max_records) = nullptr;
  // The name of the "vidud.ini" section of a new back-end session (the data source's product)
  // into buffer; null or an empty name: the section is named by the task.
  const char* (*settings_section)(SVSESS* session, char* buffer, size_t size) = nullptr;
  // The type word of a schema's DATE column on the session's data source (session may be null);
  // null: "date".
  const char* (*date_type)(SVSESS* session) = nullptr;
  // What follows a failed parameter row of an EXEC (null: the row's own index is recorded and the
  // next row runs). Given the statement text, the failed row's index as sv_exec_array left it and
  // that call's result (-2: the rows went as one array).
  struct exec_step (*exec_failure_step)(SVSESS* session, const char* text, int32_t index, int result) = nullptr;
  // Readies the output parameters of a call's rows 0 to rows - 1 once they ran, before the core
  // moves any row back to the request's place (the ODBC back-end turns the date structures of date
  // parameters held as seconds, which stay where the rows ran, back into seconds).
  void (*ready_output_rows)(SVDA* params, int32_t rows) = nullptr;
  // Several EXECs may share their writes: after write_group_open, what sv_exec and sv_exec_array
  // store stays in the back-end's buffers (with its locks) until write_group_close writes all of
  // it out: 0, or -1 with sv_last_error when any of it may not be in the files. Null: every EXEC
  // writes its own before it returns.
  void (*write_group_open)() = nullptr;
  int (*write_group_close)() = nullptr;
  // The transaction the session's statements join until sv_commit or sv_rollback ends it, as an
  // identity: sessions with the same one commit and roll back together (one login shared by
  // several sessions), and it stays the same for as long as it can hold open work. Null, or a
  // null hook: the session's statements commit themselves, so a lost connection takes nothing
  // that was answered as executed.
  const void* (*transaction_of)(SVSESS* session) = nullptr;
  // Empties the back-end's own part of the error state (what its library's last failure left
  // beside the report), which sv_report_clear empties with the report. Null: the report is all of it.
  void (*clear_error)() = nullptr;
};

// The largest name any layout holds, plus its NUL: the size of svda_var::name.
inline constexpr size_t SVDA_NAME_CAP = 129;

void sv_layout_use(const sv_layout* layout);  // nullptr: back to the back-end's own
const sv_layout& sv_layout_current();

// The most rows one descriptor of this layout counts: a layout of 16-bit counts keeps its row
// capacity and row count in i16 fields (DSN_ARCV, OCI_ARCV, TDS_ARCV); one of 32-bit counts
// (XBS_ARCV) in i32 fields.
inline constexpr int32_t SV_ROWS_MAX_COUNT16 = 32767;
int32_t sv_layout_max_rows(const sv_layout& layout);
