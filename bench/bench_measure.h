// What every benchmark measures around a phase: its wall time and the CPU time of each process that
// takes part in it (on a machine busy with other work the CPU time per operation is far steadier
// than the rate), and the median of repeated runs.
//
// A profile of one phase: run the benchmark under `perf record --control=fifo:CTL --delay=-1` with
// VQBENCH_PERF_CTL=CTL and VQBENCH_PERF_PHASE=TEXT; perf then samples only while a phase whose name
// holds TEXT runs.
#pragma once

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// CPU time (user and system, all threads) of a process so far, in seconds; pid 0 is this process.
inline double bench_cpu_seconds(pid_t pid) {
  clockid_t clock = CLOCK_PROCESS_CPUTIME_ID;
  if (pid != 0 && clock_getcpuclockid(pid, &clock) != 0) return 0;
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline double bench_median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One process taking part in a phase: its name in the table ("historian", "client", ...) and pid.
struct bench_side {
  std::string name;
  pid_t pid = 0;
};

// The CPU time of each side per unit of work, in microseconds.
using bench_cpu = std::vector<std::pair<std::string, double>>;

struct bench_result {
  double seconds = 0;
  double units = 0;
  bench_cpu cpu;
  double rate() const { return seconds > 0 ? units / seconds : 0; }
};

// A measured phase: constructed when the work starts, finish() when it ends. Each finished phase
// says so on stderr at once, so that a long run shows where it is.
class bench_phase {
 public:
  bench_phase(const std::string& name, std::vector<bench_side> sides) : name_(name), sides_(std::move(sides)) {
    const char* only = std::getenv("VQBENCH_PERF_PHASE");
    const char* ctl = std::getenv("VQBENCH_PERF_CTL");
    if (only && ctl && name.find(only) != std::string::npos) perf_ = std::fopen(ctl, "w");
    perf("enable");
    for (const bench_side& s : sides_) cpu0_.push_back(bench_cpu_seconds(s.pid));
    t0_ = std::chrono::steady_clock::now();
  }
  ~bench_phase() {
    if (perf_) std::fclose(perf_);
  }
  bench_phase(const bench_phase&) = delete;
  bench_phase& operator=(const bench_phase&) = delete;

  bench_result finish(double units) {
    bench_result r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    r.units = units;
    for (size_t i = 0; i < sides_.size(); ++i)
      r.cpu.push_back({sides_[i].name,
                       units > 0 ? (bench_cpu_seconds(sides_[i].pid) - cpu0_[i]) * 1e6 / units : 0});
    perf("disable");
    std::fprintf(stderr, "bench: %s: %.2f s", name_.c_str(), r.seconds);
    if (units > 1) std::fprintf(stderr, ", %.0f a second", r.rate());
    std::fprintf(stderr, "\n");
    return r;
  }

 private:
  void perf(const char* command) {
    if (!perf_) return;
    std::fprintf(perf_, "%s\n", command);
    std::fflush(perf_);
  }
  std::string name_;
  std::vector<bench_side> sides_;
  std::vector<double> cpu0_;
  std::chrono::steady_clock::time_point t0_;
  std::FILE* perf_ = nullptr;
};

// The median of several runs of one phase: of the rates and of each side's CPU per unit.
struct bench_median_result {
  double rate = 0;
  bench_cpu cpu;
};

inline bench_median_result bench_median_of(const std::vector<bench_result>& runs) {
  bench_median_result m;
  std::vector<double> rates;
  for (const bench_result& r : runs) rates.push_back(r.rate());
  m.rate = bench_median(rates);
  if (runs.empty()) return m;
  for (size_t i = 0; i < runs[0].cpu.size(); ++i) {
    std::vector<double> v;
    for (const bench_result& r : runs)
      if (i < r.cpu.size()) v.push_back(r.cpu[i].second);
    m.cpu.push_back({runs[0].cpu[i].first, bench_median(v)});
  }
  return m;
}

// "historian 20.1 us, client 9.8 us"
inline std::string bench_cpu_text(const bench_cpu& cpu) {
  std::string out;
  for (const auto& [name, us] : cpu) {
    char part[80];
    std::snprintf(part, sizeof part, "%s%s %.1f us", out.empty() ? "" : ", ", name.c_str(), us);
    out += part;
  }
  return out;
}
