// File-system operations of the OS interface over POSIX: directories, files, attributes,
// directory searches, the environment, the process and lock files.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/os/os.h"

namespace {

// Read-only comes from access(W_OK) for this process, not from the mode bits, and a directory
// never gets it. Any dot-name except "." and ".." counts as hidden. The write time is in whole
// seconds.
void fill_info(const char* path, const struct stat& st, os_entry_info* info) {
  info->is_dir = S_ISDIR(st.st_mode);
  info->size = static_cast<std::uint64_t>(st.st_size);
  info->write_time = os_utc_of(st.st_mtim.tv_sec);
  std::uint32_t attrs = 0;
  if (info->is_dir) attrs |= OS_ATTR_DIRECTORY;
  if (!info->is_dir && access(path, W_OK) != 0) attrs |= OS_ATTR_READONLY;
  const char* base = std::strrchr(path, '/');
  base = base ? base + 1 : path;
  if (base[0] == '.' && base[1] != '\0' && std::strcmp(base, "..") != 0) attrs |= OS_ATTR_HIDDEN;
  info->attributes = attrs;
}

bool name_matches(const char* pattern, const char* name) {
  // "*" and "*.*" match everything, including dot-names and names without a dot. Other patterns
  // use FNM_PERIOD, so a leading dot must be matched explicitly.
  if (std::strcmp(pattern, "*.*") == 0 || std::strcmp(pattern, "*") == 0) return true;
  return fnmatch(pattern, name, FNM_CASEFOLD | FNM_PERIOD) == 0;
}

}  // namespace

int os_mkdir(const char* path) {
  if (path == nullptr || *path == '\0') return -1;
  if (mkdir(path, 0777) == 0) return 0;
  // EEXIST counts as success only when the existing entry is a directory, not a file.
  if (errno == EEXIST) {
    struct stat st{};
    return (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : -1;
  }
  return -1;
}

int os_rmdir(const char* path) { return (path && rmdir(path) == 0) ? 0 : -1; }

int os_create_file(const char* path) {
  if (path == nullptr) return -1;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  close(fd);
  return 0;
}

int os_delete_file(const char* path) { return (path && unlink(path) == 0) ? 0 : -1; }

int os_exists(const char* path) { return (path && access(path, F_OK) == 0) ? 0 : -1; }

int os_can_write(const char* path) { return (path && access(path, W_OK) == 0) ? 0 : -1; }

int os_stat(const char* path, os_entry_info* info) {
  struct stat st{};
  if (path == nullptr || stat(path, &st) != 0) return -1;
  if (info) {
    info->name.clear();
    fill_info(path, st, info);
  }
  return 0;
}

// Owns the open directory stream, so deleting it in os_find_close closes the stream.
struct os_find {
  DIR* dir = nullptr;
  std::string dir_path;
  std::string pattern;
  ~os_find() {
    if (dir) closedir(dir);
  }
};

// Entries come in readdir order. Names are matched before the stat, so unmatched entries cost
// nothing.
int os_find_next(os_find* search, os_entry_info* next) {
  if (search == nullptr || search->dir == nullptr) return -1;
  while (dirent* e = readdir(search->dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!name_matches(search->pattern.c_str(), e->d_name)) continue;
    std::string full = search->dir_path + "/" + e->d_name;
    struct stat st{};
    if (stat(full.c_str(), &st) != 0) continue;  // vanished meanwhile, or a dangling link
    if (next) {
      next->name = e->d_name;
      fill_info(full.c_str(), st, next);
    }
    return 0;
  }
  return -1;
}

os_find* os_find_first(const char* dir, const char* pattern, os_entry_info* first) {
  auto search = std::make_unique<os_find>();
  search->dir_path = (dir && *dir) ? dir : ".";
  search->pattern = (pattern && *pattern) ? pattern : "*";
  search->dir = opendir(search->dir_path.c_str());
  // The unique_ptr frees the search on both failure paths. An unreadable directory and an empty
  // match both give nullptr.
  if (search->dir == nullptr) return nullptr;
  if (os_find_next(search.get(), first) != 0) return nullptr;
  return search.release();
}

void os_find_close(os_find* search) { delete search; }

std::string os_getcwd() {
  char buf[4096];
  // A working directory longer than the 4096-byte buffer also gives an empty result.
  if (getcwd(buf, sizeof buf) == nullptr) return {};
  return buf;
}

int os_chdir(const char* path) { return (path && chdir(path) == 0) ? 0 : -1; }

// An empty name returns nullptr without consulting the environment.
const char* os_env_text(const char* name) { return (name && *name) ? std::getenv(name) : nullptr; }

std::string os_getenv(const char* name, bool* found) {
  const char* v = os_env_text(name);
  if (found) *found = v != nullptr;
  return v ? std::string(v) : std::string();
}

std::string os_real_path(const char* path) {
  if (!path || !*path) return {};
  // The allocating form of realpath is used; its result is freed with std::free when real goes out
  // of scope.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path, nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

std::string os_program_dir() {
  char path[4096];
  // readlink does not terminate its result, so only n bytes are used. A program directly under "/"
  // gets "/" itself.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string dir(path, size_t(n));
  const size_t slash = dir.rfind('/');
  return slash == std::string::npos ? std::string() : dir.substr(0, slash == 0 ? 1 : slash);
}

long os_process_id() { return static_cast<long>(getpid()); }

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the heap is the sanitizer's own allocator, with a call of its own.
extern "C" void __sanitizer_purge_allocator();
#endif

void os_release_free_memory() {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_purge_allocator();
#else
  malloc_trim(0);
#endif
}

namespace {

// Whether the descriptor's file is still the one the path names: a holder that stopped removes
// the file it held, and a lock taken on that removed file guards nothing.
bool still_named(int fd, const char* path) {
  // Compares device and inode, since the name may now denote a new file made after the old one was
  // removed.
  struct stat open_file {}, named {};
  return fstat(fd, &open_file) == 0 && stat(path, &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

}  // namespace

int os_lock_file(const char* path, const std::string& text) {
  if (path == nullptr || *path == '\0') return -1;
  int fd = -1;
  // A lock taken on a file that is no longer under the name is dropped and the open is retried,
  // nine times at most (attempts 0 to 8). A held lock returns at once without waiting.
  for (int attempt = 0; fd < 0; ++attempt) {
    fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return OS_LOCK_HELD;
    }
    if (!still_named(fd, path)) {
      close(fd);
      fd = -1;
      if (attempt == 8) return -1;
    }
  }
  // The file is emptied first, so a shorter text leaves no tail of the previous holder's text.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

void os_unlock_file(const char* path, int lock) {
  // Removing before closing keeps the lock until the name is gone. Closing first would let another
  // process lock the old file under its name.
  if (path) unlink(path);
  if (lock >= 0) close(lock);
}

std::FILE* os_temp_file() {
  std::string dir = os_getenv("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  std::string name = dir + "/vqtmpXXXXXX";
  // mkostemp replaces the XXXXXX in place and creates the file exclusively. TMPDIR falls back to
  // /tmp when unset or empty.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  unlink(name.c_str());  // no name to race on or to leave behind
  std::FILE* f = fdopen(fd, "w+b");
  // When fdopen fails, the descriptor is closed here, since no FILE owns it.
  if (f == nullptr) close(fd);
  return f;
}
