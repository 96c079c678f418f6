// The server process and the DB-Library side of the tests.
#include "tests/tds_server/tds_server_fixture.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "tests/support/tds_server_process.h"

// Every event DB-Library reports through on_error and on_message, appended in the order it arrives
// across all sessions. Nothing here clears it, so each test clears it before the exchange it
// checks.
std::vector<dbl_event> g_events;

// Makes a fresh scratch directory and creates the fault file empty. It then spawns the server with
// the two fixed logins and vqdb ahead of OPTIONS, and writes freetds.conf into the directory. If
// the spawn fails, pid may already be set, so stop() can still end the process.
bool tds_test_server::start(const std::vector<std::string>& options) {
  char tmpl[] = "/tmp/vqtdstest.XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  dir = tmpl;
  fault_file = dir + "/faults";
  std::ofstream(fault_file).flush();
  std::vector<std::string> args = {"--dir", dir, "--database", "vqdb", "--login", "vq:vqpass",
                                   "--login", "other:pw2", "--fault-file", fault_file};
  args.insert(args.end(), options.begin(), options.end());
  std::string error;
  if (tds_server_spawn(std::string(VQ_BIN_DIR) + "/vq_tds_server", args, "", dir + "/freetds.conf", &pid, &port,
                       &error))
    return true;
  std::fprintf(stderr, "%s\n", error.c_str());
  return false;
}

// The process is reaped before its directory, databases and all, is removed.
void tds_test_server::stop() {
  tds_server_end(&pid);
  if (!dir.empty()) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::perror("rm");
  }
}

void tds_test_server::faults(const std::string& lines) {
  // Written aside and renamed, so that the server never reads half a file.
  std::string tmp = fault_file + ".new";
  // The temporary stream is closed at the end of this statement, so the whole text is on disk
  // before the rename.
  std::ofstream(tmp) << lines;
  std::rename(tmp.c_str(), fault_file.c_str());
}

std::vector<int> dbl_numbers() {
  std::vector<int> r;
  for (const dbl_event& e : g_events) r.push_back(e.number);
  return r;
}

namespace {

// Answering INT_CANCEL lets the DB-Library call in progress fail rather than retry, and the fault
// test relies on this for its time-out. DB-Library errors carry no state, so 0 is stored, and a
// null text is kept as an empty string.
int on_error(DBPROCESS*, int severity, int dberr, int, char* text, char*) {
  g_events.push_back({false, dberr, severity, 0, text ? text : ""});
  return INT_CANCEL;
}

int on_message(DBPROCESS*, DBINT number, int state, int severity, char* text, char*, char*, int) {
  g_events.push_back({true, int(number), severity, state, text ? text : ""});
  return 0;
}

std::string cell(DBPROCESS* db, int c) {
  // A value is NULL only when its length is zero and its data is absent too; a zero length alone
  // is not taken as NULL.
  if (dbdatlen(db, c) == 0 && dbdata(db, c) == nullptr) return "NULL";
  int type = dbcoltype(db, c);
  if (type == SYBDATETIME) {
    DBDATEREC d;
    dbdatecrack(db, &d, reinterpret_cast<DBDATETIME*>(dbdata(db, c)));
    char b[40];
    // datemonth counts from zero, hence the +1: 31 December 2001 at 23:59:30 cracks to month 11
    // and prints as 2001-12-31 23:59:30.000.
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03d", d.dateyear, d.datemonth + 1, d.datedmonth,
                  d.datehour, d.dateminute, d.datesecond, d.datemsecond);
    return b;
  }
  char b[512];
  // At most 511 bytes are converted, leaving room for the terminator that SYBCHAR output does not
  // carry. A failed conversion shows as ?.
  DBINT n = dbconvert(db, type, dbdata(db, c), dbdatlen(db, c), SYBCHAR, reinterpret_cast<BYTE*>(b), sizeof b - 1);
  if (n < 0) return "?";
  b[n] = 0;
  return b;
}

}  // namespace

void dbl_setup(const tds_test_server& server) {
  // Set on every call so DB-Library reads the current server's freetds.conf. dbinit, the version
  // and the handlers are set up once per process, because the flag is static.
  setenv("FREETDSCONF", (server.dir + "/freetds.conf").c_str(), 1);
  static bool started = false;
  if (!started) {
    dbinit();
    dbsetversion(DBVERSION_100);
    dberrhandle(on_error);
    dbmsghandle(on_message);
    started = true;
  }
}

// Always logs in to the server name VQTDS, which the freetds.conf written at start names. The
// login record is freed whatever dbopen answers, and a null result leaves the reasons in g_events.
DBPROCESS* dbl_open(const std::string& user, const std::string& password, const std::string& app) {
  LOGINREC* login = dblogin();
  DBSETLUSER(login, user.c_str());
  DBSETLPWD(login, password.c_str());
  DBSETLAPP(login, app.c_str());
  DBPROCESS* db = dbopen(login, "VQTDS");
  dbloginfree(login);
  return db;
}

void dbl_read(DBPROCESS* db, dbl_reply& r) {
  RETCODE rc;
  // Stops at the first FAIL from dbresults or dbnextrow and leaves ended false, so a reply read to
  // its end can be told from one cut off.
  while ((rc = dbresults(db)) != NO_MORE_RESULTS) {
    if (rc == FAIL) return;
    dbl_result res;
    int n = dbnumcols(db);
    for (int c = 1; c <= n; ++c) {
      res.names.push_back(dbcolname(db, c));
      res.types.push_back(dbcoltype(db, c));
      res.lengths.push_back(dbcollen(db, c));
    }
    while ((rc = dbnextrow(db)) != NO_MORE_ROWS) {
      if (rc == FAIL) return;
      std::vector<std::string> row;
      for (int c = 1; c <= n; ++c) row.push_back(cell(db, c));
      res.rows.push_back(row);
    }
    res.count = DBCOUNT(db);
    // Results with no columns and no rows, such as those of inserts or creates, are dropped, so
    // results[0] is the first select. A select of no rows is still kept, because it has columns.
    if (n > 0 || !res.rows.empty()) r.results.push_back(res);
    if (dbhasretstat(db)) {
      r.has_status = true;
      r.status = dbretstatus(db);
    }
  }
  r.ended = true;
  if (dbhasretstat(db)) {
    r.has_status = true;
    r.status = dbretstatus(db);
  }
  // Output parameters are read only after NO_MORE_RESULTS. A zero length shows as NULL and a
  // failed conversion as an empty string.
  for (int k = 1; k <= dbnumrets(db); ++k) {
    char b[256];
    DBINT n = dbconvert(db, dbrettype(db, k), dbretdata(db, k), dbretlen(db, k), SYBCHAR, reinterpret_cast<BYTE*>(b),
                        sizeof b - 1);
    b[n < 0 ? 0 : n] = 0;
    r.returns.push_back(dbretlen(db, k) == 0 ? "NULL" : b);
  }
}

dbl_reply dbl_run(DBPROCESS* db, const std::string& sql) {
  dbl_reply r;
  dbcmd(db, sql.c_str());
  r.sent = dbsqlexec(db);
  if (r.sent == SUCCEED) dbl_read(db, r);
  return r;
}

dbl_reply dbl_rpc(DBPROCESS* db, const std::string& proc, const std::vector<dbl_param>& params) {
  dbl_reply r;
  if (dbrpcinit(db, proc.c_str(), 0) == FAIL) return r;
  // The values must outlive dbrpcsend: DB-Library keeps pointers to them.
  std::vector<std::vector<BYTE>> values(params.size());
  for (size_t k = 0; k < params.size(); ++k) {
    const dbl_param& p = params[k];
    DBINT length;
    if (p.null) {
      length = 0;
    } else if (p.type == SYBVARCHAR || p.type == SYBCHAR) {
      values[k].assign(p.text.begin(), p.text.end());
      length = DBINT(p.text.size());
    } else {
      values[k].resize(64);
      // Other types are converted from text into a 64-byte buffer. The converted length serves
      // only to catch a failed conversion, which returns with sent still FAIL; -1 is passed in its
      // place.
      length = dbconvert(db, SYBCHAR, reinterpret_cast<const BYTE*>(p.text.c_str()), DBINT(p.text.size()), p.type,
                         values[k].data(), 64);
      if (length < 0) return r;
      length = -1;
    }
    // Copied because dbrpcparam takes a non-const name. An empty name is passed as null, so the
    // parameter goes by position.
    std::string name = p.name;
    if (dbrpcparam(db, name.empty() ? nullptr : name.data(), p.output ? DBRPCRETURN : 0, p.type,
                   p.output ? 255 : -1, length, values[k].empty() ? nullptr : values[k].data()) == FAIL)
      return r;
  }
  if (dbrpcsend(db) == FAIL) return r;
  r.sent = dbsqlok(db);
  if (r.sent == SUCCEED) dbl_read(db, r);
  return r;
}
