// The shared shape of the benchmark's figures: one line per measurement, printed as one table.
#pragma once

#include <string>
#include <vector>

struct bench_line {
  std::string what;    // the measurement, e.g. "log rows/s, 100 rows per EXEC"
  std::string system;  // who was measured
  double value = 0;    // per second, or bytes for memory
  std::string unit;
};

// The tag-log rows every system stores: a 32-character tag name, a time, a value; 1000 tags
// interleaved in time order.
struct taglog_row {
  std::string tag;
  long long time = 0;  // seconds
  double value = 0;
};
std::vector<taglog_row> taglog_rows(size_t count);

// The peers, each adding its lines; a peer that cannot run adds nothing and says why on stderr.
void bench_socket_pingpong(std::vector<bench_line>& out, int round_trips);
void bench_postgres(std::vector<bench_line>& out, const std::string& conninfo, const std::vector<taglog_row>& rows);
void bench_sqlite(std::vector<bench_line>& out, const std::string& dir, const std::vector<taglog_row>& rows);
