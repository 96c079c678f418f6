// kernel_bench: kernel calls per second (tag write and read, lock and release, put and take of a
// small message) and the round trip of a small message between two processes through two
// mailboxes, printed beside a 64-byte round trip over a Unix-domain socket pair, in the same run.
// Each figure is the median of three runs, with the CPU time per call or round trip of each
// process (steadier than the rate on a busy machine).
//   kernel_bench [round trips]
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "bench/bench_measure.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr vk_ref TAG{1, 1};
constexpr vk_ref REQUESTS{5, 1};
constexpr vk_ref REPLIES{5, 2};
constexpr vk_ref SELF{5, 3};
constexpr uint16_t QUIT = 0xFFFF;

constexpr int RUNS = 3;

void rate(const char* what, int calls_per_step, long steps, const std::function<void()>& step) {
  for (long i = 0; i < steps / 10; ++i) step();  // warm-up
  std::vector<bench_result> runs;
  for (int run = 0; run < RUNS; ++run) {
    bench_phase phase(what, {{"cpu", 0}});
    for (long i = 0; i < steps; ++i) step();
    runs.push_back(phase.finish(double(steps) * calls_per_step));
  }
  bench_median_result m = bench_median_of(runs);
  std::printf("%-34s %12.0f calls/s %9.1f ns/call, cpu %.1f ns/call\n", what, m.rate, 1e9 / m.rate,
              m.cpu[0].second * 1000);
}

// The median round trip in microseconds and the CPU time per round trip of both processes.
void print_round_trip(const char* what, const std::vector<bench_result>& runs) {
  bench_median_result m = bench_median_of(runs);
  std::printf("round trip, %-52s %8.2f us (%s)\n", what, 1e6 / m.rate, bench_cpu_text(m.cpu).c_str());
}

vk_config bench_config() {
  vk_config c;
  vk_tag_config t;
  t.ref = TAG;
  t.type = VK_ANALOG;
  c.tags.push_back(t);
  for (vk_ref r : {REQUESTS, REPLIES, SELF}) {
    vk_tag_config m;
    m.ref = r;
    m.type = VK_MAILBOX;
    c.tags.push_back(m);
  }
  c.tasks.push_back(vk_task_config{"CLIENT", "", "", "", VK_NO_REF, VK_NO_REF});
  c.tasks.push_back(vk_task_config{"SERVER", "", "", "", VK_NO_REF, VK_NO_REF});
  c.max_messages = 1024;
  return c;
}

// Takes the next message of mbx, waiting when none is there.
bool take_waiting(int16_t task, vk_ref mbx, mbx_msg* m) {
  for (;;) {
    if (vk_mbx_take(task, mbx, m) == 0) return true;
    if (vk_last_error(task) != VK_E_EMPTY) return false;
    int index;
    vk_value v;
    if (vk_wait(task, &mbx, 1, &index, &v) != 0) return false;
  }
}

// The answering process: every request goes back to the requester's reply mailbox.
[[noreturn]] void echo_server() {
  int16_t me = vk_register("SERVER", "bench echo");
  char body[256];
  for (;;) {
    mbx_msg m;
    m.body = body;
    m.size = sizeof body;
    if (!take_waiting(me, REQUESTS, &m) || m.code == QUIT) break;
    mbx_msg reply = m;
    reply.reply = VK_NO_REF;
    vk_send(me, int16_t(m.sender), m.reply, &reply);
  }
  vk_leave(me);
  _exit(0);
}

bench_result kernel_round_trip(int16_t me, long n) {
  pid_t pid = fork();
  if (pid == 0) echo_server();
  char body[16] = "0123456789abcde";
  char back[256];
  auto once = [&](uint16_t code) {
    mbx_msg m;
    m.body = body;
    m.length = sizeof body;
    m.reply = REPLIES;
    m.code = code;
    m.id = 1;
    while (vk_send(me, 2, REQUESTS, &m) != 0) usleep(100);  // the echo task may not be registered yet
    if (code == QUIT) return;
    mbx_msg r;
    r.body = back;
    r.size = sizeof back;
    if (!take_waiting(me, REPLIES, &r)) {
      std::fprintf(stderr, "kernel_bench: reply lost (error %d)\n", vk_last_error(me));
      std::exit(1);
    }
  };
  for (long i = 0; i < n / 10; ++i) once(1);
  bench_phase phase("kernel round trip", {{"client", 0}, {"server", pid}});
  for (long i = 0; i < n; ++i) once(1);
  bench_result r = phase.finish(double(n));
  once(QUIT);
  waitpid(pid, nullptr, 0);
  return r;
}

void full_io(bool write_it, int fd, char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t k = write_it ? write(fd, buf + done, n - done) : read(fd, buf + done, n - done);
    if (k <= 0) _exit(1);
    done += size_t(k);
  }
}

bench_result socket_round_trip(long n) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return {};
  pid_t pid = fork();
  char buf[64];
  if (pid == 0) {
    close(sv[0]);
    for (;;) {
      ssize_t k = read(sv[1], buf, sizeof buf);
      if (k <= 0) _exit(0);
      full_io(false, sv[1], buf + k, sizeof buf - size_t(k));
      full_io(true, sv[1], buf, sizeof buf);
    }
  }
  close(sv[1]);
  std::memset(buf, 'x', sizeof buf);
  auto once = [&] {
    full_io(true, sv[0], buf, sizeof buf);
    full_io(false, sv[0], buf, sizeof buf);
  };
  for (long i = 0; i < n / 10; ++i) once();
  bench_phase phase("socket round trip", {{"client", 0}, {"server", pid}});
  for (long i = 0; i < n; ++i) once();
  bench_result r = phase.finish(double(n));
  close(sv[0]);
  waitpid(pid, nullptr, 0);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  long trips = argc > 1 ? std::atol(argv[1]) : 20000;
  if (trips < 10) trips = 10;
  std::string error;
  if (vk_create_private(bench_config(), &error) != 0) {
    std::fprintf(stderr, "kernel_bench: %s\n", error.c_str());
    return 1;
  }
  int16_t me = vk_register("CLIENT", "bench");
  vk_value v;
  v.i16 = 1;
  const long steps = 1000000;
  rate("tag write", 1, steps, [&] {
    v.i16++;
    vk_write(me, &TAG, 1, &v);
  });
  rate("tag read", 1, steps, [&] { vk_read(me, &TAG, 1, &v); });
  rate("lock and release", 2, steps, [&] {
    vk_lock(me);
    vk_unlock(me);
  });
  char body[16] = "0123456789abcde";
  char back[16];
  rate("put and take of a 16-byte message", 2, steps, [&] {
    mbx_msg m;
    m.body = body;
    m.length = sizeof body;
    vk_send(me, me, SELF, &m);
    mbx_msg r;
    r.body = back;
    r.size = sizeof back;
    vk_mbx_take(me, SELF, &r);
  });

  std::vector<bench_result> kernel, socket;
  for (int run = 0; run < RUNS; ++run) {  // interleaved, so that both meet the same load
    kernel.push_back(kernel_round_trip(me, trips));
    socket.push_back(socket_round_trip(trips));
  }
  print_round_trip("16-byte message through two mailboxes:", kernel);
  print_round_trip("64 bytes over a Unix-domain socket pair:", socket);
  std::printf("(%ld round trips each, two processes, median of %d runs; kernel time / socket time = %.2f)\n", trips,
              RUNS, bench_median_of(socket).rate / bench_median_of(kernel).rate);
  vk_leave(me);
  vk_detach();
  return 0;
}
