// The adaptive spin before a kernel wait sleeps (see wait_spin.h).
#include "platform/kernel/wait_spin.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/kernel.h"

namespace vkseg {
namespace {

// Each task slot's budget in this process, in nanoseconds. Relaxed: it is only a hint.
std::atomic<uint32_t> g_budget[VK_MAX_TASKS];
std::atomic<uint32_t> g_probe[VK_MAX_TASKS];  // waits made without a budget

constexpr uint32_t PROBE_EVERY = 32;
constexpr uint64_t PREEMPTED_NS = 10000;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

enum class mode { off, automatic, forced };

mode decide() {
  const char* env = std::getenv("VQKERNEL_SPIN");
  if (env != nullptr && std::strcmp(env, "0") == 0) return mode::off;
  if (env != nullptr && std::strcmp(env, "1") == 0) return mode::forced;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return mode::off;
  return CPU_COUNT(&set) > 2 ? mode::automatic : mode::off;
}

mode spin_mode() {
  static const mode m = decide();
  return m;
}

bool spin_enabled() { return spin_mode() != mode::off; }

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Whether a CPU is free for the side that will make the change: the system's runnable tasks (the
// fourth field of /proc/loadavg, "running/total") fewer than its CPUs, and this thread not taken off
// its CPU for another task (an involuntary switch) since the last look. Spinning while every CPU is
// taken only keeps that side from running. Each thread looks again every few milliseconds.
constexpr uint64_t LOAD_CHECK_NS = 2000000;

struct load_view {
  uint64_t checked_ns = 0;
  long involuntary = -1;
  bool cpu_free = true;
};
thread_local load_view t_load;

bool system_has_cpu_free() {
  static const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  static const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  if (fd < 0 || cpus <= 0) return true;  // not known: the CPU count alone decides
  char text[128];
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return true;
  text[n] = 0;
  long running = 0;
  if (std::sscanf(text, "%*s %*s %*s %ld/", &running) != 1) return true;
  return running < cpus;
}

bool cpu_free(uint64_t now) {
  if (spin_mode() == mode::forced) return true;
  load_view& v = t_load;
  if (now - v.checked_ns >= LOAD_CHECK_NS) {
    v.checked_ns = now;
    rusage ru;
    const long involuntary = getrusage(RUSAGE_THREAD, &ru) == 0 ? ru.ru_nivcsw : v.involuntary;
    const bool preempted = v.involuntary >= 0 && involuntary != v.involuntary;
    v.involuntary = involuntary;
    v.cpu_free = !preempted && system_has_cpu_free();
  }
  return v.cpu_free;
}

void raise_to(uint32_t slot, uint64_t ns) {
  const uint32_t want = uint32_t(std::min<uint64_t>(ns, SPIN_MAX_NS));
  if (g_budget[slot].load(std::memory_order_relaxed) < want) g_budget[slot].store(want, std::memory_order_relaxed);
}

}  // namespace

int lock_briefly_held(pthread_mutex_t* m) {
  if (spin_enabled() && (spin_mode() == mode::forced || t_load.cpu_free)) {
    uint64_t start = 0;
    for (int pauses = 1;; pauses = pauses < 64 ? pauses * 2 : pauses) {
      const int rc = pthread_mutex_trylock(m);
      if (rc != EBUSY) return rc;  // taken, or a dead holder's mutex to recover, or an error
      for (int i = 0; i < pauses; ++i) cpu_relax();  // backing off spares the holder the line
      const uint64_t now = monotonic_ns();
      if (start == 0) start = now;
      else if (now - start >= LOCK_SPIN_NS) break;
    }
  }
  return pthread_mutex_lock(m);
}

bool spin_for_change(uint32_t slot, uint32_t* word, uint32_t expected) {
  if (!spin_enabled() || slot >= uint32_t(VK_MAX_TASKS)) return false;
  uint32_t budget = g_budget[slot].load(std::memory_order_relaxed);
  // With no budget, one wait in PROBE_EVERY tries the longest spin to find out whether spins pay.
  if (budget == 0 && g_probe[slot].fetch_add(1, std::memory_order_relaxed) % PROBE_EVERY != PROBE_EVERY - 1)
    return false;
  const uint64_t start = monotonic_ns();
  if (!cpu_free(start)) return false;
  if (budget == 0) budget = SPIN_MAX_NS;
  std::atomic_ref<uint32_t> w(*word);
  uint64_t now = start;
  bool preempted = false, caught = false;
  for (;;) {
    for (int i = 0; i < 8; ++i) {
      if (w.load(std::memory_order_acquire) != expected) {
        caught = true;
        break;
      }
      cpu_relax();
    }
    const uint64_t before = now;
    now = monotonic_ns();
    // A gap far longer than a turn of the loop: this thread was off its CPU, perhaps so that the
    // other side could run there. A change caught so is no sign that spinning pays.
    if (now - before > PREEMPTED_NS) preempted = true;
    if (caught || now - start >= budget) break;
  }
  if (caught && !preempted) {
    raise_to(slot, (now - start) * 2);  // room for a change that comes a little later
  } else {
    // A miss cuts the budget hard: on a loaded machine the other side is mostly not running.
    const uint32_t cut = budget / 4;
    g_budget[slot].store(cut < SPIN_MIN_NS ? 0 : cut, std::memory_order_relaxed);
  }
  return caught;
}

}  // namespace vkseg
