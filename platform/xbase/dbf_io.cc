// File I/O of the library: positioned reads and writes with the write-through switch, byte-range
// locks with bounded retries, and the data file's write-behind run and read cache, so that a stream of
// appends or sequential reads costs far less than one system call per record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/xbase/xbase_data.h"

namespace {

constexpr std::size_t kPendingLimit = 256 * 1024;  // write the run out beyond this
constexpr std::size_t kCacheWindow = 64 * 1024;    // read-ahead for sequential reads

long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::uint64_t record_offset(const XbaseData& d, long record) {
  return std::uint64_t(d.header.header_length) + std::uint64_t(record - 1) * d.header.record_length;
}

std::uint64_t records_end(const XbaseData& d) { return record_offset(d, d.count + 1); }

}  // namespace

int xbase_write_at(XbaseSettings* settings, int fd, std::uint64_t offset, const void* bytes, std::size_t n,
                   const char* path) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, off_t(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return xbase_error(settings, E4WRITE, {path, std::strerror(errno)});
    p += w;
    n -= std::size_t(w);
    offset += std::uint64_t(w);
  }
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

// Writes the pending run (with the end mark when it reaches the end of the records) and the header's
// date and count.
int dbf_write_pending(XbaseData& d) {
  if (!d.pending.empty()) {
    if (d.pending_offset + d.pending.size() == records_end(d)) d.pending.push_back(char(kDbfEndMark));
    int rc = xbase_write_at(d.settings, d.fd, d.pending_offset, d.pending.data(), d.pending.size(), d.path.c_str());
    d.pending.clear();
    if (rc != 0) return rc;
  }
  if (d.header_dirty) {
    time_t t = time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    d.header.year = local.tm_year + 1900;
    d.header.month = local.tm_mon + 1;
    d.header.day = local.tm_mday;
    std::uint8_t bytes[7];
    dbf_encode_date(d.header.year, d.header.month, d.header.day, bytes);
    dbf_put_u32(bytes + 3, std::uint32_t(d.count));
    d.header_dirty = false;
    return xbase_write_at(d.settings, d.fd, kDbfOffDate, bytes, sizeof bytes, d.path.c_str());
  }
  return 0;
}

void dbf_drop_cache(XbaseData& d) { d.cache.clear(); }

// Marks the header for rewriting; the date is taken when it is written.
void dbf_touch_header(XbaseData& d) {
  d.header_dirty = true;
  d.file_changed = true;
}

// Stores bytes of record n (1..count+1; count+1 appends). Records already past our count must have
// been counted by the caller first.
int dbf_store_record(XbaseData& d, long record, const char* bytes) {
  const std::size_t len = d.header.record_length;
  const std::uint64_t off = record_offset(d, record);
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
  const std::uint64_t off = record_offset(d, record);
  const long previous = std::exchange(d.last_read, record);
  if (!d.pending.empty() && off >= d.pending_offset && off + len <= d.pending_offset + d.pending.size()) {
    std::memcpy(out, d.pending.data() + (off - d.pending_offset), len);
    return 0;
  }
  if (!d.cache.empty() && off >= d.cache_offset && off + len <= d.cache_offset + d.cache.size()) {
    std::memcpy(out, d.cache.data() + (off - d.cache_offset), len);
    return 0;
  }
  // Part of the pending run overlaps: write it so that the file is whole, then read.
  if (!d.pending.empty() && off < d.pending_offset + d.pending.size() && off + len > d.pending_offset)
    if (int rc = dbf_write_pending(d); rc != 0) return rc;
  // A window of whole records from this one on, within the records we know of.
  std::size_t records = record == previous + 1 ? std::max<std::size_t>(1, kCacheWindow / len) : 1;
  long avail = d.count - record + 1;
  if (avail < 1) avail = 1;
  records = std::min<std::size_t>(records, std::size_t(avail));
  std::vector<char> window(records * len);
  ssize_t got;
  do {
    got = ::pread(d.fd, window.data(), window.size(), off_t(off));
  } while (got < 0 && errno == EINTR);
  if (got < ssize_t(len))
    return xbase_error(d.settings, E4READ, {d.path, got < 0 ? std::strerror(errno) : "record past the end"});
  window.resize(std::size_t(got) / len * len);
  d.cache = std::move(window);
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
    dbf_drop_cache(d);
  }
  return 0;
}
