// File-system operations on path objects: opening, directory trees, searches, kind and time,
// finding a file along a directory list and resolving a relative path.
#include <cstring>
#include <memory>
#include <string_view>

#include "lib/path_obj.h"
#include "platform/os/os.h"

namespace {

bool valid(const path_obj* p) { return p != nullptr && p->magic == PATH_MAGIC; }

std::uint32_t pack(const os_time_fields& t) {
  return path_pack_time(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Works on a copy so the caller's name stays. With no name, path_native adds no trailing '/', so
// /data/a.txt gives /data.
std::string native_without_name(const path_obj* p) {
  path_obj copy = *p;
  copy.name[0] = '\0';
  return path_native(&copy);
}

// After a find, the object names the found entry. A name too long for the field is cut and sets
// cut, and the size is narrowed to 32 bits.
void take_entry(path_obj* p, const os_entry_info& e) {
  std::size_t n = e.name.size() < sizeof p->name - 1 ? e.name.size() : sizeof p->name - 1;
  if (n < e.name.size()) p->cut = true;
  std::memcpy(p->name, e.name.data(), n);
  p->name[n] = '\0';
  p->kind = e.is_dir ? 1 : 0;
  p->packed_time = pack(e.write_time);
  p->size = static_cast<std::uint32_t>(e.size);
}

// Digits go to offsets 0-1, 3-4 and 6-7 and the terminator to offset 8, hence the nine bytes. A
// negative value gives 00, and 123 gives 23.
int two_digit_groups(char* output, std::size_t size, int a, int b, int c) {
  if (output == nullptr || size < 9) return -1;
  int v[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    int x = v[i] < 0 ? 0 : v[i] % 100;
    output[i * 3] = static_cast<char>('0' + x / 10);
    output[i * 3 + 1] = static_cast<char>('0' + x % 10);
  }
  output[8] = '\0';
  return 0;
}

}  // namespace

std::FILE* path_fopen(const path_obj* p, const char* mode) {
  if (!valid(p)) return nullptr;
  std::string n = path_native(p);
  if (n.size() > 511) return nullptr;
  return std::fopen(n.c_str(), mode);
}

// Creates the directory part one level at a time and ignores the name: /a/b/c tries /a, then /a/b,
// then /a/b/c. For //srv/share/a the first try is //srv/share. On such a network path a failing
// middle level is passed over, and only the last level's result is returned.
int path_mkdirs(const path_obj* p) {
  if (!valid(p)) return -1;
  std::string text = native_without_name(p);
  if (text.empty() || text.size() > 511) return -1;
  std::size_t from = 0;
  bool network = text.size() >= 2 && text[0] == '/' && text[1] == '/';
  if (network) {
    from = text.find('/', 2);
    if (from == std::string::npos) return -1;
  } else if (text[0] == '/') {
    from = 1;
  }
  for (std::size_t i = from + 1; i < text.size(); ++i) {
    if (text[i] != '/') continue;
    std::string level = text.substr(0, i);
    if (os_mkdir(level.c_str()) != 0 && !network) return -1;
  }
  return os_mkdir(text.c_str());
}

int path_rmdir(const path_obj* p) { return valid(p) ? os_rmdir(path_native(p).c_str()) : -1; }

int path_create_file(const path_obj* p) { return valid(p) ? os_create_file(path_native(p).c_str()) : -1; }

int path_delete(const path_obj* p) { return valid(p) ? os_delete_file(path_native(p).c_str()) : -1; }

// Closes any open search first, so a repeated call starts over. name_pattern selects the entries,
// or *.* when it is empty.
int path_find_first(path_obj* p) {
  if (!valid(p)) return -1;
  path_find_close(p);
  std::string dir = native_without_name(p);
  const char* pattern = p->name_pattern[0] ? p->name_pattern : "*.*";
  os_entry_info e;
  p->find = os_find_first(dir.empty() ? "." : dir.c_str(), pattern, &e);
  if (p->find == nullptr) return -1;
  take_entry(p, e);
  return 0;
}

int path_find_next(path_obj* p) {
  if (!valid(p) || p->find == nullptr) return -1;
  os_entry_info e;
  if (os_find_next(p->find, &e) != 0) return -1;
  take_entry(p, e);
  return 0;
}

void path_find_close(path_obj* p) {
  if (p == nullptr || p->find == nullptr) return;
  os_find_close(p->find);
  p->find = nullptr;
}

// The fields are reset first, so a failed stat leaves kind -1, time 0 and size 0.
int path_stat(path_obj* p) {
  if (!valid(p)) return -1;
  p->kind = -1;
  p->packed_time = 0;
  p->size = 0;
  os_entry_info e;
  if (os_stat(path_native(p).c_str(), &e) != 0) return -1;
  p->kind = e.is_dir ? 1 : 0;
  p->packed_time = pack(e.write_time);
  p->size = static_cast<std::uint32_t>(e.size);
  return p->kind;
}

// Gives -1 when stat fails, 0 for a directory or a hidden or system entry, 1 for a read-only file
// and 3 otherwise. path_search takes every code but -1 as found.
int path_exists(const path_obj* p) {
  if (!valid(p)) return -1;
  std::string n = path_native(p);
  os_entry_info e;
  if (os_stat(n.c_str(), &e) != 0) return -1;
  if (e.attributes & (OS_ATTR_DIRECTORY | OS_ATTR_HIDDEN | OS_ATTR_SYSTEM)) return 0;
  return (e.attributes & OS_ATTR_READONLY) ? 1 : 3;
}

// Tries each element with relative appended and returns the first hit, which the caller frees. A
// ',' is looked for before a ';', so a;b,c gives the elements a;b and c. An empty element means
// the current directory.
path_obj* path_search(const char* list, const char* relative) {
  std::string all;
  if (list) {
    all = list;
  } else {
    bool found = false;
    all = os_getenv("VQPATH", &found);
    if (!found) return nullptr;
  }
  if (all.size() > 511) all.resize(511);
  while (!all.empty() && all.back() == ' ') all.pop_back();
  path_obj* rel = path_parse(nullptr, relative);
  path_obj* search = path_new();
  if (rel == nullptr || search == nullptr) {
    path_free(rel);
    path_free(search);
    return nullptr;
  }
  std::string_view rest = all;
  bool more = true;
  while (more) {
    std::size_t end = rest.find(',');
    if (end == std::string_view::npos) end = rest.find(';');
    more = end != std::string_view::npos;
    std::string element(rest.substr(0, more ? end : rest.size()));
    if (more) rest.remove_prefix(end + 1);
    if (element.empty()) {
      path_cwd(search);
    } else {
      path_set_dir(search, element.c_str());
    }
    path_append(search, rel);
    if (path_exists(search) != -1) {
      path_free(rel);
      return search;
    }
  }
  path_free(rel);
  path_free(search);
  return nullptr;
}

// Example: with cwd /w, base out and relative a/b.txt give /w/out/a/b.txt, because a base that is
// not rooted goes under the current directory. A rooted relative, or one with a device, is
// returned alone.
std::string path_join(const char* base, const char* relative) {
  // The path objects are let go also when memory refuses a text on the way.
  struct path_deleter {
    void operator()(path_obj* p) const { path_free(p); }
  };
  using path_ptr = std::unique_ptr<path_obj, path_deleter>;
  path_ptr rel(path_parse(nullptr, relative));
  if (rel == nullptr) return relative ? relative : "";
  if (rel->directory[0] == '/' || rel->device[0]) return path_native(rel.get());
  path_ptr b(base ? path_set_dir(nullptr, base) : path_cwd(nullptr));
  if (b && b->directory[0] != '/' && b->device[0] == '\0') {
    if (path_ptr under{path_cwd(nullptr)}) {
      path_append(under.get(), b.get());
      b = std::move(under);
    }
  }
  if (!b) return {};
  path_append(b.get(), rel.get());
  return path_native(b.get());
}

// The groups are month, day, and years since 1980, so 2024-03-05 gives 03, 05 and 44. The packed
// value is unsigned and returned widened, so it never equals -1.
std::int64_t path_date_text(const path_obj* p, char* output, std::size_t size) {
  if (!valid(p)) return -1;
  std::uint32_t t = p->packed_time;
  if (two_digit_groups(output, size, (t >> 22) & 0xF, (t >> 17) & 0x1F, (t >> 26) & 0x3F) < 0) return -1;
  return t;
}

// Hour, minute and second, taken from bits 12, 6 and 0 of the packed time.
std::int64_t path_time_text(const path_obj* p, char* output, std::size_t size) {
  if (!valid(p)) return -1;
  std::uint32_t t = p->packed_time;
  if (two_digit_groups(output, size, (t >> 12) & 0x1F, (t >> 6) & 0x3F, t & 0x3F) < 0) return -1;
  return t;
}

std::string cwd_text() { return os_getcwd(); }

// Drives do not exist here; the suite's programs see one drive, C.
int current_drive() { return 2; }

void sleep_ms(std::uint32_t milliseconds) { os_sleep_ms(milliseconds); }
