// The lock file of a database directory, held through an advisory lock on an open descriptor: the
// operating system lets go of it when the process ends, however it ends.
#include "backends/xbase/engine_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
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

}  // namespace

int lock_database_directory(const std::string& directory) {
  if (held().count(directory)) return 0;
  const std::string path = directory + "/" + DIRECTORY_LOCK_FILE;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1206;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return XB_ERR_DBINUSE;
  }
  const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    close(fd);
    return -1206;
  }
  held()[directory] = fd;
  return 0;
}
