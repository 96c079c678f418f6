// The historian's lines of the benchmark: a client task of the kernel that opens a session on the
// running historian and logs, fetches and selects the benchmark's rows through its mailboxes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

#include "bench_table.h"
#include "historian_session.h"
#include "lib/hs_client.h"
#include "lib/hs_names.h"
#include "platform/kernel/kernel.h"

namespace {

// Reads the VmRSS line of /proc/PID/status and returns its number in kB; std::stol skips the
// spaces after "VmRSS:" and stops at " kB", so "VmRSS:   123456 kB" gives 123456. Returns -1 when
// the file cannot be read or has no such line.
long resident_kb(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

// Attaches to the kernel, registers a task, opens a session on the alias and rebuilds BENCHLOG;
// then it measures one-row logging, 100-row logging, one-row fetches and range SELECTs. Each step
// is skipped once the session has failed, and every early return gives back what it took.
void bench_historian(std::vector<bench_line>& out, const historian_target& target, const std::vector<taglog_row>& rows) {
  vk_ref reply_mailbox, historian_mailbox;
  // The same message covers a mailbox text that does not parse and a failed attach.
  if (!vk_ref_parse(target.reply_mailbox, &reply_mailbox) || !vk_ref_parse(target.historian_mailbox, &historian_mailbox) ||
      vk_attach_default() != 0) {
    std::fprintf(stderr, "historian: not measured: no kernel segment (VQKERNEL_SEGMENT)\n");
    return;
  }
  int16_t task = vk_register(target.task.c_str(), "benchmark client");
  hs_conn* conn = nullptr;
  // A negative task number means registration failed, so no session is opened and conn stays null.
  if (task >= 0) conn = hs_open(task, reply_mailbox, historian_mailbox, target.alias, "BENCH");
  if (!conn) {
    std::fprintf(stderr, "historian: not measured: no session on %s (status %d)\n", target.alias.c_str(),
                 int(hs_last_status()));
    if (task >= 0) vk_leave(task);
    vk_detach();
    return;
  }
  const char* system = target.system.c_str();
  const std::vector<hs_column>& log_params = target.engine_classes ? kLogParams : kPlainLogParams;
  const hs_column time_param = target.engine_classes ? kTimeParam : kPlainTimeParam;
  bench_session s{conn};
  // The table may not exist yet; run with may_fail clears the failure, so the session goes on.
  s.run("DROP TABLE BENCHLOG", true);
  s.run("CREATE TABLE BENCHLOG (TAGNAME CHAR(32), LOGTIME " + target.time_type + ", VALUE FLOAT)");
  s.run("CREATE UNIQUE INDEX BENCHKEY ON BENCHLOG (TAGNAME, LOGTIME)");
  // One statement with 100 parameter rows serves both the one-row and the 100-row EXECs. A handle
  // of 0 means the PREP failed, and every loop below tests it.
  uint32_t log = s.prepare("log into BENCHLOG (TAGNAME, LOGTIME, VALUE) values (?, ?, ?)", 0, 100, log_params);
  // The client side's pid 0 stands for this process. A server side is added from the other
  // PostgreSQL backend or from --server-pid, when either is given.
  std::vector<bench_side> sides = {{"historian", pid_t(target.pid)}, {"client", 0}};
  if (!target.server_conninfo.empty())
    if (long server = postgres_other_backend(target.server_conninfo)) sides.push_back({"server", pid_t(server)});
  if (target.server_pid) sides.push_back({"server", pid_t(target.server_pid)});
  // "log " rows: the first tenth one per EXEC, the rest 100 per EXEC.
  size_t single = rows.size() / 10;
  hs_reply reply;
  {
    bench_phase phase("historian log 1", sides);
    for (size_t i = 0; log && i < single && !s.failed; ++i) s.exec(log, 1, log_rows(log_params, rows, i, 1), &reply);
    bench_result r = phase.finish(double(single));
    // A line only when rows were logged: 100000 rows give single = 10000.
    if (!s.failed && single)
      out.push_back(bench_rate_line("log rows, 1 per request", std::string(system) + ", one-row EXEC", r, "rows/s"));
  }
  // The 100-row EXECs on the same statement as the one-row ones, as a client logs both ways.
  size_t done = 0;
  {
    bench_phase phase("historian log 100", sides);
    // Only whole batches of 100 follow the one-row tenth, so a tail is not logged. With 1005 rows,
    // single is 100, done ends at 900 and 5 rows stay unlogged.
    for (size_t i = single; log && i + 100 <= rows.size() && !s.failed; i += 100, done += 100)
      s.exec(log, 100, log_rows(log_params, rows, i, 100), &reply);
    bench_result r = phase.finish(double(done));
    if (!s.failed && done)
      out.push_back(bench_rate_line("log rows, 100 per batch", std::string(system) + ", 100-row EXEC", r, "rows/s"));
  }

  // Round trip: one-row FTCHes of a SELECT over the stored rows.
  uint32_t all = s.prepare("select TAGNAME, LOGTIME, VALUE from BENCHLOG", 1, 0, {});
  // The SELECT is executed once, and each FTCH then asks for one row of its result.
  if (all && s.exec(all, 0, {}, &reply)) {
    // Capped at 20000, or fewer when fewer rows were stored.
    const int n = static_cast<int>(std::min<size_t>(20000, single + done));
    bench_phase phase("historian round trip", sides);
    int got = 0;
    // Only fetches that return exactly one row count. With no end flag, an end-of-fetch block
    // returns 0 and a failure returns -1.
    for (int i = 0; i < n && !s.failed; ++i) got += s.fetch(all, 1) == 1;
    bench_result r = phase.finish(got);
    if (!s.failed && got)
      out.push_back(bench_rate_line("request round trip", std::string(system) + ", one-row FTCH", r, "round trips/s"));
    s.close_statement(all);
  }

  // Indexed range SELECT: one tag over 100 of its times, fetched 100 rows at a time.
  const std::vector<hs_column> range_params = {log_params[0], time_param, time_param};
  uint32_t range = s.prepare("select TAGNAME, LOGTIME, VALUE from BENCHLOG where TAGNAME = ? and LOGTIME between ? and ?",
                             100, 1, range_params);
  std::vector<range_query> queries = range_queries(rows, 2000);
  if (range && !queries.empty()) {
    long fetched = 0;
    bench_phase phase("historian range", sides);
    for (const range_query& q : queries) {
      std::vector<uint8_t> row;
      hs_encode_row(row, range_params, {{false, q.tag}, {false, date_digits(q.from)}, {false, date_digits(q.to)}});
      // A failed EXEC has set s.failed, so the loop stops and no line is added.
      if (!s.exec(range, 1, row, &reply)) break;
      // Blocks of up to 100 rows are fetched until a fetch returns 0 at the end of the result, or
      // -1 on failure.
      for (int got; (got = s.fetch(range, 100)) > 0;) fetched += got;
    }
    bench_result r = phase.finish(double(fetched));
    if (!s.failed) out.push_back(bench_rate_line("indexed range SELECT", system, r, "rows fetched/s"));
  }

  // Resident memory after the rows of the memory line are logged.
  if (target.pid && target.memory_rows > 0 && log) {
    // The new set's first `logged` rows are skipped, and only whole batches of 100 after them are
    // logged. When memory_rows is no more than that, nothing more is logged and the memory is read
    // as it stands.
    size_t logged = single + done;
    std::vector<taglog_row> more = taglog_rows(target.memory_rows);
    for (size_t i = logged; i + 100 <= more.size() && !s.failed; i += 100) s.exec(log, 100, log_rows(log_params, more, i, 100), &reply);
    // The historian's own process is read, not this one; the kB figure is shown as MiB by dividing
    // by 1024.
    long kb = resident_kb(target.pid);
    if (!s.failed && kb > 0)
      out.push_back({"resident memory after " + std::to_string(target.memory_rows) + " logged rows", system,
                     kb / 1024.0, "MiB", {}});
  }
  if (log) s.close_statement(log);
  hs_close(conn);
  vk_leave(task);
  vk_detach();
}
