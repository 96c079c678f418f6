// vq_kernel_server: creates the kernel's shared-memory segment from a JSON configuration, drives the
// timer tags, drops tasks whose process died, and removes the segment when it stops (SIGTERM, SIGINT).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_admin.h"
#include "tools/tool_usage.h"

namespace {

// Set by the signal handler and polled once per loop pass; sig_atomic_t keeps the handler's write
// well defined.
volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

// Monotonic milliseconds, so timer deadlines don't jump when the wall clock is set.
uint64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// Minutes since local midnight; for example, 13:45 gives 825.
int minute_of_day() {
  time_t t = time(nullptr);
  tm local;
  localtime_r(&t, &local);
  return local.tm_hour * 60 + local.tm_min;
}

struct timer {
  vk_timer_config config;
  uint64_t next = 0;
  int32_t count = 0;  // tick: the last value; minute: the minute last written
};

// Fills the 16-bit, 32-bit and float fields alike so the write suits any numeric tag; a failed
// write is only logged.
void write_number(vk_ref ref, int32_t v) {
  vk_value x;
  x.i16 = int16_t(v);
  x.i32 = v;
  x.f64 = v;
  if (vk_admin_write(ref, x) != 0) std::fprintf(stderr, "vq_kernel_server: timer write to %s failed\n", vk_ref_text(ref).c_str());
}

// An empty VQKERNEL_SEGMENT counts as unset. The fallback is per user: uid 1000 gives
// /vqkernel-1000.
std::string default_segment() {
  const char* env = std::getenv("VQKERNEL_SEGMENT");
  return env && *env ? env : "/vqkernel-" + std::to_string(getuid());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Kernel server: the real-time database, task registry and mailboxes of one application"};
  std::string config_path;
  std::string segment = default_segment();
  int sweep_ms = 100;
  app.add_option("-c,--config", config_path, "JSON configuration file")->required();
  app.add_option("-s,--segment", segment, "shared-memory name of the segment (default: VQKERNEL_SEGMENT)");
  app.add_option("--sweep-ms", sweep_ms, "how often dead tasks are looked for")->check(CLI::Range(10, 10000));
  if (int code = tool_parse(app, argc, argv); code >= 0) return code;
  // Exactly one leading slash is accepted: "/vq" passes, while "vq" and "/a/b" are refused.
  if (segment.empty() || segment[0] != '/' || segment.find('/', 1) != std::string::npos) {
    std::fprintf(stderr, "vq_kernel_server: the segment name must be /name\n");
    return 2;
  }

  vk_config config;
  std::string error;
  if (!vk_config_load(config_path, &config, &error)) {
    std::fprintf(stderr, "vq_kernel_server: %s\n", error.c_str());
    return 2;
  }
  // The handlers are installed before the segment is created, so a signal from then on still leads
  // to vk_server_stop.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  if (int rc = vk_server_create(segment, config, &error)) {
    std::fprintf(stderr, "vq_kernel_server: %s (error %d)\n", error.c_str(), rc);
    return 1;
  }
  std::vector<timer> timers;
  // Counts start at -1. A tick timer's first write is 0 and comes one period after start. A minute
  // timer always writes on the first pass, since no minute of the day is -1.
  for (auto& t : config.timers) timers.push_back(timer{t, now_ms() + t.period_ms, -1});
  std::printf("vq_kernel_server: ready on %s\n", segment.c_str());
  std::fflush(stdout);

  uint64_t next_sweep = now_ms();
  while (!g_stop) {
    uint64_t now = now_ms();
    for (timer& t : timers) {
      if (t.config.kind == "minute") {
        // The minute tag follows the wall clock: it changes when the minute of the day does.
        int m = minute_of_day();
        if (m != t.count) write_number(t.config.ref, t.count = m);
        // Minute timers are checked on every pass; this deadline only caps the sleep at one
        // second.
        t.next = now + 1000;
        continue;
      }
      if (now < t.next) continue;
      // The next deadline counts from this pass, so a late pass delays later ticks rather than
      // firing extra ones to catch up.
      t.next = now + t.config.period_ms;
      write_number(t.config.ref, ++t.count);
    }
    if (now >= next_sweep) {
      next_sweep = now + uint64_t(sweep_ms);
      // The task lists from before and after the sweep are paired by position to name the tasks it
      // dropped.
      std::vector<vk_task_info> before;
      vk_admin_tasks(&before);
      if (vk_server_sweep() > 0) {
        std::vector<vk_task_info> after;
        vk_admin_tasks(&after);
        for (size_t i = 0; i < before.size() && i < after.size(); ++i)
          if (before[i].registered && !after[i].registered)
            std::fprintf(stderr, "vq_kernel_server: task %s (pid %u) died; cleaned up\n", before[i].name.c_str(),
                         before[i].pid);
      }
    }
    // Sleeps until the earliest timer or sweep deadline; a caught signal cuts usleep short, so the
    // loop exits promptly.
    uint64_t wake = next_sweep;
    for (timer& t : timers) wake = t.next < wake ? t.next : wake;
    now = now_ms();
    if (wake > now) usleep(useconds_t((wake - now) * 1000));
  }
  vk_server_stop();
  std::printf("vq_kernel_server: stopped, %s removed\n", segment.c_str());
  return 0;
}
