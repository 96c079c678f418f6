// The data file's buffers: the write-behind run and the read cache, so that a stream of appends or
// sequential reads costs far less than one system call per record; the record reads and stores
// through them, the header's rewrite with the end of a change set, and the record count.
#include "platform/xbase/dbf_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/xbase/dbf_batch_read.h"
#include "platform/xbase/dbf_change.h"
#include "platform/xbase/dbf_journal.h"
#include "platform/xbase/xbase_data.h"

namespace {

constexpr std::size_t kPendingLimit = 256 * 1024;  // write the run out beyond this
constexpr std::size_t kCacheWindow = 64 * 1024;    // read-ahead for sequential reads
constexpr std::size_t kFirstWindow = 4 * 1024;     // the first read-ahead of a sequential run

std::uint64_t records_end(const XbaseData& d) { return dbf_record_offset(d, d.count + 1); }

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

int dbf_set_index_flags(XbaseData& d, bool production, const std::vector<std::string>& names) {
  if (xbase_latched()) return -1;
  if (int rc = dbf_write_pending(d); rc != 0) return rc;
  d.header.production_index = production ? 1 : 0;
  // One write from the header's flag to the last descriptor's flag, the bytes between as they are.
  const std::uint64_t first = kDbfOffMdxFlag;
  const std::uint64_t last = std::uint64_t(kDbfHeaderSize + kDbfDescriptorSize * int(d.fields.size()) - 1);
  std::vector<std::uint8_t> bytes(last - first + 1);
  if (int rc = xbase_read_at(d.settings, d.fd, first, bytes.data(), bytes.size(), d.path.c_str()); rc != 0)
    return rc;
  bytes[0] = d.header.production_index;
  for (const XbaseField& f : d.fields) {
    std::uint64_t at = std::uint64_t(kDbfHeaderSize + kDbfDescriptorSize * (f.number - 1) + 31);
    bytes[at - first] = production && std::find(names.begin(), names.end(), f.name) != names.end() ? 1 : 0;
  }
  return dbf_write_file(d, first, bytes.data(), bytes.size());
}

void dbf_drop_cache(XbaseData& d) {
  d.cache.clear();
  d.read_ahead = 0;
  d.batch_records.clear();
  d.batch_next = 0;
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
  // From the mapping where it serves. Past the end of a file that another process shortened, a
  // page beyond it cannot be copied, and the rest of the last page shows zeros: no field's text ends
  // in a zero byte, so a record that does is read again below, which reports the short file.
  if (xbase_map_copy(d.map, d.fd, off, len, out) && out[len - 1] != 0) return 0;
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

void dbf_set_eof(XbaseData& d) {
  d.recno = d.count + 1;
  d.eof = true;
  d.bof = false;
}

// Rereads the record count from the header: another process may have appended. Ours wins while our
// own appends are not yet written.
int dbf_refresh_count(XbaseData& d) {
  std::uint8_t bytes[4];
  if (!xbase_map_copy_held(d.map, d.fd, kDbfOffCount, 4, bytes))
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

long xbase_record_count(XbaseData* d) {
  if (!d) return E4PARM;
  if (xbase_latched()) return -1;
  if (!d->append_locked && !d->file_locked)
    if (int rc = dbf_refresh_count(*d); rc != 0) return rc;
  return d->count;
}
