// The library's file I/O: positioned reads and writes with the write-through switch and the crash
// points of tests, byte-range locks with bounded retries, and the directory sync after a rename.
#include "platform/xbase/xbase_io.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Milliseconds on the monotonic clock, so a lock's deadline does not move when the wall clock is
// set.
long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The crash point of tests: -1 off, else writes left.
long crash_budget = -1;
bool crash_torn = false;
// Counts every call that passes the crash point, counted before the bytes go out, so a failed
// write counts too.
long writes_done = 0;

}  // namespace

// With writes 0 the very next write ends the process; for example, writes 2 lets two writes
// through and the third exits.
void xbase_crash_after_writes(long writes, bool torn) {
  crash_budget = writes < 0 ? -1 : writes;
  crash_torn = torn;
}

long xbase_writes_done() { return writes_done; }

int xbase_pwritev_all(int fd, iovec* parts, int count, std::uint64_t offset) {
  if (crash_budget == 0) {
    if (crash_torn) {  // half of the bytes, from the start
      std::size_t total = 0;
      for (int i = 0; i < count; ++i) total += parts[i].iov_len;
      // Example: parts of 100 and 50 bytes give a total of 150, so only the first 75 bytes of the
      // first part are written.
      std::size_t left = total / 2;
      for (int i = 0; i < count && left > 0; ++i) {
        std::size_t n = std::min(left, parts[i].iov_len);
        ssize_t ignored = ::pwrite(fd, parts[i].iov_base, n, off_t(offset));
        (void)ignored;
        offset += n;
        left -= n;
      }
    }
    // _exit skips atexit handlers and the flushing of stdio, so the file holds only what earlier
    // writes put there.
    _exit(kXbaseCrashExit);
  }
  if (crash_budget > 0) --crash_budget;
  ++writes_done;
  while (count > 0) {
    ssize_t w = count == 1 ? ::pwrite(fd, parts->iov_base, parts->iov_len, off_t(offset))
                           : ::pwritev(fd, parts, count, off_t(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of zero bytes would make no progress, so it fails as EIO.
      if (w == 0) errno = EIO;
      return -1;
    }
    offset += std::uint64_t(w);
    // Past what went out: whole parts dropped, the first one left trimmed.
    std::size_t done = std::size_t(w);
    // Example: parts of 100 and 50 bytes with w = 120 drop the first part, leaving done = 20, so
    // the second part resumes 20 bytes in with 30 left.
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  return 0;
}

int xbase_pwrite_all(int fd, const void* bytes, std::size_t n, std::uint64_t offset) {
  iovec one{const_cast<void*>(bytes), n};
  // With n 0 the count is 0: nothing is written, but the call still counts and still meets the
  // crash point.
  return xbase_pwritev_all(fd, &one, n > 0 ? 1 : 0, offset);
}

int xbase_write_at(XbaseSettings* settings, int fd, std::uint64_t offset, const void* bytes, std::size_t n,
                   const char* path) {
  if (xbase_pwrite_all(fd, bytes, n, offset) != 0) return xbase_error(settings, E4WRITE, {path, std::strerror(errno)});
  // The fsync runs only after the whole buffer is written, and only when write_through is on.
  if (settings && settings->write_through && ::fsync(fd) != 0)
    return xbase_error(settings, E4WRITE, {path, std::strerror(errno)});
  return 0;
}

int xbase_read_at(XbaseSettings* settings, int fd, std::uint64_t offset, void* bytes, std::size_t n,
                  const char* path) {
  char* p = static_cast<char*>(bytes);
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    // A return of 0 means the file ends before all n bytes were read.
    if (r <= 0) return xbase_error(settings, E4READ, {path, r == 0 ? "short file" : std::strerror(errno)});
    p += r;
    n -= std::size_t(r);
    offset += std::uint64_t(r);
  }
  return 0;
}

// Open-file-description locks: they conflict with classic POSIX locks of other processes (so other
// dBASE programs respect them), and closing another descriptor of the same file does not drop them.
int xbase_lock_bytes(XbaseSettings* settings, int fd, std::uint64_t offset, std::uint64_t length,
                     const char* path) {
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  // With lock_wait_ms 0 or less the deadline is now, so a held lock fails after a single attempt;
  // the retry pause defaults to 200 ms.
  int wait_ms = settings ? settings->lock_wait_ms : 0;
  int retry_ms = settings && settings->lock_retry_ms > 0 ? settings->lock_retry_ms : 200;
  long deadline = now_ms() + (wait_ms > 0 ? wait_ms : 0);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno == EINTR) continue;
    // Errors other than a held lock fail at once, without retrying.
    if (errno != EAGAIN && errno != EACCES) return xbase_error(settings, E4LOCK, {path, std::strerror(errno)});
    long left = deadline - now_ms();
    if (left <= 0) return xbase_error(settings, E4LOCK, {path, "held by another process"});
    // The pause is capped at the time left, so the last attempt comes close to the deadline.
    long pause = std::min<long>(left, retry_ms);
    timespec ts{pause / 1000, (pause % 1000) * 1000000};
    // nanosleep stores the time still left in ts, so an interrupted sleep resumes only for the
    // rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
}

int xbase_unlock_bytes(int fd, std::uint64_t offset, std::uint64_t length) {
  struct flock fl{};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  // The code is returned without a report.
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : E4UNLOCK;
}

void xbase_sync_directory(const std::string& path) {
  auto slash = path.find_last_of('/');
  // Examples: "a.dbf" gives ".", "/a.dbf" gives "/", and "d/a.dbf" gives "d".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // When the directory cannot be opened, nothing is synced and nothing is reported.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

