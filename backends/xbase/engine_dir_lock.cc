// The lock file of a database directory, held through an advisory lock on an open descriptor: the
// operating system lets go of it when the process ends, however it ends.
#include "backends/xbase/engine_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "backends/xbase/engine_errors.h"

namespace {

// The directories this process holds, by real path, with their lock file's descriptor.
std::map<std::string, int>& held() {
  static std::map<std::string, int> directories;
  return directories;
}

// Whether the descriptor's file is still the one the path names: a holder that stopped removes
// the file it held, and a lock taken on that removed file guards nothing.
bool still_named(int fd, const std::string& path) {
  struct stat open_file {}, named {};
  return fstat(fd, &open_file) == 0 && stat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

}  // namespace

int lock_database_directory(const std::string& directory) {
  if (held().count(directory)) return 0;
  const std::string path = directory + "/" + DIRECTORY_LOCK_FILE;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1206;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return XB_ERR_DBINUSE;
    }
    if (!still_named(fd, path)) {
      close(fd);
      fd = -1;
      if (attempt == 8) return -1206;
    }
  }
  const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    close(fd);
    return -1206;
  }
  held()[directory] = fd;
  return 0;
}

void unlock_database_directories() {
  // Each file is removed while still locked, so that no other process takes it between the two steps.
  for (const auto& [directory, fd] : held()) {
    unlink((directory + "/" + DIRECTORY_LOCK_FILE).c_str());
    close(fd);
  }
  held().clear();
}
