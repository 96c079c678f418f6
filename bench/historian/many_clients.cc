// The many-client phases: forking the clients, starting them together, collecting what each did.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "many_clients.h"

namespace {

// Steady-clock seconds. The parent's t0 and each child's done.at are compared on this clock.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Loops over partial writes and retries after EINTR. An error or a zero-byte write gives false.
bool write_all(int fd, const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// End of file (a read of 0) gives false, so a child that died before writing makes the parent's
// read fail.
bool read_all(int fd, void* bytes, size_t n) {
  char* p = static_cast<char*>(bytes);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// What a client says once set up, and once its work is done (then its reply times follow).
struct ready_record {
  // 1 if the client's setup succeeded, else 0.
  int ok = 0;
  // The pid of the server process that setup reported for this client, 0 when there is none; its
  // CPU time is sampled before and after the phase.
  long server = 0;
  // The client's own CPU seconds when setup ends; the done record counts from here.
  double cpu = 0;
};
struct done_record {
  int failed = 0;
  long units = 0;
  double cpu = 0;
  // When the client's work ended. Its latest value in a group, minus t0, is that group's elapsed
  // time.
  double at = 0;  // monotonic seconds, the same clock in every process
  // The count of float reply times that follow this record on the pipe.
  long replies = 0;
};

// The parent's view of one child. to_child is the write end of its pipe down, from_child the read
// end of its pipe up, and group indexes the groups vector.
struct client_process {
  pid_t pid = -1;
  int from_child = -1, to_child = -1;
  size_t group = 0;
  ready_record ready;
  done_record done;
  std::vector<float> replies_us;
};

// The protocol runs set up, send ready, wait for 'g', work, then send the done record and reply
// times. The child then waits for the parent's last byte, so no client tears down before every
// result is in. _exit skips atexit handlers and the stdio buffers inherited from the parent.
[[noreturn]] void client_main(const many_group& g, int member, int client, int in, int out, const volatile int* stop) {
  ready_record ready;
  ready.ok = g.setup(member, client, &ready.server) ? 1 : 0;
  ready.cpu = bench_cpu_seconds(0);
  char go = 0;
  // The 'x' of end_clients, or end of file, ends a client that is still waiting here.
  if (!write_all(out, &ready, sizeof ready) || !read_all(in, &go, 1) || go != 'g') {
    if (g.teardown) g.teardown();
    _exit(1);
  }
  many_work w = g.work(member, stop);
  done_record done{w.failed ? 1 : 0, w.units, bench_cpu_seconds(0) - ready.cpu, monotonic_seconds(),
                   long(w.replies_us.size())};
  bool sent = write_all(out, &done, sizeof done) &&
              write_all(out, w.replies_us.data(), w.replies_us.size() * sizeof(float));
  char end = 0;
  // The parent's 'e', or end of file, releases the client to tear down.
  if (sent) read_all(in, &end, 1);
  if (g.teardown) g.teardown();
  _exit(sent ? 0 : 1);
}

// Tells every client to go on ('g') or to give up, and reaps those told to give up.
void end_clients(std::vector<client_process>& clients, char word) {
  // The word is written before the pipes are closed, so the child reads it rather than bare end of
  // file. Setting pid to -1 lets a second call skip clients already reaped.
  for (client_process& c : clients) {
    if (c.pid < 0) continue;
    write_all(c.to_child, &word, 1);
    ::close(c.to_child);
    ::close(c.from_child);
    waitpid(c.pid, nullptr, 0);
    c.pid = -1;
  }
}

// Nearest rank: index ceil(p*n)-1, clamped into range. For 1000 times, 0.99 gives ceil(990)-1 =
// index 989; for 50 times, ceil(49.5) = 50 gives index 49, the slowest. An empty list gives 0, and
// microseconds become milliseconds.
double percentile_ms(std::vector<float> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t at = size_t(std::ceil(p * double(v.size())));
  return v[std::min(v.size() - 1, at > 0 ? at - 1 : 0)] / 1000.0;
}

float micros_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - t).count();
}

// Sends the rows in requests of `per` until the shared stop flag is set or a request returns a
// negative count. A tail shorter than `per` is not sent, and one reply time is kept per request.
many_work log_all(const decltype(many_system::log)& request, const std::vector<taglog_row>& rows, size_t per, const volatile int* stop) {
  many_work w;
  for (size_t i = 0; i + per <= rows.size() && !*stop; i += per) {
    auto t = std::chrono::steady_clock::now();
    if (request(rows, i, per) < 0) {
      w.failed = true;
      break;
    }
    w.replies_us.push_back(micros_since(t));
    w.units += long(per);
  }
  return w;
}

// Client m of n takes queries m, m+n, m+2n and so on: 2000 queries over 4 readers give 500 each.
// The stop flag is not read here.
many_work read_queries(const decltype(many_system::range)& query, const std::vector<range_query>& queries, int m, int n) {
  many_work w;
  for (size_t i = size_t(m); i < queries.size(); i += size_t(n)) {
    auto t = std::chrono::steady_clock::now();
    long got = query(queries[i]);
    if (got < 0) {
      w.failed = true;
      break;
    }
    w.units += got;
    w.replies_us.push_back(micros_since(t));
  }
  return w;
}

}  // namespace

many_result many_run(const std::string& phase, const std::vector<bench_side>& sides, const std::vector<many_group>& groups) {
  many_result result;
  // The stop flag is mapped shared before any fork, so the children see the parent's later write
  // to it.
  void* shared = mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return result;
  volatile int* stop = static_cast<volatile int*>(shared);
  *stop = 0;
  std::vector<client_process> clients;
  // Without this flush, each child would inherit and could write again whatever stdio still held.
  std::fflush(nullptr);  // nothing buffered is written twice by the children
  bool ready = true;
  int client = 0;
  for (size_t gi = 0; gi < groups.size() && ready; ++gi)
    for (int m = 0; m < groups[gi].count && ready; ++m, ++client) {
      int down[2], up[2];
      if (pipe(down) != 0) { ready = false; break; }
      if (pipe(up) != 0) { ::close(down[0]); ::close(down[1]); ready = false; break; }
      pid_t pid = fork();
      if (pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        // A child closes the pipe ends it inherited for earlier clients. Each pipe then has only
        // the parent at the other end, and end of file follows the parent alone.
        for (const client_process& c : clients) { ::close(c.to_child); ::close(c.from_child); }
        client_main(groups[gi], m, client, down[0], up[1], stop);
      }
      ::close(down[0]);
      ::close(up[1]);
      // A failed fork closes the parent's two ends and stops creating clients.
      if (pid < 0) { ::close(down[1]); ::close(up[0]); ready = false; break; }
      client_process c;
      c.pid = pid;
      c.to_child = down[1];
      c.from_child = up[0];
      c.group = gi;
      // One after the other: each is set up before the next starts.
      ready = read_all(c.from_child, &c.ready, sizeof c.ready) && c.ready.ok;
      clients.push_back(c);
      if (!ready) std::fprintf(stderr, "%s: client %d could not be set up\n", phase.c_str(), client);
    }
  if (!ready) {
    // 'x' makes the clients already waiting for 'g' give up, and each one is reaped. The result is
    // returned without any groups.
    end_clients(clients, 'x');
    munmap(shared, sizeof(int));
    return result;
  }
  std::vector<double> server0;
  // A baseline CPU time for each client's server process, or 0 when the client reported none.
  for (const client_process& c : clients) server0.push_back(c.ready.server ? bench_cpu_seconds(pid_t(c.ready.server)) : 0);
  result.groups.resize(groups.size());
  // t0 is taken before the 'g's are sent, so each group's time includes the start of its clients.
  const double t0 = monotonic_seconds();
  std::vector<double> server1(clients.size(), 0);
  {
    bench_phase measured(phase, sides);
    bool ok = true;
    for (client_process& c : clients) ok &= write_all(c.to_child, "g", 1);
    // The groups that stop the others first, then the others.
    for (int pass = 0; pass < 2; ++pass) {
      for (client_process& c : clients) {
        if (groups[c.group].stops_others != (pass == 0)) continue;
        // Once ok is false, later reads are skipped; the clients stay blocked until end_clients.
        ok = ok && read_all(c.from_child, &c.done, sizeof c.done) && c.done.replies >= 0;
        if (ok) {
          c.replies_us.resize(size_t(c.done.replies));
          ok = read_all(c.from_child, c.replies_us.data(), c.replies_us.size() * sizeof(float));
        }
        ok = ok && !c.done.failed;
      }
      if (pass == 0 && std::any_of(groups.begin(), groups.end(), [](const many_group& g) { return g.stops_others; }))
        *stop = 1;
    }
    for (size_t i = 0; i < clients.size(); ++i)
      if (clients[i].ready.server) server1[i] = bench_cpu_seconds(pid_t(clients[i].ready.server));
    // Finishing with 1 unit leaves each side's CPU time whole; dividing by 1e6 turns it into
    // seconds.
    bench_result sides_cpu = measured.finish(1);
    for (const auto& [name, us] : sides_cpu.cpu) result.side_cpu_seconds.push_back(us / 1e6);
    result.ok = ok;
  }
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    many_group_result& g = result.groups[gi];
    g.name = groups[gi].name;
    std::vector<float> replies;
    for (size_t i = 0; i < clients.size(); ++i) {
      const client_process& c = clients[i];
      if (c.group != gi) continue;
      // A group's time is its last client's finish. Units, CPU time and reply times are summed or
      // pooled over its clients.
      g.seconds = std::max(g.seconds, c.done.at - t0);
      g.units += c.done.units;
      g.client_cpu_seconds += c.done.cpu;
      g.server_cpu_seconds += server1[i] - server0[i];
      replies.insert(replies.end(), c.replies_us.begin(), c.replies_us.end());
    }
    g.p99_ms = percentile_ms(std::move(replies), 0.99);
  }
  // 'e' lets every client tear down and exit, and each is reaped.
  end_clients(clients, 'e');
  munmap(shared, sizeof(int));
  return result;
}

bench_line many_line(std::string what, std::string system, const many_result& r, size_t group,
                     const std::vector<bench_side>& sides, std::string unit) {
  const many_group_result& g = r.groups[group];
  bench_line line{std::move(what), std::move(system), g.seconds > 0 ? double(g.units) / g.seconds : 0, std::move(unit),
                  {}, g.p99_ms};
  // per turns seconds into microseconds per unit: 2 s of CPU time over 100000 rows gives 20 µs a
  // row. No units gives 0.
  const double per = g.units > 0 ? 1e6 / double(g.units) : 0;
  for (size_t i = 0; i < sides.size() && i < r.side_cpu_seconds.size(); ++i)
    line.cpu.push_back({sides[i].name, r.side_cpu_seconds[i] * per});
  if (g.server_cpu_seconds > 0) line.cpu.push_back({"servers", g.server_cpu_seconds * per});
  line.cpu.push_back({g.name, g.client_cpu_seconds * per});
  return line;
}

std::vector<taglog_row> many_share(const std::vector<taglog_row>& rows, size_t from, size_t to, int m, int n,
                                   size_t block) {
  std::vector<taglog_row> out;
  to = std::min(to, rows.size());
  const size_t step = block * size_t(n);
  // Blocks are dealt round robin, so the clients' shares never overlap, and a last partial block
  // goes to no one. With from 0, to 1000, block 100, n 8 and m 2, the client gets rows 200 to 299
  // only, as its next block would start at 1000.
  for (size_t at = from + size_t(m) * block; at + block <= to; at += step)
    out.insert(out.end(), rows.begin() + long(at), rows.begin() + long(at + block));
  return out;
}

many_plan many_plan_for(const std::vector<taglog_row>& rows) {
  many_plan p;
  const size_t r = rows.size();
  // For 100000 rows: rows 0 to 4999 for 8 one-row clients, 5000 to 9999 for 32, and 10000 to 99999
  // for 100-row requests. beside is the 50000 rows from index 100000 to 149999 of a longer
  // generated set.
  p.single_8_end = r / 20;
  p.single_32_end = r / 10;
  p.end = r;
  std::vector<taglog_row> more = taglog_rows(r + r / 2);
  p.beside.assign(more.begin() + long(r), more.end());
  return p;
}

many_group many_system::loggers(const char* name, int n, const std::vector<taglog_row>& rows, size_t from, size_t to,
                                size_t per) {
  many_group g;
  g.name = name;
  g.count = n;
  g.setup = [this](int, int client, long* server) { return setup(client, server); };
  // rows is captured by reference, so it has to outlive the many_run call that uses this group.
  g.work = [this, &rows, from, to, per, n](int m, const volatile int* stop) {
    return log_all(log, many_share(rows, from, to, m, n, per), per, stop);
  };
  g.teardown = teardown;
  return g;
}

void many_system::run(std::vector<bench_line>& out, const std::vector<taglog_row>& rows) {
  const many_plan plan = many_plan_for(rows);
  struct phase {
    const char* what;
    int clients;
    size_t from, to, per;
  };
  const std::vector<phase> phases =
      single_client_only ? std::vector<phase>{{"log rows, 1 per request, 1 client alone", 1, 0, plan.single_32_end, 1}}
                         : std::vector<phase>{
                               {"log rows, 1 per request, 8 clients at once", 8, 0, plan.single_8_end, 1},
                               {"log rows, 1 per request, 32 clients at once", 32, plan.single_8_end, plan.single_32_end, 1},
                               {"log rows, 100 per request, 8 clients at once", 8, plan.single_32_end, plan.end, 100},
                           };
  for (const phase& p : phases) {
    const std::string n = std::to_string(p.clients);
    // A phase whose range is empty is left out: 10 rows give single_8_end = 0, so the 8-client
    // phase has none.
    if (p.to <= p.from) {
      out.push_back(bench_left_out(p.what, system + ", " + n + " " + clients, "too few rows for its share of ROWS"));
      continue;
    }
    many_result r = many_run(perf + " log " + std::to_string(p.per) + " x" + n, sides,
                             {loggers(clients.c_str(), p.clients, rows, p.from, p.to, p.per)});
    // A failed phase ends the whole run, leaving out the phases after it.
    if (!r.ok) {
      std::fprintf(stderr, "%s: \"%s\" not measured\n", system.c_str(), p.what);
      return;
    }
    out.push_back(many_line(p.what, system + ", " + n + " " + clients + ", " + (p.per == 1 ? how1 : how100), r, 0,
                            sides, "rows/s"));
  }
  const std::vector<range_query> queries = range_queries(rows, 2000);
  // The one-client mode stops here, before the range phase.
  if (single_client_only) return;
  if (queries.empty()) {
    out.push_back(bench_left_out("indexed range SELECT, 4 clients while 4 others log", system, kRangeNeedsRows));
    out.push_back(bench_left_out("log rows, 1 per request, 4 clients beside 4 range readers", system + ", " + how1,
                                 "runs beside the range readers (see above)"));
    return;
  }
  many_group readers;
  readers.name = "readers";
  readers.count = 4;
  readers.stops_others = true;
  readers.setup = [this](int, int client, long* server) { return setup(client, server); };
  readers.work = [this, &queries](int m, const volatile int*) { return read_queries(range, queries, m, 4); };
  readers.teardown = teardown;
  // The readers come first in the groups, so group 0 is the readers and group 1 the loggers in the
  // two lines below. The loggers run until the last reader is done.
  many_result r = many_run(perf + " range", sides, {readers, loggers("loggers", 4, plan.beside, 0, plan.beside.size(), 1)});
  if (!r.ok) {
    std::fprintf(stderr, "%s: the range SELECTs beside loggers not measured\n", system.c_str());
    return;
  }
  out.push_back(many_line("indexed range SELECT, 4 clients while 4 others log", system, r, 0, sides, "rows fetched/s"));
  out.push_back(many_line("log rows, 1 per request, 4 clients beside 4 range readers", system + ", " + how1, r, 1,
                          sides, "rows/s"));
}
