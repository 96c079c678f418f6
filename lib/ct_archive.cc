// CT archive reader and writer side: open, select and find tables, read headers and records,
// copy an archive for update and write it back in the canonical layout.
#include "lib/ct_archive.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "lib/byte_order.h"
#include "lib/path_obj.h"
#include "lib/temp_file.h"
#include "platform/os/os.h"

namespace {

constexpr size_t ct_io_buffer = 8192;

// A stream closes with the buffer it was given: an archive may hold a password (an alias
// table's login), so the bytes that passed through it are wiped before the buffer is freed.
struct file_close {
  char* buffer = nullptr;
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
    if (buffer) {
      os_wipe(buffer, ct_io_buffer);
      delete[] buffer;
    }
  }
};
using file_ptr = std::unique_ptr<std::FILE, file_close>;

// Closes a stream now, with its buffer: fclose's result.
int close_stream(file_ptr& f) {
  const int rc = std::fclose(f.release());
  file_close& closer = f.get_deleter();
  closer(nullptr);
  closer.buffer = nullptr;
  return rc;
}

// Gives an open stream a buffer of its own (else stdio's, freed unwiped at close).
void own_buffer(file_ptr& f) {
  if (!f) return;
  char* buffer = new (std::nothrow) char[ct_io_buffer];
  f.get_deleter().buffer = buffer;
  std::setvbuf(f.get(), buffer, _IOFBF, ct_io_buffer);
}

// What ct_set_path_hook installed: ct_open tells it each archive's full path before opening it.
struct path_watch {
  ct_path_hook hook = nullptr;
};
path_watch g_path_watch;

}  // namespace

struct ct_file_state {
  file_ptr main;   // the archive (read mode; write-back)
  file_ptr index;  // temporary index (create and update modes)
  file_ptr data;   // temporary table data (create and update modes)
  int16_t mode = 0;
  int32_t position = 0;  // of the selected entry in the index; 0 while none is selected
  std::string path;
};

void ct_file_state_free::operator()(ct_file_state* state) const { delete state; }

namespace {

// The full path of an archive: path under base, or under the current directory without one.
// A path that does not fit the handle's limit is refused rather than cut to another name.
bool join_path(const char* base, const char* path, std::string* out) {
  *out = path_join(base, path);
  return !out->empty() && out->size() <= ct_path_max;
}

bool seek_to(std::FILE* f, uint64_t pos) {
  if (pos > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0;
}

// Reads exactly bytes.size() bytes at pos: CT_E_SEEK or CT_E_READ on failure.
int read_at(std::FILE* f, uint64_t pos, std::span<uint8_t> bytes) {
  if (!seek_to(f, pos)) return CT_E_SEEK;
  if (bytes.empty()) return CT_OK;
  return std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size() ? CT_OK : CT_E_READ;
}

int write_all(std::FILE* f, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return CT_OK;
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() ? CT_OK : CT_E_WRITE;
}

std::FILE* index_file(const ct_handle* h) {
  return h->file->mode == CT_MODE_READ ? h->file->main.get() : h->file->index.get();
}
std::FILE* data_file(const ct_handle* h) {
  return h->file->mode == CT_MODE_READ ? h->file->main.get() : h->file->data.get();
}

uint64_t index_base(uint16_t version) { return ct_file_header_size(version); }

// Reads and checks the file header at offset 0 of an archive.
int read_file_header(std::FILE* f, ct_file_header* header) {
  uint8_t probe[ct_header_probe_size];
  if (int rc = read_at(f, 0, probe)) return rc == CT_E_SEEK ? CT_E_READ : rc;
  if (!seek_to(f, 0)) return CT_E_READ;
  ct_file_header first{};
  ct_decode_file_header(probe, &first);  // magic and version; the count is not there yet
  if (first.magic != ct_magic) return CT_E_MAGIC;
  if (!ct_version_supported(first.version)) return CT_E_VERSION;
  uint8_t bytes[8];
  std::span<uint8_t> whole(bytes, ct_file_header_size(first.version));
  if (std::fread(whole.data(), 1, whole.size(), f) != whole.size()) return CT_E_READ;
  return ct_decode_file_header(whole, header) ? CT_OK : CT_E_READ;
}

int read_entry(const ct_handle* h, uint64_t pos, ct_entry* entry) {
  uint8_t bytes[ct_entry_size_max];
  std::span<uint8_t> raw(bytes, ct_entry_size(h->version));
  if (int rc = read_at(index_file(h), pos, raw)) return rc;
  return ct_decode_entry(raw, h->version, entry) ? CT_OK : CT_E_READ;
}

bool is_open(const ct_handle* h) { return h != nullptr && h->file != nullptr; }

file_ptr open_temp() {
  file_ptr f(temp_file_open());
  own_buffer(f);
  return f;
}

std::unique_ptr<ct_file_state, ct_file_state_free> new_state(int16_t mode,
                                                             const std::string& path) {
  std::unique_ptr<ct_file_state, ct_file_state_free> state(new (std::nothrow) ct_file_state);
  if (state) {
    state->mode = mode;
    state->path = path;
  }
  return state;
}

// Copies length bytes from one file's current position to another's in 8192-byte pieces.
int copy_bytes(std::FILE* from, std::FILE* to, uint64_t length, std::vector<uint8_t>& piece) {
  while (length > 0) {
    size_t n = length < piece.size() ? static_cast<size_t>(length) : piece.size();
    if (std::fread(piece.data(), 1, n, from) != n) return CT_E_READ;
    if (std::fwrite(piece.data(), 1, n, to) != n) return CT_E_WRITE;
    length -= n;
  }
  return CT_OK;
}

bool alloc_piece(std::vector<uint8_t>& piece) {
  try {
    piece.resize(ct_io_buffer);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

uint64_t table_data_length(const ct_entry& e) {
  return e.header_length + static_cast<uint64_t>(e.record_count) * e.record_size;
}

// Writes the archive of a created or updated handle: a new file beside the archive, in the
// canonical layout, renamed over the archive once it is complete.
int write_back(ct_handle* h) {
  ct_file_state& st = *h->file;
  const std::string new_path = st.path + ".new";
  file_ptr out(std::fopen(new_path.c_str(), "wb"));
  if (!out) return CT_E_OPEN;
  own_buffer(out);
  auto fail = [&](int rc) {
    out.reset();
    std::remove(new_path.c_str());
    return rc;
  };

  std::vector<uint8_t> header;
  ct_encode_file_header({h->magic, h->version, h->table_count}, header);
  if (write_all(out.get(), header)) return fail(CT_E_WRITE);
  std::vector<uint8_t> piece;
  if (!alloc_piece(piece)) return fail(CT_E_MEMORY);
  if (std::fflush(st.index.get()) != 0 || std::fflush(st.data.get()) != 0)
    return fail(CT_E_WRITE);

  const uint64_t first_data = ct_file_header_size(h->version) +
                              static_cast<uint64_t>(h->table_count) * ct_entry_size(h->version);
  uint64_t end = first_data;
  for (uint32_t i = 0; i < h->table_count; ++i) {
    const uint64_t pos = index_base(h->version) + static_cast<uint64_t>(i) * ct_entry_size(h->version);
    ct_entry e{};
    if (int rc = read_entry(h, pos, &e)) return fail(rc);
    const uint64_t length = table_data_length(e);
    // A table without data keeps offset 0 and gets none.
    if (e.offset != 0) {
      if (!seek_to(st.data.get(), e.offset)) return fail(CT_E_SEEK);
      if (end > std::numeric_limits<uint32_t>::max()) return fail(CT_E_WRITE);
      e.offset = static_cast<uint32_t>(end);
    }
    std::vector<uint8_t> entry;
    ct_encode_entry(e, h->version, entry);
    if (!seek_to(out.get(), pos)) return fail(CT_E_SEEK);
    if (write_all(out.get(), entry)) return fail(CT_E_WRITE);
    if (e.offset == 0) continue;
    if (!seek_to(out.get(), end)) return fail(CT_E_SEEK);
    if (int rc = copy_bytes(st.data.get(), out.get(), length, piece)) return fail(rc);
    end += length;
  }
  if (std::fflush(out.get()) != 0) return fail(CT_E_WRITE);
  if (close_stream(out) != 0) {
    std::remove(new_path.c_str());
    return CT_E_CLOSE;
  }
  if (std::rename(new_path.c_str(), st.path.c_str()) != 0) {
    std::remove(new_path.c_str());
    return CT_E_WRITE;
  }
  return CT_OK;
}

void clear_selection(ct_handle* h) { h->table = ct_entry{}; }

// Makes h an open handle over the given files: the last step of every open.
int adopt(ct_handle* h, int16_t mode, const std::string& path, const ct_file_header& header,
          file_ptr main, file_ptr index, file_ptr data) {
  auto state = new_state(mode, path);
  if (!state) return CT_E_OPEN;
  state->main = std::move(main);
  state->index = std::move(index);
  state->data = std::move(data);
  h->file = std::move(state);
  h->magic = header.magic;
  h->version = header.version;
  h->table_count = header.table_count;
  clear_selection(h);
  return CT_OK;
}

}  // namespace

ct_path_hook ct_set_path_hook(ct_path_hook hook) {
  ct_path_hook previous = g_path_watch.hook;
  g_path_watch.hook = hook;
  return previous;
}

int ct_open(ct_handle* h, const char* base, const char* path) {
  if (h == nullptr || path == nullptr) return CT_E_ARG;
  std::string full;
  if (!join_path(base, path, &full)) return CT_E_OPEN;
  if (g_path_watch.hook) g_path_watch.hook(full.c_str());
  file_ptr f(std::fopen(full.c_str(), "rb"));
  if (!f) return CT_E_OPEN;
  own_buffer(f);
  ct_file_header header{};
  if (int rc = read_file_header(f.get(), &header)) return rc;

  return adopt(h, CT_MODE_READ, full, header, std::move(f), nullptr, nullptr);
}

int ct_select(ct_handle* h, uint32_t index) {
  if (h == nullptr) return CT_E_ARG;
  if (!is_open(h)) return CT_E_NOT_OPEN;
  if (index >= h->table_count) return CT_E_NO_TABLE;
  const uint64_t pos = index_base(h->version) + static_cast<uint64_t>(index) * ct_entry_size(h->version);
  if (pos > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return CT_E_SEEK;
  h->file->position = static_cast<int32_t>(pos);
  return read_entry(h, pos, &h->table);
}

const char* ct_path(const ct_handle* h) { return is_open(h) ? h->file->path.c_str() : ""; }

int ct_selected_table(const ct_handle* h, uint32_t* index) {
  if (h == nullptr || index == nullptr) return CT_E_ARG;
  if (!is_open(h)) return CT_E_NOT_OPEN;
  const int64_t first = static_cast<int64_t>(index_base(h->version));
  if (h->file->position < first) return CT_E_NO_TABLE;
  *index = static_cast<uint32_t>((h->file->position - first) / static_cast<int64_t>(ct_entry_size(h->version)));
  return CT_OK;
}

int ct_find_table_typed(ct_handle* h, const char* name, const uint32_t* type, uint32_t n) {
  if (h == nullptr) return CT_E_ARG;
  if (!is_open(h)) return CT_E_NOT_OPEN;
  if (name == nullptr && type == nullptr) return CT_E_NO_TABLE;
  if (n == 0) n = 1;
  const uint64_t base = index_base(h->version);
  if (!seek_to(index_file(h), base)) return CT_E_SEEK;
  for (uint32_t i = 0; i < h->table_count; ++i) {
    const uint64_t pos = base + static_cast<uint64_t>(i) * ct_entry_size(h->version);
    ct_entry e{};
    if (int rc = read_entry(h, pos, &e)) return rc;
    if (name != nullptr && std::strncmp(e.name, name, ct_name_size) != 0) continue;
    if (type != nullptr && e.type != *type) continue;
    if (--n == 0) {
      if (pos > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return CT_E_SEEK;
      h->file->position = static_cast<int32_t>(pos);
      h->table = e;
      return CT_OK;
    }
  }
  return CT_E_NO_TABLE;
}

int ct_find_table(ct_handle* h, const char* name) {
  if (name == nullptr) return h == nullptr ? CT_E_ARG : CT_E_NO_TABLE;
  return ct_find_table_typed(h, name, nullptr, 1);
}

namespace {

// The selected table, when it has data to read.
int selected_with_data(const ct_handle* h) {
  if (h == nullptr) return CT_E_ARG;
  if (!is_open(h)) return CT_E_NOT_OPEN;
  if (h->file->position == 0 || h->table.offset == 0) return CT_E_NO_TABLE;
  return CT_OK;
}

}  // namespace

int ct_read_header(ct_handle* h, std::span<uint8_t> buffer) {
  if (int rc = selected_with_data(h)) return rc;
  if (h->table.header_length == 0) return CT_OK;
  if (buffer.data() == nullptr || buffer.size() < h->table.header_length) return CT_E_ARG;
  return read_at(data_file(h), h->table.offset, buffer.first(h->table.header_length));
}

int ct_read_records(ct_handle* h, std::span<uint8_t> buffer, uint32_t first, uint32_t count) {
  if (int rc = selected_with_data(h)) return rc;
  const ct_entry& t = h->table;
  // 64-bit so that first + count cannot wrap around to a small number.
  if (static_cast<uint64_t>(first) + count > t.record_count) return CT_E_RANGE;
  if (t.record_size == 0 || count == 0) return CT_OK;
  const uint64_t length = static_cast<uint64_t>(count) * t.record_size;
  if (buffer.data() == nullptr || buffer.size() < length) return CT_E_ARG;
  const uint64_t pos = static_cast<uint64_t>(t.offset) + t.header_length +
                       static_cast<uint64_t>(first) * t.record_size;
  return read_at(data_file(h), pos, buffer.first(static_cast<size_t>(length)));
}

int ct_read_record(ct_handle* h, std::span<uint8_t> buffer, uint32_t index) {
  return ct_read_records(h, buffer, index, 1);
}

int ct_close(ct_handle* h) {
  if (h == nullptr) return CT_E_ARG;
  if (!is_open(h)) return CT_E_NOT_OPEN;
  int rc = CT_OK;
  if (h->file->mode == CT_MODE_READ) {
    if (close_stream(h->file->main) != 0) rc = CT_E_CLOSE;
  } else {
    rc = write_back(h);
  }
  h->file.reset();  // the temporary files vanish as they close
  return rc;
}

int ct_open_update(ct_handle* h, const char* base, const char* path) {
  if (h == nullptr || path == nullptr) return CT_E_ARG;
  std::string full;
  if (!join_path(base, path, &full)) return CT_E_OPEN;
  file_ptr f(std::fopen(full.c_str(), "rb"));
  file_ptr index = open_temp();
  file_ptr data = open_temp();
  if (!f || !index || !data) return CT_E_OPEN;
  own_buffer(f);

  ct_file_header header{};
  if (int rc = read_file_header(f.get(), &header)) return rc;
  if (header.version != ct_version_max) return CT_E_VERSION;
  std::vector<uint8_t> bytes;
  ct_encode_file_header(header, bytes);
  if (write_all(index.get(), bytes)) return CT_E_WRITE;

  const uint64_t index_end = ct_file_header_size(header.version) +
                             static_cast<uint64_t>(header.table_count) * ct_entry_size(header.version);
  for (uint32_t i = 0; i < header.table_count; ++i) {
    uint8_t raw[ct_entry_size_max];
    if (std::fread(raw, 1, ct_entry_size(header.version), f.get()) != ct_entry_size(header.version))
      return CT_E_READ;
    ct_entry e{};
    ct_decode_entry(std::span<const uint8_t>(raw, ct_entry_size(header.version)), header.version, &e);
    if (e.offset != 0) {
      // The data file starts with one zero entry's width, so no table lands at offset 0; data
      // that would lie inside the old index is damage.
      if (e.offset < index_end) return CT_E_READ;
      const uint64_t rebased = e.offset - index_end + ct_entry_size(header.version);
      if (rebased > std::numeric_limits<uint32_t>::max()) return CT_E_READ;
      e.offset = static_cast<uint32_t>(rebased);
    }
    bytes.clear();
    ct_encode_entry(e, header.version, bytes);
    if (write_all(index.get(), bytes)) return CT_E_WRITE;
  }

  const std::vector<uint8_t> zeros(ct_entry_size(header.version), 0);
  if (write_all(data.get(), zeros)) return CT_E_WRITE;
  std::vector<uint8_t> piece;
  if (!alloc_piece(piece)) return CT_E_MEMORY;
  for (;;) {
    size_t n = std::fread(piece.data(), 1, piece.size(), f.get());
    if (n > 0 && std::fwrite(piece.data(), 1, n, data.get()) != n) return CT_E_WRITE;
    if (n < piece.size()) break;
  }
  if (std::ferror(f.get())) return CT_E_READ;

  f.reset();  // the archive stays closed until it is written back
  return adopt(h, CT_MODE_UPDATE, full, header, nullptr, std::move(index), std::move(data));
}

int ct_create(ct_handle* h, const char* base, const char* path) {
  if (h == nullptr || path == nullptr) return CT_E_ARG;
  std::string full;
  if (!join_path(base, path, &full)) return CT_E_OPEN;
  file_ptr index = open_temp();
  file_ptr data = open_temp();
  if (!index || !data) return CT_E_OPEN;
  const std::vector<uint8_t> zeros(ct_entry_size(ct_version_max), 0);
  if (write_all(data.get(), zeros)) return CT_E_WRITE;
  return adopt(h, CT_MODE_CREATE, full, {ct_magic, ct_version_max, 0}, nullptr, std::move(index),
               std::move(data));
}

namespace {

int open_named(path_obj* dir, ct_handle* h, const char* name,
               int (*open)(ct_handle*, const char*, const char*)) {
  if (dir == nullptr || h == nullptr || name == nullptr) return CT_E_ARG;
  path_set_name(dir, (std::string(name) + ".ct").c_str());
  const std::string full = path_native(dir);
  return open(h, nullptr, full.c_str());
}

}  // namespace

int ct_open_named(path_obj* dir, ct_handle* h, const char* name) {
  return open_named(dir, h, name, ct_open);
}
int ct_open_named_update(path_obj* dir, ct_handle* h, const char* name) {
  return open_named(dir, h, name, ct_open_update);
}
int ct_create_named(path_obj* dir, ct_handle* h, const char* name) {
  return open_named(dir, h, name, ct_create);
}
