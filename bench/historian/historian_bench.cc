// The historian beside PostgreSQL, SQLite and a bare Unix-domain socket, measured side by side in
// one run and printed as one table.
//
//   historian_bench [--rows N] [--runs N] [--pg CONNINFO] [--dir SCRATCH] [--historian PID]
//                   [--memory-rows N] [--only PEER] [--dsn] [--oci] [--odbc CONNECTION] [--one-client]
//                   [--tds --dblib SERVER --dblib-login USER:PASSWORD --dblib-database NAME --server-pid PID]
//
// Every peer runs --runs times (3 unless told) one after the other; each line is the median of its
// runs, with the CPU time per operation of each process that took part (the historian and its
// client, PostgreSQL's server process and its client, SQLite's process, both ends of the socket).
// The many-client lines (left out with --one-client) run 8, 32 or 4 + 4 clients at once, each its
// own process: the historian's client tasks, PostgreSQL's connections (each with its own server
// process), SQLite's processes on one WAL file; with the 99th percentile of their reply times.
//
// With --historian, the historian of that process serves the alias PLANT on the mailbox 5:1 of the
// kernel segment that VQKERNEL_SEGMENT names, and the benchmark registers there as the task BENCH.
// With --dsn the historian is DSN_ARCV on the mailbox 5:40, its alias PLANT on the same PostgreSQL
// server through the ODBC driver that --odbc names, and the peers are that driver called directly
// and libpq (no SQLite, no socket). scripts/bench.sh builds it optimised, starts a private
// PostgreSQL server and runs it ("bash scripts/bench.sh dsn" for DSN_ARCV).
// With --tds the historian is TDS_ARCV on the mailbox 5:40, its alias PLANT on a Sybase server,
// beside DB-Library called directly on the server that --dblib names ("bash scripts/bench.sh tds"
// runs both on a vq_tds_server of its own, whose process --server-pid names).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_table.h"
#include "many_clients.h"

namespace {

void print_table(const std::vector<bench_line>& lines) {
  int what_w = 11, system_w = 6;
  for (const bench_line& l : lines) {
    what_w = std::max(what_w, static_cast<int>(l.what.size()));
    system_w = std::max(system_w, static_cast<int>(l.system.size()));
  }
  std::printf("%-*s  %-*s %14s  %-14s %10s  %s\n", what_w, "measurement", system_w, "system", "value", "unit",
              "p99 reply", "CPU time per row or round trip");
  std::string last;
  for (const bench_line& l : lines) {
    if (!last.empty() && l.what != last) std::printf("\n");
    char p99[32] = "";
    if (l.p99_ms >= 0) std::snprintf(p99, sizeof p99, "%.2f ms", l.p99_ms);
    std::printf("%-*s  %-*s %14.0f  %-14s %10s  %s\n", what_w, l.what == last ? "" : l.what.c_str(), system_w,
                l.system.c_str(), l.value, l.unit.c_str(), p99, bench_cpu_text(l.cpu).c_str());
    last = l.what;
  }
}

// One line per measurement and system: the median of its runs' rates and of each side's CPU time,
// grouped by measurement in the order in which each first appeared.
std::vector<bench_line> medians(const std::vector<bench_line>& lines) {
  std::vector<bench_line> out;
  auto seen = [&](const bench_line& l, bool system_too) {
    for (const bench_line& o : out)
      if (o.what == l.what && (!system_too || o.system == l.system)) return true;
    return false;
  };
  for (const bench_line& first : lines) {
    if (seen(first, false)) continue;
    for (const bench_line& l : lines) {
      if (l.what != first.what || seen(l, true)) continue;
      std::vector<bench_result> runs;
      std::vector<double> values, p99s;
      for (const bench_line& m : lines)
        if (m.what == l.what && m.system == l.system) {
          values.push_back(m.value);
          p99s.push_back(m.p99_ms);
          runs.push_back(bench_result{1, m.value, m.cpu});
        }
      bench_line median = l;
      median.value = bench_median(values);
      median.cpu = bench_median_of(runs).cpu;
      median.p99_ms = bench_median(p99s);
      out.push_back(median);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  size_t rows = 100000;
  int runs = 3;
  std::string pg, dir = "/tmp", only, odbc;
  bool dsn = false, oci = false, tds = false, many = true;
  dblib_target dblib;
  historian_target historian;
  size_t memory_rows = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) rows = std::strtoul(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--pg") && i + 1 < argc) pg = argv[++i];
    else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
    else if (!std::strcmp(argv[i], "--historian") && i + 1 < argc) historian.pid = std::strtol(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--memory-rows") && i + 1 < argc) memory_rows = std::strtoul(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
    else if (!std::strcmp(argv[i], "--odbc") && i + 1 < argc) odbc = argv[++i];
    else if (!std::strcmp(argv[i], "--dsn")) dsn = true;
    else if (!std::strcmp(argv[i], "--oci")) oci = true;
    else if (!std::strcmp(argv[i], "--one-client")) many = false;
    else if (!std::strcmp(argv[i], "--tds")) tds = true;
    else if (!std::strcmp(argv[i], "--dblib") && i + 1 < argc) dblib.server = argv[++i];
    else if (!std::strcmp(argv[i], "--dblib-database") && i + 1 < argc) dblib.database = argv[++i];
    else if (!std::strcmp(argv[i], "--server-pid") && i + 1 < argc) dblib.server_pid = std::strtol(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--dblib-login") && i + 1 < argc && std::strchr(argv[i + 1], ':')) {
      const std::string login = argv[++i];
      dblib.user = login.substr(0, login.find(':'));
      dblib.password = login.substr(login.find(':') + 1);
    }
    else {
      std::fprintf(stderr,
                   "usage: historian_bench [--rows N] [--runs N] [--pg CONNINFO] [--dir SCRATCH] [--historian PID] "
                   "[--memory-rows N] [--only historian|postgres|sqlite|socket|odbc|dblib] [--dsn] [--oci] [--odbc CONNECTION] "
                   "[--one-client] [--tds --dblib SERVER --dblib-login USER:PASSWORD --dblib-database NAME --server-pid PID]\n");
      return 2;
    }
  }
  if (dsn) {
    historian.historian_mailbox = "5:40";
    historian.program = "DSN_ARCV";
    historian.system = "DSN_ARCV (psqlODBC, through the kernel)";
    historian.time_type = "TIMESTAMP";
    historian.engine_classes = false;
    historian.server_conninfo = pg;  // DSN_ARCV's connection is the server's only other client
  }
  if (oci) {
    // OCI_ARCV on the mailbox 5:40, its alias PLANT on the same server through the OCI layer.
    historian.historian_mailbox = "5:40";
    historian.program = "OCI_ARCV";
    historian.system = "OCI_ARCV (OCI layer, through the kernel)";
    historian.time_type = "DATE";
    historian.engine_classes = false;
    historian.server_conninfo = pg;
    dsn = true;  // the same peers as a client-server historian: no socket or SQLite lines
  }
  if (tds) {
    // TDS_ARCV on the mailbox 5:40, its alias PLANT on the server that DB-Library alone is run on.
    historian.historian_mailbox = "5:40";
    historian.program = "TDS_ARCV";
    historian.system = "TDS_ARCV (DB-Library, through the kernel)";
    historian.time_type = "DATETIME";
    historian.engine_classes = false;
    historian.server_pid = dblib.server_pid;
    dsn = true;  // the same peers as a client-server historian: no socket or SQLite lines
  }
  std::vector<taglog_row> data = taglog_rows(rows);
  std::vector<bench_line> lines;
  auto wanted = [&](const char* peer) { return only.empty() || only == peer; };
  for (int run = 0; run < runs; ++run) {
    // The memory line comes once, after the last run: its rows add to those already logged.
    historian.memory_rows = run + 1 == runs ? memory_rows : 0;
    if (!dsn && wanted("socket")) bench_socket_pingpong(lines, 100000);
    if (historian.pid && wanted("historian")) bench_historian(lines, historian, data);
    if (!odbc.empty() && wanted("odbc")) bench_odbc(lines, odbc, data);
    if (!dblib.server.empty() && wanted("dblib")) bench_dblib(lines, dblib, data);
    if (!pg.empty() && wanted("postgres")) bench_postgres(lines, pg, data);
    if (!dsn && wanted("sqlite")) bench_sqlite(lines, dir, data);
    // Many clients at once, each its own process: the historian's tasks, PostgreSQL's connections,
    // SQLite's processes on one file.
    if (many && !dsn && historian.pid && wanted("historian")) bench_historian_many(lines, historian, data);
    if (many && !dsn && !pg.empty() && wanted("postgres")) bench_postgres_many(lines, pg, data);
    if (many && !dsn && wanted("sqlite")) bench_sqlite_many(lines, dir, data);
  }
  std::printf("(each line the median of %d runs)\n", runs);
  print_table(medians(lines));
  return 0;
}
