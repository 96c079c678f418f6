// A client's session: its login, its SQLite connection to the database in use, its options, and
// the statements it runs; and the state the server's sessions share (logins, procedures, faults).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/tds_server/tds_errors.h"
#include "tools/tds_server/tds_faults.h"
#include "tools/tds_server/tds_sql.h"
#include "tools/tds_server/tds_values.h"
#include "tools/tds_server/tds_wire.h"

struct tds_proc_param {
  std::string name;  // with its '@', lower case
  std::string type;  // as declared: "varchar(32)"
  bool output = false;
  bool has_default = false;
  tds_value default_value;
};

// A stored procedure: its parameters and its body, parsed once at creation.
struct tds_proc {
  std::string name;
  std::vector<tds_proc_param> params;
  std::vector<tsql_stmt> body;
};

struct tds_server {
  std::string name = "VQTDS";
  std::string dir;                            // the database directory: one NAME.db file per database
  std::map<std::string, std::string> logins;  // user, password
  std::string default_database = "master";
  int busy_ms = 10000;
  bool trace = false;  // each request's text (never a login's password) to standard error
  tds_faults faults;
  std::atomic<int> next_spid{1};

  // Procedures of every database, keyed by database and lower-case name; shared by all sessions,
  // as a server's procedures are.
  std::mutex procs_mu;
  std::map<std::string, std::shared_ptr<const tds_proc>> procs;
};

struct tds_frame;
enum tds_outcome { TDS_OK, TDS_FAILED, TDS_ABORT };

struct tds_session {
  tds_server* server = nullptr;
  int spid = 0;
  std::string user, host, app;
  std::string database;
  sqlite3* db = nullptr;
  bool parseonly = false;
  bool nocount = false;
  int64_t rowcount_limit = 0;
  int trancount = 0;
  int64_t error = 0;     // @@error: the number of the last error, 0 after a statement that succeeded
  int64_t rowcount = 0;  // @@rowcount
  // Runs one statement of a procedure's body: tds_run_statement, set where the session is made. A
  // body's statements may call procedures again, so the procedures reach the statement runner
  // above them through this.
  tds_outcome (*run_statement)(tds_session& s, const tsql_stmt& st, tds_frame& f, tds_out& out) = nullptr;
};

// A procedure's running state: its variables, and how it ended.
struct tds_frame {
  const tds_proc* proc = nullptr;  // none in a language batch
  std::map<std::string, tds_value> vars;
  bool returned = false;
  int32_t status = 0;        // the value of an explicit return
  int32_t error_status = 0;  // the reserved status its worst error gives
};

// Opens the database name of the directory (false when there is none) and makes it the session's.
bool tds_session_open_db(tds_session& s, const std::string& name);
void tds_session_close(tds_session& s);
// Whether a database of that name exists (names are identifiers).
bool tds_database_exists(const tds_server& server, const std::string& name);

// Runs a language batch, writing every token of its reply and the final DONE.
void tds_run_batch(tds_session& s, const std::string& text, tds_out& out);
// Runs a procedure called by RPC with its parameter values, named or by position.
void tds_run_rpc(tds_session& s, const std::string& name, const std::vector<tds_param_format>& formats,
                 const std::vector<tds_value>& values, tds_out& out);

// Writes a server message; errors (severity above 10) also set @@error and the frame's status.
void tds_message(tds_session& s, tds_out& out, tds_frame& f, const tds_error& e);
// Runs one statement of a batch or procedure body.
tds_outcome tds_run_statement(tds_session& s, const tsql_stmt& st, tds_frame& f, tds_out& out);
// Runs a plain statement on SQLite, with its rows and its DONE.
tds_outcome tds_run_sql(tds_session& s, const tsql_stmt& st, tds_frame& f, tds_out& out);
// The DONE of a statement: DONEINPROC inside a procedure.
void tds_statement_done(tds_session& s, tds_frame& f, tds_out& out, uint16_t status, int64_t count, bool counted);
// A statement's end without rows: success clears @@error; a failure sends its message first.
tds_outcome tds_succeed(tds_session& s, tds_frame& f, tds_out& out);
tds_outcome tds_fail(tds_session& s, tds_frame& f, tds_out& out, const tds_error& e, tds_outcome outcome = TDS_ABORT);
// Evaluates an expression (IF conditions, RETURN values) with the frame's variables.
bool tds_eval(tds_session& s, const std::vector<tsql_token>& expr, tds_frame& f, tds_value& out, tds_error& err);

// Procedures: create, drop, and run with arguments (values by parameter name).
tds_outcome tds_create_proc(tds_session& s, const tsql_stmt& st, tds_frame& f, tds_out& out);
tds_outcome tds_drop_procs(tds_session& s, const tsql_stmt& st, tds_frame& f, tds_out& out);
tds_outcome tds_exec_statement(tds_session& s, const tsql_stmt& st, tds_frame& f, tds_out& out);
std::shared_ptr<const tds_proc> tds_find_proc(tds_session& s, const std::string& name);
// Runs p with the arguments; writes RETURNSTATUS, the values of the parameters named in outputs
// (PARAMFMT and PARAMS) and DONEPROC.
void tds_call_proc(tds_session& s, const tds_proc& p, std::vector<std::pair<std::string, tds_value>> named,
                   std::vector<tds_value> positional, const std::vector<std::string>& outputs, tds_out& out,
                   bool more_follows);

// The catalogue of a connection: functions (host_name, object_id, index_col ...) and the views
// sysobjects, sysindexes, syscolumns, systypes over SQLite's own catalogue.
bool tds_catalog_install(tds_session& s);
// Makes sysobjects list the procedures of the session's database as they are now (type 'P').
void tds_catalog_refresh_procs(tds_session& s);
