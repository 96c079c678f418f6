// A vq_tds_server of the test's own in a scratch directory, and DB-Library calls that gather
// what DB-Library reports: the server's messages, its own errors, results, counts and statuses.
#pragma once

#include <sys/types.h>

#include <sybfront.h>
#include <sybdb.h>

#include <string>
#include <vector>

struct tds_test_server {
  std::string dir;        // scratch: databases, freetds.conf, the fault file
  std::string fault_file;
  int port = 0;
  pid_t pid = -1;

  // Starts the server with these extra options (logins vq:vqpass and other:pw2, database vqdb).
  bool start(const std::vector<std::string>& options = {});
  void stop();
  // Replaces the armed faults with these lines.
  void faults(const std::string& lines);
};

// What the handlers saw since the last clear.
struct dbl_event {
  bool server = false;  // a server message; else a DB-Library error
  int number = 0, severity = 0, state = 0;
  std::string text;
};
extern std::vector<dbl_event> g_events;
std::vector<int> dbl_numbers();  // the numbers of the events, in order

void dbl_setup(const tds_test_server& server);  // dbinit, version 100, handlers, FREETDSCONF
DBPROCESS* dbl_open(const std::string& user, const std::string& password, const std::string& app = "TESTAPP");

struct dbl_result {
  std::vector<std::string> names;
  std::vector<int> types, lengths;
  std::vector<std::vector<std::string>> rows;  // values as text, "NULL" for none
  int count = -1;                              // DBCOUNT after the rows
};

struct dbl_reply {
  RETCODE sent = FAIL;  // dbsqlexec, or dbrpcsend with dbsqlok
  std::vector<dbl_result> results;
  bool ended = false;       // dbresults reached NO_MORE_RESULTS
  bool has_status = false;  // a procedure's return status came
  int status = 0;
  std::vector<std::string> returns;  // values of output parameters, as text
};

dbl_reply dbl_run(DBPROCESS* db, const std::string& sql);

struct dbl_param {
  int type;           // SYBVARCHAR, SYBINT4, SYBFLT8, SYBDATETIME ...
  std::string text;   // the value for character types, or converted from text for others
  bool null = false;
  std::string name = {};  // "@name", or empty to go by position
  bool output = false;  // sent with DBRPCRETURN: its value comes back
};
dbl_reply dbl_rpc(DBPROCESS* db, const std::string& proc, const std::vector<dbl_param>& params);
// Reads the results of a sent command to the end.
void dbl_read(DBPROCESS* db, dbl_reply& r);
