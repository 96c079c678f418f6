// DSN_ARCV's back-end records: the data-source connections shared by connection string, the
// back-end session and cursor on them and the descriptor entries' ODBC words. Every part of the
// ODBC back-end reads the flags and tables that the capability probe leaves in the connection;
// each part's functions are in its own header, the process-wide state in odbc_module.h.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

#include "backends/odbc/odbc_ddl.h"
#include "core/backend/backend.h"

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
  // The server is gone from under it: no new session joins it, and it goes with its last user.
  bool lost = false;
  uint8_t work = 0;  // how the work in hand runs (ODBC_WORK_ ..., odbc_work_begin); 0 none
  odbc_type_table types;  // at most ODBC_TYPE_ENTRIES, in the driver's order
  std::string dbms;       // the product's DBMS name
  // The connection string as a digest (os_secret_digest), compared exactly: the string may hold a
  // password, and no record keeps it.
  uint64_t text_digest = 0;
  std::vector<odbc_session*> users;  // newest first
};

// DSN_ARCV's back-end session: the contract's head, then the back-end's own fields.
struct odbc_session : SVSESS {
  SVSTMT* serial_cursors[3] = {};     // update, select, insert on the SERIAL table
  SVSTMT* open_select = nullptr;      // a result set still open on a single-thread-select source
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
  // Another session's transaction ended the open result (a rollback on a source whose rollback
  // closes cursors): the next fetch says so, never the end of the rows.
  bool result_lost = false;
};
inline constexpr int8_t ODBC_RAN_SINGLE = 1;
inline constexpr int8_t ODBC_RAN_ARRAY = 2;

// --- Descriptor entries -------------------------------------------------------------------------
// An entry's ODBC scale and SQL data type (0 not yet known), kept in its two back-end words; its
// conversion buffer holds the ODBC DATE, TIME or TIMESTAMP structures of a date/time column.
inline int32_t& odbc_var_scale(svda_var& v) { return v.word[0]; }
inline int32_t& odbc_var_sql_type(svda_var& v) { return v.word[1]; }
inline int32_t odbc_var_sql_type(const svda_var& v) { return v.word[1]; }
