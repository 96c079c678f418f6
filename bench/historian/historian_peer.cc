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
#include "lib/hs_client.h"
#include "lib/hs_names.h"
#include "platform/kernel/kernel.h"

namespace {

// A time in the historian's default display form, YYYYMMDDhhmmss and milliseconds, for a DATE column.
std::string date_digits(long long seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S000", &tm);
  return text;
}

// A DATE parameter as text: the engine's describe gives class 52, width 20, SQL length 17.
const hs_column kTimeParam = {3, 20, 52, 17, ""};
const std::vector<hs_column> kLogParams = {{3, 33, 50, 32, ""}, kTimeParam, {2, 8, 51, 8, ""}};
// The same parameters without classes: texts and a FLOAT, as a client that skipped the describe.
const hs_column kPlainTimeParam = {3, 24, 0, 0, ""};
const std::vector<hs_column> kPlainLogParams = {{3, 33, 0, 0, ""}, kPlainTimeParam, {2, 8, 0, 0, ""}};

struct session {
  hs_conn* conn;
  bool failed = false;

  bool quiet = false;  // a failure that is expected (the DROP of a table that may not exist)

  bool call(hs_request& r, hs_reply* reply) {
    if (failed) return false;
    if (!hs_call(conn, r, reply) || (reply->status > 1 && reply->status != HSENDOFFETCH)) {
      failed = true;
      if (quiet) return false;
      std::fprintf(stderr, "historian: %s failed: status %d %s\n", hs_function_short_name(r.code), int(reply->status),
                   reply->head.text.c_str());
      return false;
    }
    return true;
  }
  // PREP with a result descriptor of result_rows rows (the described columns) and the parameters.
  uint32_t prepare(const std::string& sql, uint16_t result_rows, uint16_t param_rows,
                   const std::vector<hs_column>& params) {
    hs_request r;
    r.code = FNC_HS_PREP;
    r.handle = conn->session;
    r.text[0] = sql;
    hs_encode_request_descriptor(r.rest, result_rows, {});  // the described columns, result_rows rows
    hs_encode_request_descriptor(r.rest, params.empty() ? 0 : param_rows, params);
    hs_reply reply;
    uint32_t handle = 0;
    uint16_t kind = 0;
    if (!call(r, &reply) || !hs_decode_handle_reply(reply, &handle, &kind)) return 0;
    return handle;
  }

  bool exec(uint32_t statement, uint16_t count, std::vector<uint8_t> rows, hs_reply* reply) {
    hs_request r;
    r.code = FNC_HS_EXEC;
    r.handle = statement;
    r.count = count;
    r.rest = std::move(rows);
    return call(r, reply);
  }
  // FTCH: the rows the reply carries, or -1.
  int fetch(uint32_t statement, uint16_t most) {
    hs_request r;
    r.code = FNC_HS_FTCH;
    r.handle = statement;
    r.count = most;
    hs_reply reply;
    uint16_t rows = 0;
    size_t at = 0;
    if (!call(r, &reply)) return -1;
    if (reply.status == HSENDOFFETCH) return 0;
    return hs_decode_fetch_reply(reply, &rows, &at) ? rows : -1;
  }
  void close_statement(uint32_t statement) {
    hs_request r;
    r.code = FNC_HS_CLST;
    r.handle = statement;
    hs_reply reply;
    call(r, &reply);
  }
  bool run(const std::string& sql, bool may_fail = false) {
    quiet = may_fail;
    uint32_t s = prepare(sql, 0, 0, {});
    hs_reply reply;
    bool ok = s && exec(s, 0, {}, &reply);
    if (s) close_statement(s);
    if (may_fail) failed = false;
    quiet = false;
    return ok;
  }
};

std::vector<uint8_t> log_rows(const std::vector<hs_column>& params, const std::vector<taglog_row>& rows, size_t from,
                              size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = from; i < from + n; ++i)
    hs_encode_row(out, params,
                  {{false, rows[i].tag}, {false, date_digits(rows[i].time)}, {false, std::to_string(rows[i].value)}});
  return out;
}

long resident_kb(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

void bench_historian(std::vector<bench_line>& out, const historian_target& target, const std::vector<taglog_row>& rows) {
  vk_ref reply_mailbox, historian_mailbox;
  if (!vk_ref_parse(target.reply_mailbox, &reply_mailbox) || !vk_ref_parse(target.historian_mailbox, &historian_mailbox) ||
      vk_attach_default() != 0) {
    std::fprintf(stderr, "historian: not measured: no kernel segment (VQKERNEL_SEGMENT)\n");
    return;
  }
  int16_t task = vk_register(target.task.c_str(), "benchmark client");
  hs_conn* conn = nullptr;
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
  session s{conn};
  s.run("DROP TABLE BENCHLOG", true);
  s.run("CREATE TABLE BENCHLOG (TAGNAME CHAR(32), LOGTIME " + target.time_type + ", VALUE FLOAT)");
  s.run("CREATE UNIQUE INDEX BENCHKEY ON BENCHLOG (TAGNAME, LOGTIME)");
  uint32_t log = s.prepare("log into BENCHLOG (TAGNAME, LOGTIME, VALUE) values (?, ?, ?)", 0, 100, log_params);
  std::vector<bench_side> sides = {{"historian", pid_t(target.pid)}, {"client", 0}};
  if (!target.server_conninfo.empty())
    if (long server = postgres_other_backend(target.server_conninfo)) sides.push_back({"server", pid_t(server)});
  // "log " rows: the first tenth one per EXEC, the rest 100 per EXEC.
  size_t single = rows.size() / 10;
  hs_reply reply;
  {
    bench_phase phase("historian log 1", sides);
    for (size_t i = 0; log && i < single && !s.failed; ++i) s.exec(log, 1, log_rows(log_params, rows, i, 1), &reply);
    bench_result r = phase.finish(double(single));
    if (!s.failed && single)
      out.push_back(bench_rate_line("log rows, 1 per request", std::string(system) + ", one-row EXEC", r, "rows/s"));
  }
  // The 100-row EXECs on the same statement as the one-row ones, as a client logs both ways.
  size_t done = 0;
  {
    bench_phase phase("historian log 100", sides);
    for (size_t i = single; log && i + 100 <= rows.size() && !s.failed; i += 100, done += 100)
      s.exec(log, 100, log_rows(log_params, rows, i, 100), &reply);
    bench_result r = phase.finish(double(done));
    if (!s.failed && done)
      out.push_back(bench_rate_line("log rows, 100 per batch", std::string(system) + ", 100-row EXEC", r, "rows/s"));
  }

  // Round trip: one-row FTCHes of a SELECT over the stored rows.
  uint32_t all = s.prepare("select TAGNAME, LOGTIME, VALUE from BENCHLOG", 1, 0, {});
  if (all && s.exec(all, 0, {}, &reply)) {
    const int n = static_cast<int>(std::min<size_t>(20000, single + done));
    bench_phase phase("historian round trip", sides);
    int got = 0;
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
      if (!s.exec(range, 1, row, &reply)) break;
      for (int got; (got = s.fetch(range, 100)) > 0;) fetched += got;
    }
    bench_result r = phase.finish(double(fetched));
    if (!s.failed) out.push_back(bench_rate_line("indexed range SELECT", system, r, "rows fetched/s"));
  }

  // Resident memory after the rows of the memory line are logged.
  if (target.pid && target.memory_rows > 0 && log) {
    size_t logged = single + done;
    std::vector<taglog_row> more = taglog_rows(target.memory_rows);
    for (size_t i = logged; i + 100 <= more.size() && !s.failed; i += 100) s.exec(log, 100, log_rows(log_params, more, i, 100), &reply);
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
