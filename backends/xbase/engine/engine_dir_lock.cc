// The lock file of a database directory, held through the OS interface's lock files: the
// operating system lets go of it when the process ends, however it ends.
#include "backends/xbase/engine/engine_dir_lock.h"

#include <map>
#include <string>

#include "backends/xbase/engine/engine_errors.h"
#include "platform/os/os.h"

namespace {

// The directories this process holds, by real path, with their lock file's lock.
struct directory_locks {
  std::map<std::string, int> held;
};
directory_locks locks;

}  // namespace

int lock_database_directory(const std::string& directory) {
  if (locks.held.count(directory)) return 0;
  const std::string path = directory + "/" + DIRECTORY_LOCK_FILE;
  const int lock = os_lock_file(path.c_str(), std::to_string(os_process_id()) + "\n");
  if (lock == OS_LOCK_HELD) return XB_ERR_DBINUSE;
  if (lock < 0) return XB_ERR_DIRPERM;
  locks.held[directory] = lock;
  return 0;
}

void unlock_database_directories() {
  for (const auto& [directory, lock] : locks.held) os_unlock_file((directory + "/" + DIRECTORY_LOCK_FILE).c_str(), lock);
  locks.held.clear();
}
