// TDS_ARCV's back-end records and module state: DB-Library sessions on Sybase servers, cursors
// whose plain statements live on the server as temporary stored procedures, the process-wide
// error state that the DB-Library handlers fill, and the table of procedure slots.
#pragma once

#include <sybfront.h>
#include <sybdb.h>

#include <cstdint>
#include <functional>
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

// Server messages the back-end looks at.
inline constexpr int32_t TDS_MSG_DUPLICATE_KEY = 2601;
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
  // A call's 16-bit values widened for their int parameters, alive until the call is sent.
  std::vector<int32_t> widened;
};

// An entry's server datatype token, kept in its first back-end word.
inline int32_t& tds_server_type(svda_var& v) { return v.word[0]; }
inline int32_t tds_server_type(const svda_var& v) { return v.word[0]; }

// --- Errors (tds_report.cc) --------------------------------------------------------------------
// The DB-Library handlers, installed at the first open.
int tds_error_handler(DBPROCESS* dbproc, int severity, int dberr, int oserr, char* dberrstr, char* oserrstr);
int tds_message_handler(DBPROCESS* dbproc, DBINT number, int state, int severity, char* text, char* server,
                        char* procedure, int line);
// Clears the last error, its text and the severity of the messages since.
void tds_clear_error();
// The highest severity of a server message since the last clear; the number of the last one.
int tds_error_severity();
int32_t tds_last_message();
// sv_last_error := code, with the status (and, for own codes, the text) recorded.
void tds_set_error(int32_t code, const char* label);
// The status of the code by the table; own codes from -240 to -200 also get their text.
int sv_status_of(int32_t code, const char* label);
// Records the status of sv_last_error and the database error line's context: logged for
// statuses above 16, as "(label) " and the text buffer. A statement text of null stays out.
void tds_report(int function, const tds_session* session, const char* label, const char* statement);
// A parameter value outside its server type's range: code -430 with the row (from 0) and the
// parameter (from 1) named.
void tds_set_range_error(int32_t row, int32_t parameter, const char* type_name);
// No serial_table to read or advance a key in: code 208 (status 22) with a text of its own, which
// names the operation.
void tds_set_no_serial_table(const char* operation);
// Out of memory: code -1, the ERR_HSMEMORY text.
void tds_out_of_memory();
// The last procedure return status, for SYBERR_RETPROC.
void tds_set_return_status(int status);
int tds_return_status();

// --- Sessions (tds_session.cc) -----------------------------------------------------------------
// DB-Library's start, once per process; 0 or -1.
int sv_dblib_start();
// The server's response wait (-W), in seconds.
void tds_set_response_wait(int seconds);
// The host field from the server's host name: cut at the first '.', '-' as '_', '$'-padded or cut to
// 10 characters; the environment field from the variable's value, '$'-padded or cut to 8.
void tds_host_field(const char* host_name, char out[TDS_HOST_FIELD + 1]);
void tds_env_field(const char* value, char out[TDS_ENV_FIELD + 1]);
// The server's name for the client's host ("select host_name()") into the session's host field;
// 0, or -1 reported.
int sv_host_name(tds_session* s);

// --- Batches (tds_batch.cc) -------------------------------------------------------------------
// Drains whatever the connection still has pending; false when DB-Library refused.
bool tds_cancel(tds_session* s);
// "drop proc NAME"; a missing procedure counts as dropped. 0 or -1 (reported with the function).
int tds_drop_proc(int function, tds_session* s, const std::string& name, const char* text);
// Runs a batch and reads its results to the end; 0 or -1 with the failing call's name in *label.
int tds_run_batch(tds_session* s, const std::string& text, const char** label);

// --- Procedures (tds_procs.cc) -----------------------------------------------------------------
int sv_take_slot();
void tds_release_slot(const std::string& name);
// A new procedure name for the session with a slot of its own; false when no slot is free.
bool sv_proc_name(const tds_session* s, std::string* name);
// The slot a name holds, or -1.
int tds_slot_of(const std::string& name);
// Server types of a call's parameters and results, by value type: the server converts them to
// the procedure's own types.
void sv_call_param_types(SVDA* d);
// The text with each '?' marker as form ("@%d" or "'@%d'") with its number from 1.
std::string sv_param_markers(const char* text, const char* form);
// "( @1 int, @2 char(10) )"; false for a type without name.
bool tds_param_list(const SVDA* params, std::string* out);
const char* sv_server_type_name(int32_t type, int length, char* buffer, size_t size);
std::string tds_proc_text(const tds_cursor* c, const std::string* list);
// Creates the procedure; 2729 (the name exists) takes another name. 0 or -1.
int sv_send_ddl(tds_session* s, const std::string& name, const std::string& text, int function);
bool has_word_prefix(const char* text, const char* word);
// Takes a name, sends the procedure text made for it and keeps the name; another name after a
// failure, up to ten. 0, or -1 with the slot released and the name empty.
int tds_create_named(tds_session* s, std::string* name, int function, const char* statement,
                     const std::function<std::string(const std::string&)>& text_for);
// Test hooks: every slot free and the round-robin cursor back at 0.
void tds_slots_reset();

// --- Execution (tds_exec.cc) -------------------------------------------------------------------
void sv_free_bind_buffers(SVDA* d);
// A date value as the text "YYYYMMDD hh:mm:ss:mmm" that the server's datetime conversion reads.
void sv_date_text(const uint8_t* value, uint16_t type, char* text, size_t size);
// One parameter value of the row into the entry's conversion buffer in its server type's form (a
// date through its text); the bytes it takes, or -1 when it cannot be converted.
int sv_param_to_server(DBPROCESS* dbproc, svda_var& v, int32_t row);
// Binds each result column onto its entry's bind buffer; 0, or -1 reported.
int sv_bind_results(tds_session* s, tds_cursor* c);
// Reads rows into the row buffer, on a refill after clearing the oldest ones (an empty buffer has
// nothing to clear, and DB-Library must not be asked to); 0, or -1.
int sv_row_buffer_fill(tds_session* s, bool refill);
// A bound DBDATETIME into the entry's row: as the display format's text, or as seconds since
// 1980 for a number entry. 0, 1 for a date that has no seconds-since-1980 form (before 1980 or
// past the last year), which a number entry cannot hold, or -1.
int sv_date_from_server(DBPROCESS* dbproc, const uint8_t* bound, uint8_t* to, const svda_var& v);

// --- Describes (tds_describe.cc) ---------------------------------------------------------------
// A table name from a request may enter the server's texts: an identifier, with an owner before a
// '.' or without, of at most 100 characters.
bool tds_table_name_ok(const char* name);
// The select lists of each UNION part up to the end of its FROM list, each with " WHERE 1=2 ";
// the text itself when a part has no FROM list.
std::string tds_select_lists(const char* text);
// Each result column's entry from its server type, length and name as DB-Library reports them;
// 0, or -1 reported with the function and the text.
int sv_describe_columns(tds_session* s, int function, SVDA* d, const std::string& text);

// --- Serial numbers (tds_serial.cc) ------------------------------------------------------------
// The owner of serial_table, empty when there is none. 0, or -1 reported with the function.
int sv_serial_owner(tds_session* s, int function);
// The session's read and next procedures, made on their first use under names of their own.
// 0, or -1 reported.
int sv_make_read_proc(tds_session* s);
int sv_make_next_proc(tds_session* s);
// serial_table with its unique index and grant, each run as a plain statement; then its owner
// looked up again. 0 or -1.
int sv_create_serial_table(tds_session* s);
