// Phases with many clients at once: each client its own forked process, set up one after the other
// (connect, prepare), then all started together. Every client reports the CPU time of its work, the
// rows it did and the reply time of each of its requests; the phase measures the CPU time of the
// serving processes (the historian, or the server process of each client's connection).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "bench_table.h"

// What one client did in its phase.
struct many_work {
  long units = 0;                 // rows logged or fetched
  std::vector<float> replies_us;  // the reply time of each request (a range query: all its requests)
  bool failed = false;
};

// The clients of one kind in a phase. In each forked client: setup (member: its number in the group,
// client: its number in the phase) says which server process serves it (0: none); work runs until it
// is done or *stop becomes nonzero; teardown before the process ends.
struct many_group {
  std::string name;  // "clients", "readers", "loggers"
  int count = 0;
  std::function<bool(int member, int client, long* server)> setup;
  std::function<many_work(int member, const volatile int* stop)> work;
  std::function<void()> teardown;
  bool stops_others = false;  // once each of its clients has ended, the other groups are told to stop
};

struct many_group_result {
  std::string name;
  double seconds = 0;  // from the start to the end of its last client
  long units = 0;
  double client_cpu_seconds = 0;  // of all its clients
  double server_cpu_seconds = 0;  // of the server processes of its clients
  double p99_ms = 0;              // 99th percentile of its requests' reply times
};

struct many_result {
  bool ok = false;
  std::vector<many_group_result> groups;
  std::vector<double> side_cpu_seconds;  // of each of the phase's sides (the historian), in all
};

// Runs a phase: the sides are measured over it as in bench_phase (which also drives a profile).
many_result many_run(const std::string& phase, const std::vector<bench_side>& sides, const std::vector<many_group>& groups);

// The benchmark's many-client lines for each system.
void bench_historian_many(std::vector<bench_line>& out, const historian_target& target, const std::vector<taglog_row>& rows);
void bench_postgres_many(std::vector<bench_line>& out, const std::string& conninfo, const std::vector<taglog_row>& rows);
void bench_sqlite_many(std::vector<bench_line>& out, const std::string& dir, const std::vector<taglog_row>& rows);

// A line of a group's figures: its rate, the CPU time per unit of each side, of the server processes
// (when there are any) and of the group's clients, and its 99th-percentile reply time.
bench_line many_line(std::string what, std::string system, const many_result& r, size_t group,
                     const std::vector<bench_side>& sides, std::string unit);

// The rows of member m of n clients: every n-th one row at a time, or every n-th block of `block`.
std::vector<taglog_row> many_share(const std::vector<taglog_row>& rows, size_t from, size_t to, int m, int n,
                                   size_t block = 1);

// One system's many-client lines: 1 row a request from 8 and from 32 clients, 100 rows a request
// from 8, range SELECTs from 4 while 4 others log 1 row a request. What a client of the system does,
// in its own process: setup (client: its number in the phase; the process serving it, if any), one
// log request of `per` rows from rows[at] (0, or -1 on failure), one range query (the rows fetched,
// or -1), teardown.
struct many_system {
  std::string system;
  std::vector<bench_side> sides;  // measured over each phase (the historian)
  std::function<bool(int client, long* server)> setup;
  std::function<void()> teardown;
  std::function<long(const std::vector<taglog_row>& rows, size_t at, size_t per)> log;
  std::function<long(const range_query& q)> range;
  std::string how1, how100;       // what a request of 1 and of 100 rows is for the system
  std::string clients = "clients";  // what its clients are
  std::string perf = "many";        // the phases' names begin with it (a profile picks one)
  // Only one client logging 1 row a request, measured as the many-client lines are (its p99 reply):
  // what a single client sees of a historian that can group requests.
  bool single_client_only = false;
  // Adds the lines; a phase that fails adds nothing and ends the run (the next ones rely on its rows).
  void run(std::vector<bench_line>& out, const std::vector<taglog_row>& rows);

 private:
  many_group loggers(const char* name, int n, const std::vector<taglog_row>& rows, size_t from, size_t to, size_t per);
};

// Where each many-client phase logs: the share of the benchmark's rows and the extra rows the loggers
// beside the range readers take, so that every system stores the same rows.
struct many_plan {
  size_t single_8_end, single_32_end, end;  // [0, a): 8 clients, [a, b): 32 clients, [b, end): 100 a request
  std::vector<taglog_row> beside;           // rows after the benchmark's, for the loggers beside readers
};
many_plan many_plan_for(const std::vector<taglog_row>& rows);
