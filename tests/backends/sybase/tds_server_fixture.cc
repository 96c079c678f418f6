// The test's own vq_tds_server and the plain DB-Library connection beside the back-end.
#include "tests/backends/sybase/tds_server_fixture.h"

#include <sybfront.h>
#include <sybdb.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/tds_server_process.h"

#ifndef VQ_BIN_DIR
#define VQ_BIN_DIR "."
#endif

// Makes a scratch directory from the template, spawns the server there with the fixed database and
// login plus the caller's options, and only on success points FREETDSCONF at the generated
// configuration; the 1 overwrites any value already set.
bool tds_test_server_start(tds_test_server* server, const std::vector<std::string>& options, std::string* error) {
  char tmpl[] = "/tmp/tds_test_XXXXXX";
  if (!mkdtemp(tmpl)) {
    *error = "no scratch directory";
    return false;
  }
  server->dir = tmpl;
  std::vector<std::string> args = {"--dir", server->dir, "--database", TDS_TEST_DATABASE, "--login",
                                   std::string(TDS_TEST_USER) + ":" + TDS_TEST_PASSWORD};
  args.insert(args.end(), options.begin(), options.end());
  const std::string conf = server->dir + "/freetds.conf";
  if (!tds_server_spawn(std::string(VQ_BIN_DIR) + "/vq_tds_server", args, server->dir + "/server.log", conf,
                        &server->pid, &server->port, error)) {
    // Stopping after a failed spawn removes the scratch directory so nothing is left behind.
    tds_test_server_stop(server);
    return false;
  }
  setenv("FREETDSCONF", conf.c_str(), 1);
  return true;
}

void tds_test_server_stop(tds_test_server* server) {
  tds_server_end(&server->pid);
  if (!server->dir.empty()) std::filesystem::remove_all(server->dir);
  server->dir.clear();
}

connect_params tds_test_params(const char* client) {
  connect_params p;
  p.user = TDS_TEST_USER;
  p.password = TDS_TEST_PASSWORD;
  p.database = TDS_TEST_DATABASE;
  p.client_name = client;
  p.target = TDS_TEST_SERVER;
  return p;
}

namespace {

int32_t g_message = 0;

int capture_message(DBPROCESS*, DBINT number, int, int, char*, char*, char*, int) {
  // Messages 5701 and 3621 never overwrite the recorded number, so the result is the last other
  // message the batch drew.
  if (number != 5701 && number != 3621) g_message = number;
  return 0;
}

}  // namespace

// Resets the recorded number and restores the previous message handler afterwards, so the capture
// applies to this one batch only.
int32_t tds_direct_message(const std::string& statement) {
  g_message = 0;
  dbinit();
  MHANDLEFUNC before = dbmsghandle(capture_message);
  tds_direct({statement});
  dbmsghandle(before);
  return g_message;
}

std::vector<int32_t> tds_direct(const std::vector<std::string>& statements) {
  std::vector<int32_t> ids;
  if (dbinit() == FAIL) return ids;
  dbsetversion(DBVERSION_100);
  LOGINREC* login = dblogin();
  DBSETLUSER(login, TDS_TEST_USER);
  DBSETLPWD(login, TDS_TEST_PASSWORD);
  DBSETLAPP(login, "direct");
  DBPROCESS* dbproc = dbopen(login, TDS_TEST_SERVER);
  dbloginfree(login);
  if (!dbproc) return ids;
  if (dbuse(dbproc, TDS_TEST_DATABASE) != FAIL) {
    for (const std::string& sql : statements) {
      // Cleared for each statement, so only the rows of the last statement are returned; one whose
      // execution fails leaves the list empty.
      ids.clear();
      dbcmd(dbproc, sql.c_str());
      if (dbsqlexec(dbproc) == FAIL) continue;
      RETCODE rc;
      while ((rc = dbresults(dbproc)) != NO_MORE_RESULTS && rc != FAIL) {
        DBINT id = 0;
        if (DBROWS(dbproc) == SUCCEED && dbnumcols(dbproc) > 0) {
          // Binds the first column as an integer into id, so each regular row appends its value.
          dbbind(dbproc, 1, INTBIND, 0, reinterpret_cast<BYTE*>(&id));
          while (dbnextrow(dbproc) == REG_ROW) ids.push_back(id);
        }
      }
    }
  }
  dbclose(dbproc);
  return ids;
}
