// File I/O of the library: positioned reads and writes with the write-through switch, byte-range
// locks with bounded retries, and the data file's write-behind run and read cache, so that a stream of
// appends or sequential reads costs far less than one system call per record.
#include "platform/xbase/dbf_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "platform/xbase/xbase_data.h"

namespace {

constexpr std::size_t kPendingLimit = 256 * 1024;  // write the run out beyond this
constexpr std::size_t kCacheWindow = 64 * 1024;    // read-ahead for sequential reads
constexpr std::size_t kFirstWindow = 4 * 1024;     // the first read-ahead of a sequential run

long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::uint64_t records_end(const XbaseData& d) { return dbf_record_offset(d, d.count + 1); }

}  // namespace

namespace {

// The crash point of tests: -1 off, else writes left.
long crash_budget = -1;
bool crash_torn = false;
long writes_done = 0;

}  // namespace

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
      std::size_t left = total / 2;
      for (int i = 0; i < count && left > 0; ++i) {
        std::size_t n = std::min(left, parts[i].iov_len);
        ssize_t ignored = ::pwrite(fd, parts[i].iov_base, n, off_t(offset));
        (void)ignored;
        offset += n;
        left -= n;
      }
    }
    _exit(kXbaseCrashExit);
  }
  if (crash_budget > 0) --crash_budget;
  ++writes_done;
  while (count > 0) {
    ssize_t w = count == 1 ? ::pwrite(fd, parts->iov_base, parts->iov_len, off_t(offset))
                           : ::pwritev(fd, parts, count, off_t(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return -1;
    }
    offset += std::uint64_t(w);
    // Past what went out: whole parts dropped, the first one left trimmed.
    std::size_t done = std::size_t(w);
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
  return xbase_pwritev_all(fd, &one, n > 0 ? 1 : 0, offset);
}

int xbase_write_at(XbaseSettings* settings, int fd, std::uint64_t offset, const void* bytes, std::size_t n,
                   const char* path) {
  if (xbase_pwrite_all(fd, bytes, n, offset) != 0) return xbase_error(settings, E4WRITE, {path, std::strerror(errno)});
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
  int wait_ms = settings ? settings->lock_wait_ms : 0;
  int retry_ms = settings && settings->lock_retry_ms > 0 ? settings->lock_retry_ms : 200;
  long deadline = now_ms() + (wait_ms > 0 ? wait_ms : 0);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return xbase_error(settings, E4LOCK, {path, std::strerror(errno)});
    long left = deadline - now_ms();
    if (left <= 0) return xbase_error(settings, E4LOCK, {path, "held by another process"});
    long pause = std::min<long>(left, retry_ms);
    timespec ts{pause / 1000, (pause % 1000) * 1000000};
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
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : E4UNLOCK;
}

// ---- The data file's buffers -------------------------------------------------------------------

namespace {

// The header's date (today's) and count, then the bytes up to the incomplete flag as they stand
// (lengths, reserved bytes) and the flag itself: 14 bytes from offset 1 into out.
void encode_header_update(XbaseData& d, std::uint8_t incomplete, std::uint8_t out[14]) {
  time_t t = time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  d.header.year = local.tm_year + 1900;
  d.header.month = local.tm_mon + 1;
  d.header.day = local.tm_mday;
  d.header.record_count = std::uint32_t(d.count);
  d.header.incomplete = incomplete;
  std::uint8_t whole[kDbfHeaderSize];
  dbf_encode_header(d.header, whole);
  std::memcpy(out, whole + kDbfOffDate, kDbfOffIncomplete);
}

}  // namespace

// Writes the pending run (with the end mark when it reaches the end of the records).
int dbf_write_run(XbaseData& d) {
  if (d.pending.empty()) return 0;
  const std::uint64_t run_end = d.pending_offset + d.pending.size();
  if (run_end == records_end(d)) d.pending.push_back(char(kDbfEndMark));
  int rc = dbf_journal_save(d, d.pending_offset, d.pending.size());
  if (rc == 0) rc = dbf_write_file(d, d.pending_offset, d.pending.data(), d.pending.size());
  d.pending.clear();
  if (rc != 0) return rc;
  d.disk_end = std::max(d.disk_end, std::min(run_end, records_end(d)));
  return 0;
}

// The pending run, then the header's date and count.
int dbf_write_pending(XbaseData& d) {
  if (int rc = dbf_write_run(d); rc != 0) return rc;
  if (!d.header_dirty) return 0;
  std::uint8_t bytes[14];
  encode_header_update(d, d.header.incomplete, bytes);
  d.header_dirty = false;
  // The date and count only: the flag byte is the change set's own.
  return dbf_write_file(d, kDbfOffDate, bytes, 7);
}

int dbf_change_begin(XbaseData& d) {
  if (d.change_open) return 0;
  const std::uint8_t one = 1;
  if (int rc = xbase_write_at(d.settings, d.fd, kDbfOffIncomplete, &one, 1, d.path.c_str()); rc != 0) return rc;
  d.change_open = true;
  d.header.incomplete = 1;
  return 0;
}

// A header still to be written goes out with the cleared flag, in one write: until the flag is
// clear, a count that a crash cut off is recovered from the file's length.
int dbf_change_end(XbaseData& d) {
  if (!d.change_open && !d.header_dirty) return 0;
  if (int rc = dbf_change_begin(d); rc != 0) return rc;
  if (int rc = dbf_journal_reset(d); rc != 0) return rc;
  if (d.header_dirty) {
    std::uint8_t bytes[14];
    encode_header_update(d, 0, bytes);
    if (int rc = xbase_write_at(d.settings, d.fd, kDbfOffDate, bytes, sizeof bytes, d.path.c_str()); rc != 0) {
      d.header.incomplete = 1;
      return rc;
    }
    d.header_dirty = false;
  } else {
    const std::uint8_t zero = 0;
    if (int rc = xbase_write_at(d.settings, d.fd, kDbfOffIncomplete, &zero, 1, d.path.c_str()); rc != 0) return rc;
  }
  d.change_open = false;
  d.header.incomplete = 0;
  return 0;
}

int dbf_write_file(XbaseData& d, std::uint64_t offset, const void* bytes, std::size_t n) {
  if (int rc = dbf_change_begin(d); rc != 0) return rc;
  return xbase_write_at(d.settings, d.fd, offset, bytes, n, d.path.c_str());
}

void dbf_drop_cache(XbaseData& d) {
  d.cache.clear();
  d.read_ahead = 0;
  d.batch_records.clear();
  d.batch_next = 0;
}

void dbf_sync_directory(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Marks the header for rewriting; the date is taken when it is written.
void dbf_touch_header(XbaseData& d) {
  d.header_dirty = true;
  d.file_changed = true;
}

// Stores bytes of record n (1..count+1; count+1 appends). Records already past our count must have
// been counted by the caller first.
int dbf_store_record(XbaseData& d, long record, const char* bytes) {
  const std::size_t len = d.header.record_length;
  const std::uint64_t off = dbf_record_offset(d, record);
  dbf_batch_update(d, record, bytes);
  if (!d.cache.empty() && off >= d.cache_offset && off + len <= d.cache_offset + d.cache.size())
    std::memcpy(d.cache.data() + (off - d.cache_offset), bytes, len);
  else if (!d.cache.empty() && off < d.cache_offset + d.cache.size() && off + len > d.cache_offset)
    dbf_drop_cache(d);
  const std::uint64_t end = d.pending_offset + d.pending.size();
  if (!d.pending.empty() && off >= d.pending_offset && off + len <= end) {
    std::memcpy(d.pending.data() + (off - d.pending_offset), bytes, len);
  } else if (!d.pending.empty() && off == end && d.pending.size() + len <= kPendingLimit) {
    d.pending.insert(d.pending.end(), bytes, bytes + len);
  } else {
    if (int rc = dbf_write_pending(d); rc != 0) return rc;
    d.pending_offset = off;
    d.pending.assign(bytes, bytes + len);
  }
  if (d.settings->write_through) return dbf_write_pending(d);
  return 0;
}

int dbf_read_record(XbaseData& d, long record, char* out) {
  if (xbase_latched()) return -1;
  const std::size_t len = d.header.record_length;
  const std::uint64_t off = dbf_record_offset(d, record);
  const long previous = std::exchange(d.last_read, record);
  if (!d.pending.empty() && off >= d.pending_offset && off + len <= d.pending_offset + d.pending.size()) {
    std::memcpy(out, d.pending.data() + (off - d.pending_offset), len);
    return 0;
  }
  if (!d.cache.empty() && off >= d.cache_offset && off + len <= d.cache_offset + d.cache.size()) {
    std::memcpy(out, d.cache.data() + (off - d.cache_offset), len);
    return 0;
  }
  if (dbf_batch_holds(d, record, out)) return 0;
  // Part of the pending run overlaps: write it so that the file is whole, then read.
  if (!d.pending.empty() && off < d.pending_offset + d.pending.size() && off + len > d.pending_offset)
    if (int rc = dbf_write_pending(d); rc != 0) return rc;
  // A window of whole records from this one on, within the records we know of.
  // The next record, or the last one again (where a fetch goes on after the cache was dropped),
  // starts or continues a sequential run.
  std::size_t records = 1;
  if (record == previous + 1 || record == previous) {
    d.read_ahead = d.read_ahead == 0 ? kFirstWindow : std::min(kCacheWindow, d.read_ahead * 2);
    records = std::max<std::size_t>(1, d.read_ahead / len);
  } else {
    d.read_ahead = 0;
  }
  long avail = d.count - record + 1;
  if (avail < 1) avail = 1;
  records = std::min<std::size_t>(records, std::size_t(avail));
  d.cache.resize(records * len);  // the old window's storage serves again
  ssize_t got;
  do {
    got = ::pread(d.fd, d.cache.data(), d.cache.size(), off_t(off));
  } while (got < 0 && errno == EINTR);
  if (got < ssize_t(len)) {
    d.cache.clear();
    return xbase_error(d.settings, E4READ, {d.path, got < 0 ? std::strerror(errno) : "record past the end"});
  }
  d.cache.resize(std::size_t(got) / len * len);
  d.cache_offset = off;
  // The pending run is newer than the file where they overlap.
  if (!d.pending.empty()) {
    std::uint64_t a = std::max(d.cache_offset, d.pending_offset);
    std::uint64_t b = std::min(d.cache_offset + d.cache.size(), d.pending_offset + d.pending.size());
    if (a < b) std::memcpy(d.cache.data() + (a - d.cache_offset), d.pending.data() + (a - d.pending_offset), b - a);
  }
  std::memcpy(out, d.cache.data(), len);
  return 0;
}

int dbf_load_record(XbaseData& d, long record) {
  if (int rc = dbf_read_record(d, record, d.record.data()); rc != 0) return rc;
  d.record_old = d.record;
  d.recno = record;
  d.eof = d.bof = false;
  d.changed = false;
  return 0;
}

// Rereads the record count from the header: another process may have appended. Ours wins while our
// own appends are not yet written.
int dbf_refresh_count(XbaseData& d) {
  std::uint8_t bytes[4];
  if (int rc = xbase_read_at(d.settings, d.fd, kDbfOffCount, bytes, 4, d.path.c_str()); rc != 0) return rc;
  long on_disk = long(dbf_get_u32(bytes));
  if (on_disk > d.count) {
    // Only as far as the file holds whole records (a damaged header may count more).
    struct stat st{};
    if (::fstat(d.fd, &st) != 0) return xbase_error(d.settings, E4LEN, {d.path, std::strerror(errno)});
    std::uint64_t size = std::uint64_t(st.st_size);
    long room = size > d.header.header_length ? long((size - d.header.header_length) / d.header.record_length) : 0;
    on_disk = std::min(on_disk, room);
  }
  if (on_disk > d.count) {
    d.count = on_disk;
    d.disk_end = std::max(d.disk_end, records_end(d));
    dbf_drop_cache(d);
  }
  return 0;
}
