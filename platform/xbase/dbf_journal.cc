// The data file's undo journal ("<data file>.jnl"): before a change set overwrites records already in
// the file, their old bytes are saved there, so that a write cut off in the middle of a record (a
// process killed between two pages of one write) can be undone by the recovery at the next open.
// Appended records need no entry: a record cut off at the end is simply no row.
//
// Entry: u64 offset, u32 length, u32 checksum (FNV-1a over offset, length and bytes), the bytes. An
// entry that does not check out was cut off itself, before the write it protects began.
#include "platform/xbase/dbf_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/xbase/dbf_change.h"
#include "platform/xbase/xbase_data.h"

namespace {

constexpr std::size_t kEntryHead = 16;

std::string journal_path(const XbaseData& d) { return d.path + ".jnl"; }

std::uint32_t checksum(const std::uint8_t* head, const char* bytes, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < 12; ++i) h = (h ^ head[i]) * 16777619u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ std::uint8_t(bytes[i])) * 16777619u;
  return h;
}

void put_u64(std::uint8_t* p, std::uint64_t v) {
  dbf_put_u32(p, std::uint32_t(v));
  dbf_put_u32(p + 4, std::uint32_t(v >> 32));
}

std::uint64_t get_u64(const std::uint8_t* p) { return dbf_get_u32(p) | std::uint64_t(dbf_get_u32(p + 4)) << 32; }

}  // namespace

int dbf_journal_save(XbaseData& d, std::uint64_t offset, std::size_t n) {
  const std::uint64_t start = std::max<std::uint64_t>(offset, d.header.header_length);
  if (start >= d.disk_end || n == 0) return 0;
  const std::size_t len = std::size_t(std::min<std::uint64_t>(offset + n, d.disk_end) - start);
  if (len == 0) return 0;
  if (int rc = dbf_change_begin(d); rc != 0) return rc;
  if (d.journal_fd < 0) {
    // A journal left from an earlier change set that ended is stale: it starts empty.
    d.journal_fd = ::open(journal_path(d).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (d.journal_fd < 0) return xbase_error(d.settings, E4CREATE, {journal_path(d), std::strerror(errno)});
    d.journal_size = 0;
    if (d.settings->write_through) xbase_sync_directory(journal_path(d));
  }
  std::vector<char> entry(kEntryHead + len);
  if (int rc = xbase_read_at(d.settings, d.fd, start, entry.data() + kEntryHead, len, d.path.c_str()); rc != 0)
    return rc;
  auto* head = reinterpret_cast<std::uint8_t*>(entry.data());
  put_u64(head, start);
  dbf_put_u32(head + 8, std::uint32_t(len));
  dbf_put_u32(head + 12, checksum(head, entry.data() + kEntryHead, len));
  if (int rc = xbase_write_at(d.settings, d.journal_fd, d.journal_size, entry.data(), entry.size(),
                              journal_path(d).c_str());
      rc != 0)
    return rc;
  d.journal_size += entry.size();
  return 0;
}

int dbf_journal_reset(XbaseData& d) {
  if (d.journal_fd < 0 || d.journal_size == 0) return 0;
  if (::ftruncate(d.journal_fd, 0) != 0) return xbase_error(d.settings, E4LEN_SET, {journal_path(d), std::strerror(errno)});
  if (d.settings->write_through && ::fsync(d.journal_fd) != 0)
    return xbase_error(d.settings, E4WRITE, {journal_path(d), std::strerror(errno)});
  d.journal_size = 0;
  return 0;
}

int dbf_journal_restore(XbaseData& d) {
  const std::string path = journal_path(d);
  if (d.journal_fd < 0) {
    d.journal_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (d.journal_fd < 0) return errno == ENOENT ? 0 : xbase_error(d.settings, E4OPEN, {path, std::strerror(errno)});
  }
  struct stat st{};
  if (::fstat(d.journal_fd, &st) != 0) return xbase_error(d.settings, E4LEN, {path, std::strerror(errno)});
  std::vector<char> all(std::size_t(st.st_size));
  if (!all.empty())
    if (int rc = xbase_read_at(d.settings, d.journal_fd, 0, all.data(), all.size(), path.c_str()); rc != 0) return rc;
  struct saved {
    std::uint64_t offset;
    std::size_t at, len;
  };
  std::vector<saved> entries;
  for (std::size_t at = 0; at + kEntryHead <= all.size();) {
    const auto* head = reinterpret_cast<const std::uint8_t*>(all.data() + at);
    const std::size_t len = dbf_get_u32(head + 8);
    if (len > all.size() - at - kEntryHead || checksum(head, all.data() + at + kEntryHead, len) != dbf_get_u32(head + 12))
      break;
    entries.push_back({get_u64(head), at + kEntryHead, len});
    at += kEntryHead + len;
  }
  // Newest first, so that the bytes from before the change set are the ones that stay.
  for (auto e = entries.rbegin(); e != entries.rend(); ++e)
    if (int rc = dbf_write_file(d, e->offset, all.data() + e->at, e->len); rc != 0) return rc;
  d.journal_size = all.size();
  return dbf_journal_reset(d);
}

void dbf_journal_close(XbaseData& d) {
  if (d.journal_fd < 0) return;
  ::close(d.journal_fd);
  d.journal_fd = -1;
  d.journal_size = 0;
  if (!d.change_open) ::unlink(journal_path(d).c_str());
}
