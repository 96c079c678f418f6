// DB-Library alone (FreeTDS's libsybdb) on the Sybase server behind TDS_ARCV, doing what TDS_ARCV
// sends for the same work: an insert procedure created once and run by one remote procedure call
// per row, and a keyed one-row select procedure run by RPC with its row read back.
#include <sybdb.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_table.h"

namespace {

int dblib_error(DBPROCESS*, int, int dberr, int, char* text, char*) {
  std::fprintf(stderr, "dblib: %d %s\n", dberr, text ? text : "");
  return INT_CANCEL;
}

// Server messages of error severity only: 5701 and the like are informational.
int dblib_message(DBPROCESS*, DBINT number, int, int severity, char* text, char*, char*, int) {
  if (severity > 10) std::fprintf(stderr, "dblib: server message %d: %s\n", int(number), text ? text : "");
  return 0;
}

// Every result of the command in hand read to its end; false when one failed.
bool drain(DBPROCESS* p) {
  RETCODE rc;
  while ((rc = dbresults(p)) != NO_MORE_RESULTS) {
    if (rc == FAIL) return false;
    while (dbnextrow(p) != NO_MORE_ROWS) {
    }
  }
  return true;
}

bool run(DBPROCESS* p, const std::string& sql, bool may_fail = false) {
  bool ok = dbcmd(p, sql.c_str()) == SUCCEED && dbsqlexec(p) == SUCCEED;
  ok = drain(p) && ok;
  if (!ok && !may_fail) std::fprintf(stderr, "dblib: failed: %s\n", sql.c_str());
  return ok || may_fail;
}

// A row's time as the datetime the RPC sends, converted from text as TDS_ARCV converts it.
bool to_datetime(DBPROCESS* p, long long seconds, DBDATETIME* out) {
  const std::string text = taglog_time(seconds, "%Y%m%d %H:%M:%S");
  return dbconvert(p, SYBCHAR, reinterpret_cast<const BYTE*>(text.c_str()), -1, SYBDATETIME,
                   reinterpret_cast<BYTE*>(out), -1) > 0;
}

// One RPC of an insert row; its return status says whether the row went in.
bool insert_rpc(DBPROCESS* p, const taglog_row& r) {
  DBDATETIME when;
  double value = r.value;
  if (!to_datetime(p, r.time, &when) || dbrpcinit(p, const_cast<char*>("dblog_insert"), 0) == FAIL ||
      dbrpcparam(p, nullptr, 0, SYBCHAR, -1, DBINT(r.tag.size()), reinterpret_cast<BYTE*>(const_cast<char*>(r.tag.data()))) == FAIL ||
      dbrpcparam(p, nullptr, 0, SYBDATETIME, -1, -1, reinterpret_cast<BYTE*>(&when)) == FAIL ||
      dbrpcparam(p, nullptr, 0, SYBFLT8, -1, -1, reinterpret_cast<BYTE*>(&value)) == FAIL || dbrpcsend(p) == FAIL ||
      dbsqlok(p) == FAIL || !drain(p))
    return false;
  return !dbhasretstat(p) || dbretstatus(p) == 0;
}

}  // namespace

void bench_dblib(std::vector<bench_line>& out, const dblib_target& target, const std::vector<taglog_row>& rows) {
  if (dbinit() == FAIL) return;
  dberrhandle(dblib_error);
  dbmsghandle(dblib_message);
  LOGINREC* login = dblogin();
  DBSETLUSER(login, target.user.c_str());
  DBSETLPWD(login, target.password.c_str());
  DBSETLAPP(login, "historian_bench");
  dbsetlversion(login, DBVERSION_100);
  DBPROCESS* p = dbopen(login, target.server.c_str());
  dbloginfree(login);
  if (!p || dbuse(p, target.database.c_str()) == FAIL) {
    std::fprintf(stderr, "dblib: not measured: no connection to %s\n", target.server.c_str());
    if (p) dbclose(p);
    dbexit();
    return;
  }
  const char* system = "DB-Library alone";
  std::vector<bench_side> sides = {{"client", 0}};
  if (target.server_pid) sides.insert(sides.begin(), {"server", pid_t(target.server_pid)});
  bool ok = run(p, "drop table DBLOG", true) && run(p, "drop proc dblog_insert", true) &&
            run(p, "drop proc dblog_select", true) &&
            run(p, "create table DBLOG (TAGNAME char(32), LOGTIME datetime, VALUE float)") &&
            run(p, "create unique index DBLOGKEY on DBLOG (TAGNAME, LOGTIME)") &&
            run(p, "create proc dblog_insert ( @1 char(32), @2 datetime, @3 float ) as begin insert into DBLOG "
                   "(TAGNAME, LOGTIME, VALUE) values (@1, @2, @3) if @@error = 0 and @@rowcount = 0 return -150 end") &&
            run(p, "create proc dblog_select ( @1 char(32), @2 datetime ) as begin select TAGNAME, LOGTIME, VALUE "
                   "from DBLOG where TAGNAME = @1 and LOGTIME = @2 end");
  // The first tenth one row at a time, the rest in runs of 100 calls: DB-Library sends a call per
  // row either way, so the two lines differ only by the historian's requests.
  const size_t single = rows.size() / 10;
  size_t done = 0;
  if (ok) {
    bench_phase phase("dblib log 1", sides);
    for (; done < single && insert_rpc(p, rows[done]); ++done) {
    }
    bench_result r = phase.finish(double(done));
    ok = done == single;
    if (ok && done) out.push_back(bench_rate_line("log rows, 1 per request", std::string(system) + ", one RPC", r, "rows/s"));
  }
  if (ok) {
    bench_phase phase("dblib log 100", sides);
    size_t i = single;
    for (; i + 100 <= rows.size() && ok; i += 100)
      for (size_t j = i; j < i + 100 && ok; ++j) ok = insert_rpc(p, rows[j]);
    bench_result r = phase.finish(double(i - single));
    if (ok && i > single)
      out.push_back(bench_rate_line("log rows, 100 per batch", std::string(system) + ", 100 RPCs", r, "rows/s"));
  }
  // Round trip: the keyed select procedure by RPC, its one row bound and read.
  if (ok) {
    const int n = static_cast<int>(std::min<size_t>(20000, done));
    char tag[33];
    DBDATETIME when, got_when;
    double value;
    int got = 0;
    bench_phase phase("dblib round trip", sides);
    for (int i = 0; i < n; ++i) {
      const taglog_row& row = rows[size_t(i)];
      if (!to_datetime(p, row.time, &when) || dbrpcinit(p, const_cast<char*>("dblog_select"), 0) == FAIL ||
          dbrpcparam(p, nullptr, 0, SYBCHAR, -1, DBINT(row.tag.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(row.tag.data()))) == FAIL ||
          dbrpcparam(p, nullptr, 0, SYBDATETIME, -1, -1, reinterpret_cast<BYTE*>(&when)) == FAIL ||
          dbrpcsend(p) == FAIL || dbsqlok(p) == FAIL)
        break;
      RETCODE rc;
      while ((rc = dbresults(p)) != NO_MORE_RESULTS && rc != FAIL) {
        if (dbnumcols(p) == 3) {
          dbbind(p, 1, NTBSTRINGBIND, sizeof tag, reinterpret_cast<BYTE*>(tag));
          dbbind(p, 2, DATETIMEBIND, sizeof got_when, reinterpret_cast<BYTE*>(&got_when));
          dbbind(p, 3, FLT8BIND, sizeof value, reinterpret_cast<BYTE*>(&value));
        }
        while (dbnextrow(p) == REG_ROW) ++got;
      }
    }
    bench_result r = phase.finish(got);
    if (got == n && n)
      out.push_back(bench_rate_line("request round trip", std::string(system) + ", keyed one-row select by RPC", r,
                                    "round trips/s"));
    else
      std::fprintf(stderr, "dblib: %d of %d keyed rows found\n", got, n);
  }
  dbclose(p);
  dbexit();
}
