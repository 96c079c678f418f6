// What the historians do with what they must not leave behind: buffers that held a password are
// wiped so that the compiler cannot drop the stores, and the process may be kept out of core
// files and out of reach of other processes of its user.
#include <sys/prctl.h>
#include <sys/random.h>

#include <cstring>

#include "platform/os/os.h"

void os_wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

__attribute__((noinline)) void os_wipe_stack_below() {
  // Laid over the dead frames of the calls the caller made, and wiped.
  char area[128 * 1024];
  explicit_bzero(area, sizeof area);
}

uint64_t os_secret_digest(const char* text, std::size_t size) {
  static const uint64_t key = [] {
    uint64_t k = 0;
    if (getrandom(&k, sizeof k, 0) != static_cast<ssize_t>(sizeof k)) k = 0;
    return k;
  }();
  uint64_t h = 1469598103934665603ull ^ key;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
  return h;
}

int os_set_dumpable(bool on) { return prctl(PR_SET_DUMPABLE, on ? 1 : 0, 0, 0, 0) == 0 ? 0 : -1; }

int os_dumpable() { return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0); }
