// The adaptive spin before a kernel wait sleeps (see wait_spin.h).
#include "platform/kernel/wait_spin.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/kernel.h"

namespace vkseg {
namespace {

// Each task slot's budget in this process, in nanoseconds. Relaxed: it is only a hint.
std::atomic<uint32_t> g_budget[VK_MAX_TASKS];

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

bool decide() {
  const char* env = std::getenv("VQKERNEL_SPIN");
  if (env != nullptr && std::strcmp(env, "0") == 0) return false;
  if (env != nullptr && std::strcmp(env, "1") == 0) return true;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  return CPU_COUNT(&set) > 2;
}

void raise_to(uint32_t slot, uint64_t ns) {
  const uint32_t want = uint32_t(std::min<uint64_t>(ns, SPIN_MAX_NS));
  if (g_budget[slot].load(std::memory_order_relaxed) < want) g_budget[slot].store(want, std::memory_order_relaxed);
}

}  // namespace

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

bool spin_enabled() {
  static const bool on = decide();
  return on;
}

int lock_briefly_held(pthread_mutex_t* m) {
  if (spin_enabled()) {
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

spin_outcome spin_for_change(uint32_t slot, uint32_t* word, uint32_t expected) {
  spin_outcome out;
  if (!spin_enabled() || slot >= uint32_t(VK_MAX_TASKS)) return out;
  std::atomic_ref<uint32_t> w(*word);
  out.started_ns = monotonic_ns();
  const uint32_t budget = g_budget[slot].load(std::memory_order_relaxed);
  if (budget == 0) return out;
  uint64_t now = out.started_ns;
  for (;;) {
    for (int i = 0; i < 8; ++i) {
      if (w.load(std::memory_order_acquire) != expected) {
        out.caught = true;
        break;
      }
      cpu_relax();
    }
    if (out.caught) break;
    now = monotonic_ns();
    if (now - out.started_ns >= budget) break;
  }
  if (out.caught) now = monotonic_ns();
  out.spun_ns = uint32_t(std::min<uint64_t>(now - out.started_ns, UINT32_MAX));
  if (out.caught) {
    raise_to(slot, uint64_t(out.spun_ns) * 2);  // room for a change that comes a little later
  } else {
    // A miss cuts the budget hard: on a loaded machine the other side is mostly not running.
    const uint32_t cut = budget / 4;
    g_budget[slot].store(cut < SPIN_MIN_NS ? 0 : cut, std::memory_order_relaxed);
  }
  return out;
}

void spin_learn(uint32_t slot, const spin_outcome& spin, bool woken) {
  if (!woken || spin.started_ns == 0 || slot >= uint32_t(VK_MAX_TASKS)) return;
  const uint64_t waited = monotonic_ns() - spin.started_ns;
  if (waited <= SPIN_MAX_NS) raise_to(slot, std::max<uint64_t>(waited, SPIN_MIN_NS));
}

}  // namespace vkseg
