// kernel_bench: kernel calls per second (tag write and read, lock and release, put and take of a
// small message) and the round trip of a small message between two processes through two
// mailboxes, printed beside a 64-byte round trip over a Unix-domain socket pair, in the same run.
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

#include "platform/kernel/kernel.h"

namespace {

constexpr vk_ref TAG{1, 1};
constexpr vk_ref REQUESTS{5, 1};
constexpr vk_ref REPLIES{5, 2};
constexpr vk_ref SELF{5, 3};
constexpr uint16_t QUIT = 0xFFFF;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void rate(const char* what, int calls_per_step, long steps, const std::function<void()>& step) {
  for (long i = 0; i < steps / 10; ++i) step();  // warm-up
  auto t0 = clock_type::now();
  for (long i = 0; i < steps; ++i) step();
  double s = seconds_since(t0);
  double calls = double(steps) * calls_per_step;
  std::printf("%-34s %12.0f calls/s %9.1f ns/call\n", what, calls / s, s * 1e9 / calls);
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

double kernel_round_trip(int16_t me, long n) {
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
  auto t0 = clock_type::now();
  for (long i = 0; i < n; ++i) once(1);
  double s = seconds_since(t0);
  once(QUIT);
  waitpid(pid, nullptr, 0);
  return s / double(n);
}

void full_io(bool write_it, int fd, char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t k = write_it ? write(fd, buf + done, n - done) : read(fd, buf + done, n - done);
    if (k <= 0) _exit(1);
    done += size_t(k);
  }
}

double socket_round_trip(long n) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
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
  auto t0 = clock_type::now();
  for (long i = 0; i < n; ++i) once();
  double s = seconds_since(t0);
  close(sv[0]);
  waitpid(pid, nullptr, 0);
  return s / double(n);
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

  double k = kernel_round_trip(me, trips);
  double s = socket_round_trip(trips);
  std::printf("round trip, 16-byte message through two mailboxes: %8.2f us\n", k * 1e6);
  std::printf("round trip, 64 bytes over a Unix-domain socket pair: %7.2f us\n", s * 1e6);
  std::printf("(%ld round trips each, two processes; kernel/socket = %.2f)\n", trips, k / s);
  vk_leave(me);
  vk_detach();
  return 0;
}
