// What the historians do with what they must not leave behind: buffers that held a password are
// wiped so that the compiler cannot drop the stores, and the process may be kept out of core
// files and out of reach of other processes of its user.
#include <sys/prctl.h>

#include <cstring>

#include "platform/os/os.h"

void os_wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

int os_set_dumpable(bool on) { return prctl(PR_SET_DUMPABLE, on ? 1 : 0, 0, 0, 0) == 0 ? 0 : -1; }

int os_dumpable() { return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0); }
