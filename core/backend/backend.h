// The back-end interface: the one set of operations through which the core reaches a database,
// and with core/backend/svda.h and core/backend/backend_layout.h the whole contract between the
// core and a back-end. What this header (and those two) declares is the contract; nothing else
// of the core is a back-end's to call. Each program links exactly one back-end and
// vq_backend_kit, never vq_core. No virtual dispatch: the linker picks the back-end.
// A back-end's own sv_ functions beyond these (the dBASE engine's sv_kit_init or
// sv_set_max_files, sv_describe_select) are not part of the contract: they live in the
// back-end's own headers, which the core may not include (scripts/check_includes.sh), and as no
// program links two back-ends, two of them may each define one such name.
//
// A back-end's author:
// - defines every sv_ operation declared here except the kit's (core/backend/): sv_prepare and
//   sv_release_descriptors (backend_kit.cc); sv_alloc_rows (svda.cc); sv_set_last_error and the
//   storage of sv_last_error (backend_layout.cc); the calls back into the core:
//   sv_write_error_line, sv_set_error_line_hook (backend_layout.cc) and sv_log_failure
//   (failure_log.cc); and where it links them, sv_error_line and sv_error_detail
//   (vq_report_entries) and the three serial operations (vq_serial_entries). It defines one
//   sv_layout, sv_backend_layout, written with designated initialisers; its optional hooks are
//   null where the back-end does not offer the behaviour (no set_maxrec: no MAXR).
// - fills and reads the head fields as the table below says, and relies on nothing else the core
//   writes there. Its own records derive from the heads.
// - speaks the codes of lib/hs_names.h: sv_status returns an hs_status_code, and
//   sv_error_context::function is an hs_function_code; no copies of either table.
// - leaves the text-buffer slots of core/backend/text_slots.h (lib/text_buffers.h) to the core
//   and the kit, which hold request and reply bodies and the describe query there; a back-end
//   keeps its texts in its own records.
// - takes row buffers only through sv_alloc_rows (the pool's buffers are shared by all
//   statements and hold data for one request) and never frees a buffer it did not allocate; the
//   one exception is a back-end whose rows must outlive the request (ODBC buffering a result set
//   for a single-thread-select source): on descriptors it was given with owns 1 it may replace
//   the pool buffers (sv_pool_owns tells them) by heap ones, svda_free_rows and svda_alloc_rows.
// - owns each entry's conversion buffer (svda_var::conv), which it attaches and sizes as it needs
//   (one value, or one per row); the core frees it with the descriptor and otherwise only tests
//   it for null (the request decoder lays a request's columns over a described descriptor only
//   while it has no buffer), never reads its bytes nor moves a row through it: the rows the core
//   moves between executions (a row refused before execution, a block run again after a failed
//   row) move in the data and indicators only (svda_move_values), which the core sized.
// - uses the kit for what every back-end repeats: core/backend/backend_kit.h (a cursor's
//   prepare and close sequence, cursor list and text copy, descriptor release, the one report of
//   the last failure with the operation in hand behind sv_error_line (linking vq_report_entries,
//   sv_error_line and sv_error_detail themselves), the unique-index describe's query),
//   core/backend/serial_kit.h (the SERIAL table over its own operations; linking
//   vq_serial_entries, the three serial operations themselves),
//   core/backend/shared_logins.h (logins several sessions share, with their users),
//   core/backend/describe_select.h (describing a statement's markers by a SELECT), and
//   lib/sql_text.h's sql_verb for the verb of a statement.
// - has every failure it reports logged: the core writes the line of the failure an operation
//   returns with; one the back-end reports and then passes over, or overrides with a second
//   report, it writes itself through sv_log_failure (under "Calls back into the core").
//
// The head fields: who writes each, who reads it, when. "Kit" is core/backend/'s code
// (sv_cursor_link, sv_cursor_set_text, svda_new, ...), whoever calls it; the core is the rest of
// core/; a function a cell names is where the write or read is.
//
//   field               written by, when                               read by
//   SVSESS::tag         core: "SVSESS" right after sv_open             none but a debugger and the
//                       (session_connect); first byte 0 when it        tests: the mark of a live
//                       unlinks the connection (connection_unlink)     record
//   SVSESS::server_kind back-end: sv_server_kind, which every sv_open  core, through sv_server_kind
//                       calls before it returns, so it is not 0 from
//                       then on; ODBC, Sybase and the engine keep the
//                       first value, Oracle writes its one value on
//                       every call
//   SVSESS::cursors     kit: sv_cursor_link in sv_prepare_ex,          back-end (sv_close closes
//                       sv_cursor_unlink in sv_cursor_close (the end   what is left; ODBC's
//                       of sv_close_cursor)                            sv_errmsg); kit
//                                                                      (sv_cursor_listed, for the
//                                                                      serial kit's cache); the
//                                                                      core never
//   SVSESS::next        core: its list of open connections             core
//   SVSESS::sessions    core: the core sessions using the connection   core
//   SVSESS::client_name back-end: ODBC's and Oracle's sv_open point    kit only: sv_log_client (the
//                       it at their own copy of                        client of a failure's log
//                       connect_params::client_name, Sybase's leaves   line), which ODBC's and
//                       it null, the engine's points it at             Oracle's reports call; the
//                       params.client_name while it attaches and then  core never
//                       sets it null; core: the session's client
//                       before every request it serves on the
//                       connection (session_ensure_connection; valid
//                       for that request)
//   SVSESS::non_batch   core: once, right after sv_open (1: -Mode=     back-end (rows one at a
//                       NONBATCH)                                      time; its exec_failure_step)
//   SVSTMT::tag         core: "SVSTMT" right after sv_prepare_ex       none but a debugger and the
//                       (open_cursor); first byte 0 before it closes   tests: the mark of a live
//                       the cursor (close_cursor, connection_close)    record
//   SVSTMT::params,     kit: sv_cursor_begin in sv_prepare_ex, the     back-end; kit (the serial
//   SVSTMT::results     descriptors passed (never copies), and null    kit fills its cursors'
//                       in sv_cursor_close once it destroyed them;     parameter rows); core (it
//                       back-end: Oracle's sv_exec points params at a  fills and encodes their
//                       temporary empty descriptor for a procedure     rows)
//                       call that has none, then null again; core:
//                       null before sv_close_cursor, or before
//                       sv_close for the cursors still open there,
//                       when the descriptors belong to a shared
//                       statement, which keeps them
//                       (shared_stmt_unref frees their conversion
//                       buffers, connection_close leaves them)
//   SVSTMT::session,    kit: sv_cursor_begin in sv_prepare_ex (next    session: back-end, kit and
//   SVSTMT::next        through sv_cursor_link and sv_cursor_unlink)   core; next: the kit only
//                                                                      (the cursor list)
//   SVSTMT::text        kit: the cursor's own heap copy of the text    back-end (also as its
//                       the back-end picks, made in sv_prepare_ex      reports' statement in hand);
//                       (sv_cursor_begin or sv_cursor_set_text),       core: exec_once (a
//                       freed by sv_cursor_close or                    definition commits unasked),
//                       sv_cursor_abandon; a cursor without one fails  fail_row (for the layout's
//                       to prepare                                     exec_failure_step); the kit
//                                                                      only frees it
//   svda_var::word[]    back-end: its own per-entry values; kit:       back-end; kit (svda_clone,
//                       svda_new zeroes them, svda_clone copies them   to copy them); the core
//                       (the core clones a shared statement's          never
//                       descriptors for a new sv_prepare_ex), so a
//                       back-end may take 0 as "not set yet" and
//                       finds its own values in a clone
//   svda_var::conv      back-end: attaches and sizes it as it needs;   back-end; kit
//                       kit: svda_new and svda_clone leave it null,    (svda_copy_row,
//                       svda_copy_row and svda_swap_rows move its      svda_swap_rows); core: only
//                       rows for a back-end that calls them (ODBC);    whether it is null
//                       core: frees it with the descriptor             (has_buffers), never its
//                       (svda_destroy), and for a shared statement's   bytes
//                       descriptors when their cursor closes
//                       (free_conv)
// The core's own "register " cursors never reach the back-end: the core fills their whole head.
// The rest of the descriptor (types, widths, names, buffers, row counts) is svda.h's.
//
// An operation starts by clearing sv_last_error: ODBC's and Oracle's (and the serial kit's they
// link) clear the code alone (sv_set_last_error(0)); Sybase's and the engine's call
// sv_report_clear, which empties the report's text and the back-end's own error state too. A
// report's text is read only under a code that is not 0: every sv_errmsg gives "" for 0, and the
// core and the kit ask sv_error_line only for a code that is not 0. When it fails, an operation
// returns its failure result with the cause left in sv_last_error. Texts are NUL-terminated; a
// back-end may change a text the core passes (the dBASE engine upper-cases table names in place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/backend/backend_layout.h"
#include "core/backend/svda.h"
#include "platform/os/secret_text.h"

struct HSOPENS;  // the core's reference of a session to a connection
struct SVSTMT;

inline constexpr size_t SV_TAG_BYTES = 8;
inline constexpr char SV_SESSION_TAG[] = "SVSESS";
inline constexpr char SV_CURSOR_TAG[] = "SVSTMT";

// The head of a back-end's session (connection) record. A back-end's own record starts with it
// (as its first member or its base) and adds its fields after it; the core sees only the head.
struct SVSESS {
  char tag[SV_TAG_BYTES];   // "SVSESS", written by the core after sv_open; first byte 0 once unlinked
  uint16_t server_kind;     // sv_server_kind's value; every sv_open sets it before it returns
  SVSTMT* cursors;          // first cursor; chained through SVSTMT::next (the kit keeps it)
  SVSESS* next;             // the core's list of open connections
  HSOPENS* sessions;        // the core sessions that use this connection
  const char* client_name;  // client task name of the session being served, or null
  uint32_t non_batch;       // 1: execute parameter rows one at a time (-Mode=NONBATCH)
};

// The head of a back-end's cursor record, laid out the same way.
struct SVSTMT {
  char tag[SV_TAG_BYTES];  // "SVSTMT", written by the core after sv_prepare_ex; first byte 0 before close
  SVDA* params;            // PARAMSDA or null
  SVDA* results;           // RESULTDA or null
  SVSESS* session;
  SVSTMT* next;            // next cursor of the session
  char* text;              // the cursor's own copy of the statement text (heap)
};

// What sv_open receives: the login, the database and on whose behalf, and the one field of the
// back-end (node text, ODBC connection string, Oracle connect string or Sybase server name).
struct connect_params {
  std::string user;
  secret_text password;  // never logged; wiped when the block is done with
  std::string database;
  std::string client_name;
  // The connect string, server name or data source's connection string (which may carry a
  // password): never logged; wiped when the block is done with.
  secret_text target;
  uint8_t flag = 0;
  // The login is the one the client's OPEN gave (an alias whose own user is blank), not the
  // alias's own or the reconnect login.
  bool login_given = false;
};

// The back-end's last error code: 0 no error. Its width is the layout's error_bytes; a back-end
// with 16-bit codes stores them through sv_set_last_error, which narrows them as its own
// variable would. The core only reads it; the kit's zeroing allocator, refused, sets the layout's
// memory_error where the refusal is that code alone (the dBASE engine's out-of-memory code, -1100).
extern int32_t sv_last_error;
void sv_set_last_error(int32_t code);

// The program's layout; each back-end defines it, and the core uses it from the start
// (hist_main hands it to sv_layout_use before anything else runs).
extern const sv_layout sv_backend_layout;

// --- Sessions ------------------------------------------------------------------------------
// A new session whose core-kept head fields are zeroed, or nullptr.
SVSESS* sv_open(const connect_params& params);
// Not 0 for a session; kept in the head, where every sv_open has it set before it returns. Bit
// 0x10: procedure calls return result rows.
uint16_t sv_server_kind(SVSESS* session);
// Closes every cursor still in the session's list, releases what is shared when its last user
// goes and frees the record; 0.
int sv_close(SVSESS* session);
// 0, or -1. A back-end without transactions only clears sv_last_error.
int sv_commit(SVSESS* session);
int sv_rollback(SVSESS* session);

// --- Cursors -------------------------------------------------------------------------------
// A new cursor that refers to (does not copy) the two descriptors, holds its own copy of the
// text, names its session and stands first in the session's cursor list; nullptr on failure.
// On failure with owns 1 the back-end destroys both descriptors (sv_release_descriptors), with
// owns 0 the caller keeps them. One exception: the dBASE engine, out of memory before its cursor
// exists (the record or its text copy refused), leaves both to the caller even with owns 1.
SVSTMT* sv_prepare_ex(SVSESS* session, char* text, SVDA* params, SVDA* results, int owns);
// The core's wrapper: sv_prepare_ex with owns 1.
SVSTMT* sv_prepare(SVSESS* session, char* text, SVDA* params, SVDA* results);
// What a failed sv_prepare_ex does with its descriptors: destroys both when owns is 1.
void sv_release_descriptors(SVDA* params, SVDA* results, int owns);
// Destroys the descriptors the cursor still refers to, its text copy and its state, takes it out
// of its session's list and frees it; 0.
int sv_close_cursor(SVSTMT* cursor);

// Row buffers from the row-buffer pool for every entry that lacks them; 0, or 4 (HSMEMORY).
// Defined by the kit for every layout (core/backend/svda.cc, over row_pool.h's pool).
int sv_alloc_rows(SVDA* descriptor, int32_t rows);

// With a parameter row count above 0 executes every row from row 0 as sv_exec_array does;
// without a parameter descriptor (or one of no columns) executes once. A parameter descriptor
// with columns and no row (svda_lacks_rows) is a missing argument: -1 with the back-end's code
// for one (status HSDBERROR), and nothing runs, so that no statement ever runs without its values
// (a statement whose cursor was closed and revived holds its last EXEC's rows, or none); the
// cursor's result of the execution before is ended with it, so that no later fetch gives its rows.
// 0, or -1. An UPDATE or DELETE touching no row fails with the no-rows code.
int sv_exec(SVSTMT* cursor);
// Sets the parameter row count to rows, executes from *index on and stops at the first row that
// fails, leaving *index at it (at rows on success); 0 on success. A failure is -1, or -2 where
// the back-end sent the rows to its server as one array and the array's failure stands as a whole
// (ODBC, a statement without result columns): *index is the row the server named, and which of
// the other rows were stored depends on the product, so the layout's exec_failure_step, which is
// given the result, decides what follows. The core takes any result other than 0 as the failure
// of the row at *index.
int sv_exec_array(SVSTMT* cursor, int32_t rows, int32_t* index);
// At most the result capacity and at most max_rows (at least 1) rows into the result buffers
// from row 0, with the row count set; the rows fetched, or -1. Fewer rows than asked come with
// the no-rows code.
int sv_fetch(SVSTMT* cursor, int32_t max_rows);

// --- Describe ------------------------------------------------------------------------------
// A new RESULTDA of the table's columns without buffers (the caller frees it), or nullptr.
SVDA* sv_describe(SVSESS* session, char* table);
// New descriptors (or null where there are none) without buffers: parameters with direction
// input, results with direction output; the caller owns them. 0, or not 0.
int sv_describe_sql(SVSESS* session, char* text, SVDA** params, SVDA** results);
// The columns of the table's first unique index, or nullptr (with the no-rows code when the
// table has none).
SVDA* sv_describe_unique_index(SVSESS* session, char* table);

// --- Serial numbers and table settings -----------------------------------------------------
int sv_set_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t start, int16_t increment);
int sv_read_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t* value);
int sv_next_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t* value);
// A maximum record count per table is the layout's optional set_maxrec hook.

// --- Errors --------------------------------------------------------------------------------
// The text for the code (empty for 0), valid until the back-end's next operation. It writes no
// line; the core writes the database error line from sv_error_line. Asked for a code other than
// sv_last_error, a back-end may refill its report's text from what its product still holds for
// the session (ODBC reads the driver's queue again).
const char* sv_errmsg(SVSESS* session, int32_t code);

// What the core needs for the database error line of a failure with this code.
struct sv_error_context {
  int function = 0;                 // the request function the back-end had in hand; 0: the core's
  const char* statement = nullptr;  // the statement text (or table name) in hand, or null
  bool logged = false;              // the back-end's rules log this failure
  const char* client = nullptr;     // the client task the line names, or null: none
  // The failure as "SQLSTATE(native)" where the back-end has one (ODBC), or null; an alias's
  // FatalErrorCodes may list it by text.
  const char* state_text = nullptr;
  // The text of the line where it is not sv_errmsg's (the Sybase back-end's line names the failed
  // call before the text, which the reply leaves out), or null.
  const char* line = nullptr;
  // The back-end found its connection to the server gone: only a new connection serves again, so
  // the alias is fatal whatever its FatalErrorCodes list.
  bool link_lost = false;
  // An sv_open the server refused for its login (a wrong user or password), as against a server
  // it could not reach or a database the server does not have.
  bool login_refused = false;
  // The back-end gave the call up (it waited its limit for the server): the connection no longer
  // serves, and the alias is fatal.
  bool gave_up = false;
};
// The context of the last failure of the session's operation; with a null session, of the
// sv_open that failed. Asked right after sv_errmsg for the same code; valid until the
// back-end's next operation.
sv_error_context sv_error_line(SVSESS* session, int32_t code);
// A lookup: the protocol status 0 to 28 for the code; 0 for 0. It changes nothing.
int sv_status(int32_t code);

// The back-end's detail line that follows the database error line of a failure with a
// statement (the dBASE engine: the key values of a duplicate-key failure), filled into buffer and
// returned, or null when there is none.
std::string* sv_error_detail(std::string* buffer);

// --- Calls back into the core -------------------------------------------------------------
// The core writes the database error line of the failure an operation returns with. A failure
// the back-end reports and then does not return with (one it goes on after: a statement it could
// not free at a cursor close, a fetch that failed while it buffered another cursor's rows; or the
// first of two reports of one operation) is written by the back-end through these, right after
// its report: sv_log_failure writes what sv_errmsg and sv_error_line give for sv_last_error when
// the back-end's rules log it (function: when the report names none), sv_write_error_line a
// line the back-end kept from an earlier report. Both write the line as the core writes its own,
// and nothing without a hook (a back-end run alone).
void sv_log_failure(SVSESS* session, int function);
void sv_write_error_line(int function, const char* statement, int32_t code, const char* text, const char* client);
// The core installs its line writer at start-up; null removes it.
using sv_error_line_writer = void (*)(int function, const char* statement, int32_t code, const char* text,
                                      const char* client);
void sv_set_error_line_hook(sv_error_line_writer writer);

// --- The program's life --------------------------------------------------------------------
// Called once, right after the task has registered; 0, or not 0 with the cause in sv_last_error,
// which ends the program with the back-end's text for it.
int sv_start();
// Offered every option letter of the alias loader's pass over the program's options, with its
// value (null when it has none): the back-end takes its own (the dBASE engine: -C, -F n, -M,
// -V n, -dbase) and leaves the rest. Null, or the text of an option it refuses, which stops the
// task with F_BADOPT.
const char* sv_option(char letter, const char* value);
// How the back-end reads one option word, without applying it (the start-up line that names the
// words a historian did not take as written asks it): whether the word is one of its options and,
// when it takes another value than the one written, that value ("200" for -F 500).
struct sv_option_reading {
  bool taken = false;
  std::string taken_as;  // empty: taken as written
};
sv_option_reading sv_read_option(char letter, const char* value);
// Called once, last, at shutdown (after the row-buffer pool is released): stops the back-end's
// library.
void sv_shutdown();
