// Data files: start and stop of the library, create, open (with the recovery of a cut-off change
// set and the production index), close, flush and pack.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "platform/xbase/dbf_change.h"
#include "platform/xbase/dbf_io.h"
#include "platform/xbase/dbf_journal.h"
#include "platform/xbase/mdx_table.h"
#include "platform/xbase/xbase_data.h"

namespace {

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Builds the handle's fields and buffers from the descriptors. False when the record length does not
// match them.
bool build_fields(XbaseData& d, const std::vector<DbfDescriptor>& descs) {
  d.fields.clear();
  d.fields.reserve(descs.size());
  int offset = 1;
  for (const DbfDescriptor& f : descs) {
    XbaseField x;
    x.data = &d;
    x.name = f.name;
    x.type = f.type;
    x.width = f.width;
    x.decimals = f.decimals;
    x.offset = offset;
    x.number = int(d.fields.size()) + 1;
    offset += f.width;
    d.fields.push_back(std::move(x));
  }
  if (offset != d.header.record_length) return false;
  d.record.assign(std::size_t(offset), ' ');
  d.record_old = d.record;
  return true;
}

void register_open(XbaseSettings* s, XbaseData* d) { s->open_files.push_back(d); }

void unregister_open(XbaseSettings* s, XbaseData* d) {
  auto& v = s->open_files;
  v.erase(std::remove(v.begin(), v.end(), d), v.end());
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

// A table whose last change set was cut off (its incomplete flag still set): under the file lock,
// the count becomes the number of whole records in the file (a record cut off at the end is no
// row), the end mark and the length follow it, the production index is rebuilt from the records and
// the flag is cleared. Another process that is still writing holds its locks until it has cleared
// the flag itself, so the flag is read again once the lock is ours.
int dbf_recover(XbaseData& d) {
  if (int rc = xbase_lock_file(&d); rc != 0) return rc;
  std::uint8_t flag = 0;
  if (int rc = xbase_read_at(d.settings, d.fd, kDbfOffIncomplete, &flag, 1, d.path.c_str()); rc != 0) return rc;
  if (flag == 0) {
    d.change_open = false;
    d.header.incomplete = 0;
    return xbase_unlock(&d);
  }
  if (int rc = dbf_journal_restore(d); rc != 0) return rc;
  struct stat st{};
  if (::fstat(d.fd, &st) != 0) return xbase_error(d.settings, E4LEN, {d.path, std::strerror(errno)});
  const std::uint64_t base = d.header.header_length, len = d.header.record_length;
  const std::uint64_t size = std::uint64_t(st.st_size);
  d.count = size > base ? long((size - base) / len) : 0;
  const std::uint64_t end = base + std::uint64_t(d.count) * len;
  d.disk_end = end;
  const char mark = char(kDbfEndMark);
  if (int rc = dbf_write_file(d, end, &mark, 1); rc != 0) return rc;
  if (::ftruncate(d.fd, off_t(end + 1)) != 0) return xbase_error(d.settings, E4LEN_SET, {d.path, std::strerror(errno)});
  dbf_touch_header(d);
  if (int rc = dbf_write_pending(d); rc != 0) return rc;
  // Only an index the header says belongs to the table: a file of that name may be left over from a
  // table of the same stem that was dropped.
  const std::string mdx = mdx_production_path(d);
  if (d.header.production_index && ::access(mdx.c_str(), F_OK) == 0) {
    XbaseIndex* ix = xbase_index_open(&d, mdx.c_str());
    if (!ix) return last_xbase_error_code < 0 ? last_xbase_error_code : E4INDEX;
    if (int rc = xbase_reindex(ix); rc != 0) return rc;
    // xbase_open opens it again when its settings ask for it.
    if (int rc = xbase_index_close(ix); rc != 0) return rc;
  }
  if (int rc = dbf_change_end(d); rc != 0) return rc;
  return xbase_unlock(&d);
}

int xbase_init(XbaseSettings* settings) {
  if (!settings) return E4PARM;
  *settings = XbaseSettings{};
  return 0;
}

int xbase_shutdown(XbaseSettings* settings) {
  if (!settings) return E4PARM;
  int first = 0;
  while (!settings->open_files.empty()) {
    int rc = xbase_close(settings->open_files.back());
    if (rc != 0 && first == 0) first = rc;
  }
  return first;
}

XbaseData* xbase_create(XbaseSettings* settings, const char* path, const std::vector<XbaseFieldDef>& defs) {
  if (xbase_latched()) return nullptr;
  if (!settings || !path || !*path) {
    xbase_error(settings, E4PARM, {"create"});
    return nullptr;
  }
  if (defs.empty() || defs.size() > std::size_t(kDbfMaxFields)) {
    xbase_error(settings, E4DATA, {path, "field count"});
    return nullptr;
  }
  std::vector<DbfDescriptor> descs;
  int record_length = 1;
  for (const XbaseFieldDef& def : defs) {
    DbfDescriptor f;
    f.name = upper(def.name);
    f.type = char(std::toupper(static_cast<unsigned char>(def.type)));
    f.width = def.width;
    f.decimals = def.decimals;
    if (!dbf_valid_field_name(f.name)) {
      xbase_error(settings, E4FIELD_NAME, {path, def.name});
      return nullptr;
    }
    for (const DbfDescriptor& g : descs)
      if (g.name == f.name) {
        xbase_error(settings, E4FIELD_NAME, {path, def.name, "twice"});
        return nullptr;
      }
    if (std::string_view("CNFDL").find(f.type) == std::string_view::npos || f.type == 0) {
      xbase_error(settings, E4FIELD_TYPE, {path, def.name});
      return nullptr;
    }
    if (!dbf_valid_field(f)) {
      xbase_error(settings, E4LEN, {path, def.name});
      return nullptr;
    }
    record_length += f.width;
    descs.push_back(std::move(f));
  }
  // O_EXCL: an existing file is never opened for writing, so it stays exactly as it was.
  FdCloser fd{::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
  if (fd.fd < 0) {
    xbase_error(settings, E4CREATE, {path, std::strerror(errno)});
    return nullptr;
  }
  auto d = std::make_unique<XbaseData>();
  d->settings = settings;
  d->path = path;
  d->header.header_length = std::uint16_t(kDbfHeaderSize + kDbfDescriptorSize * int(descs.size()) + 1);
  d->header.record_length = std::uint16_t(record_length);
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  d->header.year = local.tm_year + 1900;
  d->header.month = local.tm_mon + 1;
  d->header.day = local.tm_mday;
  std::vector<std::uint8_t> bytes(std::size_t(d->header.header_length) + 1, 0);
  dbf_encode_header(d->header, bytes.data());
  for (std::size_t i = 0; i < descs.size(); ++i)
    dbf_encode_descriptor(descs[i], bytes.data() + kDbfHeaderSize + kDbfDescriptorSize * i);
  bytes[d->header.header_length - 1] = kDbfTerminator;
  bytes[d->header.header_length] = kDbfEndMark;
  build_fields(*d, descs);
  d->disk_end = d->header.header_length;
  if (xbase_write_at(settings, fd.fd, 0, bytes.data(), bytes.size(), path) != 0) {
    ::unlink(path);
    return nullptr;
  }
  d->fd = fd.release();
  register_open(settings, d.get());
  return d.release();
}

XbaseData* xbase_open(XbaseSettings* settings, const char* path) {
  if (xbase_latched()) return nullptr;
  if (!settings || !path) {
    xbase_error(settings, E4PARM, {"open"});
    return nullptr;
  }
  FdCloser fd{::open(path, O_RDWR | O_CLOEXEC)};
  if (fd.fd < 0) {
    if (settings->report_open_failure) xbase_error(settings, E4OPEN, {path, std::strerror(errno)});
    return nullptr;
  }
  auto d = std::make_unique<XbaseData>();
  d->settings = settings;
  d->path = path;
  std::uint8_t head[kDbfHeaderSize];
  if (xbase_read_at(settings, fd.fd, 0, head, sizeof head, path) != 0) return nullptr;
  if (!dbf_decode_header(head, sizeof head, &d->header) || d->header.header_length < kDbfHeaderSize + 1 ||
      d->header.record_length < 1) {
    xbase_error(settings, E4DATA, {path});
    return nullptr;
  }
  std::vector<std::uint8_t> descbytes(std::size_t(d->header.header_length) - kDbfHeaderSize);
  if (xbase_read_at(settings, fd.fd, kDbfHeaderSize, descbytes.data(), descbytes.size(), path) != 0) return nullptr;
  std::vector<DbfDescriptor> descs;
  for (std::size_t at = 0; at < descbytes.size() && descbytes[at] != kDbfTerminator; at += kDbfDescriptorSize) {
    DbfDescriptor f;
    if (!dbf_decode_descriptor(descbytes.data() + at, descbytes.size() - at, &f) ||
        std::string_view("CNFDL").find(f.type) == std::string_view::npos || f.width < 1 ||
        (f.type == 'D' && f.width < 8)) {  // every date reader takes the 8 places CCYYMMDD
      xbase_error(settings, E4DATA, {path, "field descriptor"});
      return nullptr;
    }
    descs.push_back(std::move(f));
  }
  if (descs.empty() || !build_fields(*d, descs)) {
    xbase_error(settings, E4DATA, {path, "record length"});
    return nullptr;
  }
  // Trust the count only as far as the file holds whole records.
  struct stat st{};
  if (::fstat(fd.fd, &st) != 0) {
    xbase_error(settings, E4LEN, {path, std::strerror(errno)});
    return nullptr;
  }
  std::uint64_t room = std::uint64_t(st.st_size) > d->header.header_length
                           ? (std::uint64_t(st.st_size) - d->header.header_length) / d->header.record_length
                           : 0;
  d->count = long(std::min<std::uint64_t>(d->header.record_count, room));
  d->disk_end = d->header.header_length + std::uint64_t(d->count) * d->header.record_length;
  d->fd = fd.release();
  d->change_open = d->header.incomplete != 0;
  register_open(settings, d.get());
  XbaseData* raw = d.release();
  if (raw->change_open && dbf_recover(*raw) != 0) {
    int code = xbase_error_code_swap(settings, 0);
    xbase_close(raw);
    xbase_error_code_swap(settings, code);
    return nullptr;
  }
  if (settings->auto_open_index && raw->header.production_index) {
    std::string mdx = mdx_production_path(*raw);
    if (::access(mdx.c_str(), F_OK) == 0 && !xbase_index_open(raw, mdx.c_str())) {
      int code = xbase_error_code_swap(settings, 0);
      xbase_close(raw);
      xbase_error_code_swap(settings, code);
      return nullptr;
    }
  }
  return raw;
}

int xbase_close(XbaseData* d) {
  if (!d) return 0;
  // Closing goes on under a latched error so that nothing is left open; that error stays latched.
  int saved = xbase_error_code_swap(d->settings, 0);
  int rc = xbase_unlock(d);
  if (d->index) {
    int r = xbase_index_close(d->index);
    if (rc == 0) rc = r;
    d->index = nullptr;
    d->selected = nullptr;
  }
  dbf_journal_close(*d);
  xbase_map_drop(d->map);
  if (::close(d->fd) != 0 && rc == 0) rc = xbase_error(d->settings, E4CLOSE, {d->path, std::strerror(errno)});
  if (saved != 0) xbase_error_code_swap(d->settings, saved);
  unregister_open(d->settings, d);
  delete d;
  return rc;
}

int xbase_flush(XbaseData* d) {
  if (!d) return E4PARM;
  if (xbase_latched()) return -1;
  if (int rc = dbf_write_run(*d); rc != 0) return rc;  // the header goes out with the end of the change set
  if (d->index)
    if (int rc = xbase_index_flush(d->index); rc != 0) return rc;
  return dbf_change_end(*d);
}

const char* xbase_path(const XbaseData* d) { return d ? d->path.c_str() : ""; }

bool xbase_same_file(const XbaseData* a, const XbaseData* b) {
  if (!a || !b) return false;
  if (a == b) return true;
  struct stat sa{}, sb{};
  if (::fstat(a->fd, &sa) != 0 || ::fstat(b->fd, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
XbaseSettings* xbase_settings(XbaseData* d) { return d ? d->settings : nullptr; }
XbaseIndex* xbase_index(XbaseData* d) { return d ? d->index : nullptr; }

// Packs into a new file renamed over the old one, so that a crash leaves either the old table or the
// new one whole. The new file is written with its incomplete flag set, which stays until the index
// is rebuilt from it: a crash in between makes the next open rebuild the index.
int xbase_pack(XbaseData* d) {
  if (!d) return E4PARM;
  if (xbase_latched()) return -1;
  if (int rc = xbase_lock_file(d); rc != 0) return rc;
  if (int rc = dbf_write_pending(*d); rc != 0) return rc;
  if (int rc = dbf_refresh_count(*d); rc != 0) return rc;
  dbf_drop_cache(*d);
  const std::size_t len = d->header.record_length;
  const std::uint64_t base = d->header.header_length;
  std::vector<std::uint8_t> head(base);
  if (int rc = xbase_read_at(d->settings, d->fd, 0, head.data(), head.size(), d->path.c_str()); rc != 0) return rc;
  const std::string tmp = d->path + ".tmp";
  FdCloser out{::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (out.fd < 0) return xbase_error(d->settings, E4CREATE, {tmp, std::strerror(errno)});
  auto abandon = [&](int rc) {
    ::close(out.release());
    ::unlink(tmp.c_str());
    return rc;
  };
  const std::size_t batch = std::max<std::size_t>(1, (256 * 1024) / len);
  std::vector<char> in(batch * len), kept_bytes;
  kept_bytes.reserve(batch * len);
  long kept = 0;
  for (long first = 1; first <= d->count; first += long(batch)) {
    long n = std::min<long>(long(batch), d->count - first + 1);
    if (int rc = xbase_read_at(d->settings, d->fd, base + std::uint64_t(first - 1) * len, in.data(),
                               std::size_t(n) * len, d->path.c_str());
        rc != 0)
      return abandon(rc);
    for (long i = 0; i < n; ++i) {
      const char* rec = in.data() + std::size_t(i) * len;
      if (rec[0] != kDbfDeleted) kept_bytes.insert(kept_bytes.end(), rec, rec + len);
    }
    if (first + n > d->count) kept_bytes.push_back(char(kDbfEndMark));
    if (!kept_bytes.empty()) {
      if (int rc = xbase_write_at(d->settings, out.fd, base + std::uint64_t(kept) * len, kept_bytes.data(),
                                  kept_bytes.size(), tmp.c_str());
          rc != 0)
        return abandon(rc);
      kept += long(kept_bytes.size() / len);
      kept_bytes.clear();
    }
  }
  if (d->count == 0) {
    char end = char(kDbfEndMark);
    if (int rc = xbase_write_at(d->settings, out.fd, base, &end, 1, tmp.c_str()); rc != 0) return abandon(rc);
  }
  DbfHeader h = d->header;
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  h.year = local.tm_year + 1900;
  h.month = local.tm_mon + 1;
  h.day = local.tm_mday;
  h.record_count = std::uint32_t(kept);
  h.incomplete = 1;
  std::uint8_t fixed[kDbfHeaderSize];
  dbf_encode_header(h, fixed);
  // The bytes the header layout does not own are kept as they were.
  std::memcpy(head.data(), fixed, kDbfOffIncomplete + 1);
  head[kDbfOffMdxFlag] = fixed[kDbfOffMdxFlag];
  if (int rc = xbase_write_at(d->settings, out.fd, 0, head.data(), head.size(), tmp.c_str()); rc != 0)
    return abandon(rc);
  // Every write to the old file is complete: nothing of it is to be undone once the new one stands.
  if (int rc = dbf_journal_reset(*d); rc != 0) return abandon(rc);
  if (::rename(tmp.c_str(), d->path.c_str()) != 0) return abandon(xbase_error(d->settings, E4RENAME, {tmp, std::strerror(errno)}));
  if (d->settings->write_through) xbase_sync_directory(d->path);
  // The old file's descriptor goes, and with it every lock held on it; the new one is locked whole.
  ::close(d->fd);
  xbase_map_drop(d->map);  // it shows the old file
  d->fd = out.release();
  d->locked_records.clear();
  d->append_locked = d->file_locked = false;
  d->header = h;
  d->count = kept;
  d->disk_end = base + std::uint64_t(kept) * len;
  d->pending.clear();
  d->header_dirty = false;
  d->file_changed = true;
  d->change_open = true;
  d->recno = 0;
  d->eof = d->bof = false;
  if (int rc = xbase_lock_file(d); rc != 0) return rc;
  if (d->index)
    if (int rc = xbase_reindex(d->index); rc != 0) return rc;
  return dbf_change_end(*d);
}
