// The historian beside PostgreSQL, SQLite and a bare Unix-domain socket, measured side by side in
// one run and printed as one table.
//
//   historian_bench [--rows N] [--pg CONNINFO] [--dir SCRATCH] [--historian PID] [--memory-rows N]
//
// With --historian, the historian of that process serves the alias PLANT on the mailbox 5:1 of the
// kernel segment that VQKERNEL_SEGMENT names, and the benchmark registers there as the task BENCH.
// scripts/bench.sh builds it optimised, starts a private PostgreSQL server and runs it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_table.h"

namespace {

void print_table(const std::vector<bench_line>& lines) {
  int what_w = 11, system_w = 6;
  for (const bench_line& l : lines) {
    what_w = std::max(what_w, static_cast<int>(l.what.size()));
    system_w = std::max(system_w, static_cast<int>(l.system.size()));
  }
  std::printf("%-*s  %-*s %14s  %s\n", what_w, "measurement", system_w, "system", "value", "unit");
  std::string last;
  for (const bench_line& l : lines) {
    if (!last.empty() && l.what != last) std::printf("\n");
    std::printf("%-*s  %-*s %14.0f  %s\n", what_w, l.what == last ? "" : l.what.c_str(), system_w, l.system.c_str(),
                l.value, l.unit.c_str());
    last = l.what;
  }
}

}  // namespace

int main(int argc, char** argv) {
  size_t rows = 100000;
  std::string pg, dir = "/tmp";
  historian_target historian;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) rows = std::strtoul(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--pg") && i + 1 < argc) pg = argv[++i];
    else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
    else if (!std::strcmp(argv[i], "--historian") && i + 1 < argc) historian.pid = std::strtol(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--memory-rows") && i + 1 < argc)
      historian.memory_rows = std::strtoul(argv[++i], nullptr, 10);
    else {
      std::fprintf(stderr,
                   "usage: historian_bench [--rows N] [--pg CONNINFO] [--dir SCRATCH] [--historian PID] "
                   "[--memory-rows N]\n");
      return 2;
    }
  }
  std::vector<taglog_row> data = taglog_rows(rows);
  std::vector<bench_line> lines;
  bench_socket_pingpong(lines, 100000);
  if (historian.pid) bench_historian(lines, historian, data);
  if (!pg.empty()) bench_postgres(lines, pg, data);
  bench_sqlite(lines, dir, data);
  // Group the lines by measurement, keeping the order in which each first appeared.
  std::vector<bench_line> ordered;
  for (const bench_line& l : lines) {
    bool seen = false;
    for (const bench_line& o : ordered) seen = seen || o.what == l.what;
    if (seen) continue;
    for (const bench_line& m : lines)
      if (m.what == l.what) ordered.push_back(m);
  }
  print_table(ordered);
  return 0;
}
