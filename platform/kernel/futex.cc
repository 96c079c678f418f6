// Futex calls for the kernel's waits.
#include "platform/kernel/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

// Splits the milliseconds into a relative timeout: 1500 ms gives 1 s and 500000000 ns.
void vk_futex_wait(uint32_t* word, uint32_t expected, int timeout_ms) {
  timespec ts{timeout_ms / 1000, long(timeout_ms % 1000) * 1000000L};
  // The syscall's result is not read, so a caller cannot tell a wake, a timeout or an already
  // changed word apart and must look at the word again.
  syscall(SYS_futex, word, FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void vk_futex_wake(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }
