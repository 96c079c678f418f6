// DSN_ARCV's back-end records and module state: the data-source connections shared by connection
// string, the back-end session and cursor on them, the error reporter and the per-product keys
// of "vidud.ini". Every part of the ODBC back-end reads the flags and tables that the capability
// probe leaves in the connection.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "backends/odbc/ddl_rewrite.h"
#include "core/backend/backend.h"
#include "lib/ini_file.h"

// Capability and product bits of a connection.
inline constexpr uint32_t ODBC_COMMIT_CLOSES = 0x01;  // commit or rollback closes cursors
inline constexpr uint32_t ODBC_PARAM_OPTIONS = 0x02;
inline constexpr uint32_t ODBC_EXTENDED_FETCH = 0x04;
inline constexpr uint32_t ODBC_ROW_COUNT = 0x08;
inline constexpr uint32_t ODBC_PROCEDURES = 0x10;
inline constexpr uint32_t ODBC_DESCRIBE_PARAM = 0x20;
inline constexpr uint32_t ODBC_NUM_PARAMS = 0x40;
inline constexpr uint32_t ODBC_SINGLE_THREAD_SELECT = 0x80;
inline constexpr uint32_t ODBC_AUTOCOMMIT = 0x100;
inline constexpr uint32_t ODBC_DB2 = 0x200;
inline constexpr uint32_t ODBC_SQL_SERVER = 0x400;
inline constexpr uint32_t ODBC_MS_SQL_SERVER = 0x800;
inline constexpr uint32_t ODBC_ORACLE = 0x1000;
inline constexpr uint32_t ODBC_INFORMIX = 0x2000;
inline constexpr uint32_t ODBC_ACCESS = 0x4000;
inline constexpr uint32_t ODBC_INTERBASE = 0x8000;
inline constexpr uint32_t ODBC_POSTGRESQL = 0x10000;
inline constexpr uint32_t ODBC_MYSQL = 0x20000;

inline constexpr size_t ODBC_CONNECT_MAX = 255;    // characters of a connection string
inline constexpr size_t ODBC_TYPE_ENTRIES = 50;    // entries of a type table
inline constexpr size_t ODBC_TYPE_NAME_MAX = 127;  // characters of a type name

// Own return codes besides ODBC's.
inline constexpr int16_t ODBC_OWN_KEY = -3;     // the label is a catalogue key
inline constexpr int16_t ODBC_OUT_OF_MEMORY = -1;

struct odbc_session;

// A cursor's states.
inline constexpr int32_t ODBC_IDLE = 0;
inline constexpr int32_t ODBC_EXECUTED = 1;
inline constexpr int32_t ODBC_DEFERRED = 2;       // the result waits for the first fetch
inline constexpr int32_t ODBC_FETCHING = 3;
inline constexpr int32_t ODBC_DRAINED = 4;        // buffered by a drain
inline constexpr int32_t ODBC_DRAINED_TO_END = 5; // buffered to the end of the result set
inline constexpr int32_t ODBC_SERIAL_INSERT = 9;  // the kind of the cached SERIAL insert

// One ODBC connection, shared by every session opened on the same connection string.
struct odbc_connection {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT own = SQL_NULL_HSTMT;  // the connection's private statement (probe, describes)
  uint32_t flags = 0;
  uint16_t txn_capable = 0;
  int32_t learnt_duplicate = 0;  // native code of a duplicate key; 0 unknown
  bool simba = false;            // driver file SIMBA.DLL
  bool sqlsrv32 = false;         // driver file SQLSRV32.DLL
  // psqlODBC: a statement whose first execution ran one row is prepared on the server, and every
  // later parameter array of it then goes a row per round trip.
  bool psqlodbc = false;
  // MariaDB Connector/ODBC: a parameter array on a statement first run with one row stores texts
  // empty or garbled, or refuses them; its arrays go to a statement of their own as psqlODBC's.
  bool maodbc = false;
  bool connected = false;
  bool probed = false;
  odbc_type_table types;  // at most ODBC_TYPE_ENTRIES, in the driver's order
  std::string dbms;       // the product's DBMS name
  std::string text;       // the connection string, compared exactly
  std::vector<odbc_session*> users;  // newest first
};

// DSN_ARCV's back-end session: the contract's head, then the back-end's own fields.
struct odbc_session : SVSESS {
  SVSTMT* serial_cursors[3] = {};     // update, select, insert on the SERIAL table
  SVSTMT* open_select = nullptr;      // a result set still open on a single-thread-select source
  const char* connect_text = nullptr; // the connection's string
  odbc_connection* connection = nullptr;
  std::string name;                   // the client task that opened it
};

// DSN_ARCV's cursor: the contract's head and its ODBC statement.
struct odbc_cursor : SVSTMT {
  int32_t kind = 0;  // statement_kind of the client's text; ODBC_SERIAL_INSERT for the cached insert
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  int32_t state = ODBC_IDLE;
  int16_t buffered_rows = 0;  // rows held in the result descriptor after a drain
  int16_t next_buffered = 0;  // the first of them not yet delivered
  // Per row of the last parameter array sent in one piece, the driver's SQL_PARAM_ status: a
  // resumed execution skips the rows it already ran.
  std::vector<SQLUSMALLINT> batch_status;
  // How the statement's first execution ran (ODBC_RAN_ ...), and on a driver that keeps one
  // query string per parameter array only for a statement first run with one (psqlODBC), a
  // statement of the same text, prepared on first need, that runs the arrays of a cursor first
  // run with a single row.
  int8_t first_run = 0;
  SQLHSTMT array_stmt = SQL_NULL_HSTMT;
};
inline constexpr int8_t ODBC_RAN_SINGLE = 1;
inline constexpr int8_t ODBC_RAN_ARRAY = 2;

// Process-wide state of the back-end.
struct odbc_module {
  SQLHENV env = SQL_NULL_HENV;
  std::list<std::unique_ptr<odbc_connection>> connections;  // newest first
  int32_t timeout = 0;  // seconds; 0 none (-O)
  bool keyset = false;  // keyset-driven cursors (-F 1)
  std::string ini_file = INI_SETTINGS_FILE;
};
odbc_module& odbc_state();

// Stores an ODBC return code (or an own code) as the last error.
void odbc_store(int code);

// --- Reporting ------------------------------------------------------------------------------
// The reporter: turns sv_last_error into the message text and status, drains the driver's error
// queue of the handles given (any may be null) and keeps the database error line's context. label
// names the failed call, or with code ODBC_OWN_KEY is a catalogue key whose text takes the
// statement text as its argument.
void odbc_report_error(int function, const odbc_session* session, SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt,
                       const char* label, const char* statement);
// Replaces the status of the last report.
void odbc_record_status(int status);
// Out of memory: code -1, the ERR_HSMEMORY text, status HSMEMORY.
void sv_out_of_memory();
// Called between two tries of a call that answered SQL_STILL_EXECUTING.
void odbc_wait_hook(int tries);
// Repeats call while it answers SQL_STILL_EXECUTING, a bounded number of times; its last code.
template <class F>
SQLRETURN odbc_retry(F call) {
  SQLRETURN rc = call();
  for (int tries = 1; rc == SQL_STILL_EXECUTING && tries < 100000; ++tries) {
    odbc_wait_hook(tries);
    rc = call();
  }
  return rc;
}
// The connection string with every password value masked, for logs and messages.
std::string odbc_mask_password(const std::string& text);

// --- Connections ----------------------------------------------------------------------------
// Closes, unbinds and resets the connection's own statement.
void odbc_reset_own(odbc_connection* c);
// psqlODBC reads a query's whole result into the client when it executes it unless told to read
// it through a server cursor in pieces: switches that on for the connection (its attributes
// UseDeclareFetch and Fetch); odbc_fetch_size sets the rows of one piece before a query runs, the
// row capacity of its result descriptor, so a statement holds no more than its buffers' rows.
void odbc_fetch_in_pieces(odbc_connection* c);
void odbc_fetch_size(odbc_connection* c, int32_t rows);
int odbc_dbms_name(const odbc_session* session, char* buffer, SQLSMALLINT size, SQLSMALLINT* length);
// The duplicate-key test on the connection's own statement: learns the native code of a
// duplicate key (0 when the product cannot tell one from other errors) and writes it to the ini
// file's section of the product.
void odbc_probe_duplicate_key(odbc_session* session, odbc_connection* c);

// --- Descriptor entries -------------------------------------------------------------------------
// An entry's ODBC scale and SQL data type (0 not yet known), kept in its two back-end words; its
// conversion buffer holds the ODBC DATE, TIME or TIMESTAMP structures of a date/time column.
inline int32_t& odbc_var_scale(svda_var& v) { return v.word[0]; }
inline int32_t& odbc_var_sql_type(svda_var& v) { return v.word[1]; }

// --- Cursors ------------------------------------------------------------------------------------
// On a single-thread-select data source: buffers the rows of the result set that another cursor
// of the session still has open, so a new statement can run. Nothing elsewhere, or for except.
void drain_single_thread_select(odbc_session* session, odbc_cursor* except);

// --- Prepared cursors: binding and execution ----------------------------------------------------
// The statement options every statement gets: keyset cursors when asked (-F 1), the query timeout
// (-O).
void odbc_set_statement_options(SQLHSTMT stmt);
// Binds each parameter or result column onto its buffers by its SQL class and value type; a date
// or time entry gets its heap buffer of ODBC structures here. 0, or -1 (the binding stops at the
// first call that fails). A null descriptor binds nothing.
int bind_parameters(odbc_session* session, odbc_cursor* cursor, SVDA* params);
int bind_result_columns(odbc_cursor* cursor, SVDA* results);
// The column size a date or time parameter is bound with: 10, 8, or for a timestamp 23, with 3
// digits of fraction: a driver that formats the value by its size (SQLite ODBC) keeps the
// milliseconds only so.
SQLULEN odbc_datetime_column_size(const svda_var& v);
// The C structure's bytes of a date/time entry's SQL type (0 for another type).
size_t odbc_datetime_struct_bytes(int32_t sql_type);
// A driver reads and writes an array of date/time structures (several parameter rows in one
// execution, a rowset of several rows in one fetch) at the structure's own size apart, while a
// descriptor keeps them SQL length apart: pack moves rows 1 to rows - 1 together for the driver
// before it reads them, spread moves them back to their places after it wrote them.
void odbc_pack_datetime_rows(SVDA* d, int32_t rows);
void odbc_spread_datetime_rows(SVDA* d, int32_t rows);

// The report of a failed execution step: 0 when the last code is a success, else reported with
// the label and the statement text, -1.
int report_exec_error(odbc_cursor* cursor, const char* label);
// Closes the cursor's open result set before an execution; states 0 and 1 become 0. 0 or -1.
int close_cursor_result(odbc_cursor* cursor);
// Parameter indicators for the driver (SQL_NULL_DATA, SQL_NTS) and date/time structures of rows
// from to to - 1; the first row whose date or time cannot be converted, or to.
int32_t prepare_param_rows(odbc_cursor* cursor, SVDA* params, int32_t from, int32_t to);
// Back from the driver's indicators: output texts cut of trailing blanks, SQL_NTS back to 0.
void restore_param_strings(SVDA* params);
// A parameter value (text in the display format, or seconds since 1980-01-01 as an analog, long
// analog or float) into the DATE, TIME or TIMESTAMP structure of the entry's SQL type. 0 or -1.
int text_to_odbc_datetime(const svda_var& v, const uint8_t* value, uint8_t* structure);

// --- Fetch ----------------------------------------------------------------------------------
// The modes of save_first_row.
inline constexpr int ODBC_RESTORE_ROW = 1;
inline constexpr int ODBC_SAVE_ROW = 2;
// One SQLFetch: 1 when a row came; 0 at the end of the data (last code 0) or on a failure (last
// code the failure's).
int fetch_one_row(SQLHSTMT stmt);
// Keeps row 0 of every buffer (indicator, value, date/time structure) aside, or puts it back.
void save_first_row(SVDA* d, int mode);
// The fetched rows in the historian's forms: indicators 0 for whole values (NULL stays, a cut
// text keeps a positive one), dates and times from their ODBC structures into their values, texts
// without trailing blanks.
void postprocess_fetched(SVDA* d, int32_t rows);
// An ODBC DATE, TIME or TIMESTAMP structure as the entry's value: a text in the display format,
// or seconds since 1980-01-01 (0 for a date they cannot express). Another SQL type leaves the
// value as it is.
void odbc_datetime_to_value(const svda_var& v, const uint8_t* structure, uint8_t* value);
inline int32_t odbc_var_sql_type(const svda_var& v) { return v.word[1]; }

// --- Describes ----------------------------------------------------------------------------------
// Fills an entry's value type, width, SQL class, SQL length, scale and SQL type from an ODBC SQL
// type, column size and decimal digits.
void sql_type_to_var(svda_var& v, int16_t sql_type, uint64_t column_size, int16_t digits);
// The result columns of one SELECT prepared on the connection's own statement, reported with
// function; a new descriptor, or null (a text that is not a single SELECT is refused).
SVDA* sv_describe_text(SVSESS* session, const char* text, int function);
// sv_describe_text with the table describe's function code.
SVDA* sv_describe_select(SVSESS* session, char* text);
// The parameters of a procedure-call escape: "RETURN_VALUE" for a leading "?=", "Var<n>" for the
// others; null when it has none or on failure.
SVDA* sv_describe_proc(SVSESS* session, const char* text);
