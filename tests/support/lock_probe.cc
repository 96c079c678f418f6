// The lock probe of lock_probe.h: a forked child asks with F_GETLK.
#include "tests/support/lock_probe.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

bool locked_elsewhere(const std::string& path, std::uint64_t offset) {
  // The check runs in a child because F_GETLK never reports the calling process's own locks as
  // conflicting.
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_RDWR);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = 1;
    // Exit 1 only when the file opened and a conflicting lock was found; a file that cannot be
    // opened reads as unlocked.
    _exit(fd >= 0 && fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}
