// The shared shape of the benchmark's figures: one line per measurement, printed as one table.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_measure.h"

struct bench_line {
  std::string what;    // the measurement, e.g. "log rows/s, 100 rows per EXEC"
  std::string system;  // who was measured
  double value = 0;    // per second, or MiB for memory
  std::string unit;
  bench_cpu cpu;       // CPU time of each side per unit (row, round trip)
  double p99_ms = -1;  // 99th percentile of the reply times, where measured
};

inline bench_line bench_rate_line(std::string what, std::string system, const bench_result& r, std::string unit) {
  return {std::move(what), std::move(system), r.rate(), std::move(unit), r.cpu, -1};
}

// The tag-log rows every system stores: a 32-character tag name, a time, a value; 1000 tags
// interleaved in time order.
struct taglog_row {
  std::string tag;
  long long time = 0;  // seconds
  double value = 0;
};
std::vector<taglog_row> taglog_rows(size_t count);
// A row's time in UTC as strftime's format gives it.
std::string taglog_time(long long seconds, const char* format);

// The range queries of every system: one tag over a window of 100 of its rows (none when the rows
// hold fewer than 100 per tag).
struct range_query {
  std::string tag;
  long long from = 0, to = 0;
};
std::vector<range_query> range_queries(const std::vector<taglog_row>& rows, size_t count);

// Where the historian runs: the kernel segment is the environment's; the benchmark registers as a
// task of the kernel with its own reply mailbox and opens a session on the alias.
struct historian_target {
  std::string task = "BENCH";
  std::string reply_mailbox = "5:4";
  std::string historian_mailbox = "5:1";
  std::string alias = "PLANT";
  std::string program = "XBS_ARCV";  // the task whose CPU time is the historian's
  std::string system = "XBS_ARCV (dBASE IV files, through the kernel)";
  // The table's time column and the parameters' classes: XBS_ARCV's engine takes a DATE column and
  // the classes its describe gives; an ODBC data source a TIMESTAMP and plain texts, converted by
  // the back-end.
  std::string time_type = "DATE";
  bool engine_classes = true;
  long pid = 0;           // the historian's process, for its resident memory
  // The PostgreSQL server behind the historian's alias, where there is one: its process serving the
  // historian (found once the session is open) is a side of every phase.
  std::string server_conninfo;
  long server_pid = 0;     // or the server's process itself, when it is known (vq_tds_server)
  size_t memory_rows = 0;  // rows logged in all before the memory is read (0: no memory line)
  // The client tasks of the many-client lines: PREFIX1, PREFIX2 ... with the reply mailboxes 5:FIRST on.
  std::string many_prefix = "MANY";
  int many_first_mailbox = 101;
};

// The peers, each adding its lines; a peer that cannot run adds nothing and says why on stderr.
void bench_socket_pingpong(std::vector<bench_line>& out, int round_trips);
void bench_postgres(std::vector<bench_line>& out, const std::string& conninfo, const std::vector<taglog_row>& rows);
// The oldest client process of the PostgreSQL server other than the caller's own (the historian's
// connection, when it is the only other client), or 0.
long postgres_other_backend(const std::string& conninfo);
void bench_historian(std::vector<bench_line>& out, const historian_target& target, const std::vector<taglog_row>& rows);
void bench_sqlite(std::vector<bench_line>& out, const std::string& dir, const std::vector<taglog_row>& rows);
// The same work through an ODBC driver called directly (prepared statements, parameter arrays).
void bench_odbc(std::vector<bench_line>& out, const std::string& connection, const std::vector<taglog_row>& rows);
// The same work through DB-Library called directly, as TDS_ARCV sends it: one RPC per row.
struct dblib_target {
  std::string server;  // a name of the FreeTDS configuration
  std::string user, password, database;
  long server_pid = 0;  // the server's process, a side of every phase when known
};
void bench_dblib(std::vector<bench_line>& out, const dblib_target& target, const std::vector<taglog_row>& rows);
