// A short, bounded spin before a wait goes to sleep: a change that comes within a few microseconds
// then costs neither side a futex wait, a context switch nor a futex wake. Each task of the process
// keeps its own spin budget, which grows while spins catch their change and falls to nothing after
// misses, so an idle task burns no CPU. Spinning is off where the process may run on at most two
// CPUs, and while the machine has no CPU free (there the other side mostly cannot run during the
// spin), and when VQKERNEL_SPIN is 0; VQKERNEL_SPIN=1 turns it on whatever the CPUs and their load.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace vkseg {

inline constexpr uint32_t SPIN_MAX_NS = 20000;  // the longest spin of one wait: about what a sleep and
                                                // its wake cost both sides, so a longer one would not pay
inline constexpr uint32_t SPIN_MIN_NS = 1000;   // a budget that falls below this is dropped to none
inline constexpr uint32_t LOCK_SPIN_NS = 5000;  // the longest try for the structure mutex

// Spins while *word == expected, at most the budget of task slot `slot`, and adapts the budget: a
// change caught lets it grow, a miss cuts it; with none left, one wait in a few probes again. True
// when the word changed during the spin. Loads with acquire order, so what the changer wrote
// before bumping the word is seen after a catch.
bool spin_for_change(uint32_t slot, uint32_t* word, uint32_t expected);

// Takes a mutex that another process holds only for the length of one call: tries it for a few
// microseconds first (when spinning is on), so that two tasks working at once do not put each other
// to sleep on it with a futex wait and wake for every call. Returns what pthread_mutex_lock would.
int lock_briefly_held(pthread_mutex_t* m);

}  // namespace vkseg
