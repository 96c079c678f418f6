// Path objects: parsing the accepted path forms, {NAME} expansion, component changes and the
// native path text.
#include "lib/path_obj.h"

#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "platform/os/os.h"

namespace {

// Copies at most max characters, clamped to N - 1, and always terminates the field. Truncation
// sets *cut, which is never cleared here: 20 characters put into char[16] keep 15.
template <std::size_t N>
void put(char (&field)[N], std::string_view text, bool* cut, std::size_t max = N - 1) {
  if (max > N - 1) max = N - 1;
  if (text.size() > max) {
    *cut = true;
    text = text.substr(0, max);
  }
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

std::string slashes_forward(std::string_view s) {
  std::string d(s);
  for (char& c : d)
    if (c == '\\') c = '/';
  return d;
}

bool valid(const path_obj* p) { return p != nullptr && p->magic == PATH_MAGIC; }

// Zeroes every field except an open search, so reparsing during a find keeps the handle that
// path_find_close must release. kind -1 means the kind is not known.
void clear_object(path_obj* p) {
  os_find* keep = p->find;
  std::memset(static_cast<void*>(p), 0, sizeof *p);
  p->kind = -1;
  p->magic = PATH_MAGIC;
  p->find = keep;
}

// {NAME} expansion into a string of at most max characters (as env_expand).
std::string expand(std::string_view text, std::size_t max, bool* cut) {
  std::string buf(max + 1, '\0');
  int n = env_expand(std::string(text).c_str(), buf.data(), buf.size());
  if (n < 0) *cut = true;
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// The bracketed directory syntax into a '/'-separated directory.
std::string bracketed_directory(std::string_view rest) {
  std::string out;
  int depth = 0;
  bool last_slash = false;
  // A '/' is added only after a character that is not '/', so [a.]x still gives /a/x.
  auto slash = [&] {
    if (!last_slash) out += '/';
    last_slash = true;
  };
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    char next = i + 1 < rest.size() ? rest[i + 1] : '\0';
    if (c == '[' || c == '<') {
      if (next == ']') {
        ++i;
        continue;
      }
      ++depth;
      if (next == '.') {
        ++i;  // a relative directory
      } else {
        slash();
      }
    } else if (c == ']' || c == '>') {
      if (--depth < 0) {
        depth = 0;
      } else {
        slash();
      }
    } else if (c == '.' && depth > 0) {
      slash();
    } else if (is_slash(c)) {
      slash();
    } else {
      out += c;
      last_slash = false;
    }
  }
  return out;
}

// Steps common to parsing a full path and setting a directory: node, device and the directory
// text. Returns whether the plain syntax was used.
bool parse_location(path_obj* p, std::string_view text, std::string* directory) {
  if (text.find('[') != std::string_view::npos) {
    std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && colon + 1 < text.size() && text[colon + 1] == ':') {
      put(p->node, text.substr(0, colon), &p->cut, 63);
      text = text.substr(colon + 2);
    }
    colon = text.find(':');
    if (colon != std::string_view::npos) {
      put(p->device, text.substr(0, colon), &p->cut, 63);
      text = text.substr(colon + 1);
    }
    *directory = bracketed_directory(text);
    return false;
  }
  std::string_view rest = text;
  if (text.size() >= 2 && is_slash(text[0]) && is_slash(text[1])) {
    std::size_t end = 2;
    while (end < text.size() && !is_slash(text[end])) ++end;
    put(p->node, text.substr(2, end - 2), &p->cut, 62);
    rest = text.substr(end);
    if (rest.find(':') != std::string_view::npos && !rest.empty()) rest.remove_prefix(1);
  } else if (std::size_t bang = text.rfind('!'); bang != std::string_view::npos) {
    std::string node(text.substr(0, bang));
    for (char& c : node)
      if (c == '!') c = '.';
    put(p->node, node, &p->cut, 62);
    rest = text.substr(bang + 1);
  } else if (std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    put(p->device, text.substr(0, colon), &p->cut, 63);
    rest = text.substr(colon + 1);
  }
  *directory = slashes_forward(rest);
  return true;
}

// For a.txt@srv, the field ends at the '@' and srv replaces the node.
void cut_at_at_sign(path_obj* p, char* field) {
  if (char* at = std::strchr(field, '@')) {
    *at = '\0';
    put(p->node, at + 1, &p->cut);
  }
}

bool has_wildcard(const char* s) { return std::strpbrk(s, "*?") != nullptr; }

// Replaces the text after the last '.', or appends one: a.b.txt with csv gives a.b.csv, and readme
// with txt gives readme.txt. An empty extension drops the dot too.
void set_type_in(char* text, std::size_t size, std::string_view ext, bool* cut) {
  char* dot = std::strrchr(text, '.');
  std::size_t at = dot ? static_cast<std::size_t>(dot - text) : std::strlen(text);
  if (ext.empty()) {
    text[at] = '\0';
    return;
  }
  std::string joined = std::string(text, at) + "." + std::string(ext);
  if (joined.size() > size - 1) {
    *cut = true;
    joined.resize(size - 1);
  }
  std::memcpy(text, joined.c_str(), joined.size() + 1);
}

}  // namespace

// From high bits to low: year - 1980 in 6 bits (earlier years as 0), month in 4, day in 5, hour in
// 5, minute in 6, second in 6. Packed values therefore sort by time within that range.
std::uint32_t path_pack_time(int year, int month, int day, int hour, int minute, int second) {
  int y = year - 1980;
  if (y < 0) y = 0;
  return (static_cast<std::uint32_t>(y & 0x3F) << 26) | (static_cast<std::uint32_t>(month & 0xF) << 22) |
         (static_cast<std::uint32_t>(day & 0x1F) << 17) | (static_cast<std::uint32_t>(hour & 0x1F) << 12) |
         (static_cast<std::uint32_t>(minute & 0x3F) << 6) | static_cast<std::uint32_t>(second & 0x3F);
}

// An unclosed '{' takes the rest of the text as the name, cut to 127 characters. A value that does
// not fit is left out and the text goes on, but a plain character past the room stops it. Example:
// size 8 with ab{X}cd and X=12345 writes abcd and returns -1. With strict, an empty value also
// fails.
int env_expand(const char* text, char* output, std::size_t size, bool strict) {
  if (output == nullptr || size == 0) return -1;
  output[0] = '\0';
  if (text == nullptr) return 0;
  bool failed = false;
  std::size_t n = 0;
  const std::size_t limit = size - 1;
  for (const char* s = text; *s;) {
    if (*s != '{') {
      if (n >= limit) {
        failed = true;
        break;
      }
      output[n++] = *s++;
      continue;
    }
    const char* start = ++s;
    while (*s && *s != '}') ++s;
    std::string name(start, static_cast<std::size_t>(s - start));
    if (*s == '}') ++s;
    if (name.size() > 127) name.resize(127);
    bool found = false;
    std::string value = os_getenv(name.c_str(), &found);
    if (strict && value.empty()) failed = true;
    // inserted whole when it fits with its terminator and a byte to spare, else not at all
    if (n + value.size() + 1 < size) {
      std::memcpy(output + n, value.data(), value.size());
      n += value.size();
    } else {
      failed = true;
    }
  }
  output[n] = '\0';
  return failed ? -1 : static_cast<int>(n);
}

// Returns null when the variable is unset or too long for the buffer with its terminator, and then
// nothing is copied.
char* env_get(const char* name, char* buffer, std::size_t size) {
  if (name == nullptr || buffer == nullptr || size < 1) return nullptr;
  bool found = false;
  std::string value = os_getenv(name, &found);
  if (!found || value.size() + 1 > size) return nullptr;
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return buffer;
}

// Returns null when memory runs out; otherwise the object is zeroed, with kind -1 and the magic
// set.
path_obj* path_new() {
  auto* p = new (std::nothrow) path_obj;
  if (p == nullptr) return nullptr;
  std::memset(static_cast<void*>(p), 0, sizeof *p);
  p->kind = -1;
  p->magic = PATH_MAGIC;
  return p;
}

// The copy gets no search handle, so only the original can close the open find.
path_obj* path_copy(const path_obj* p) {
  if (!valid(p)) return nullptr;
  auto* c = new (std::nothrow) path_obj(*p);
  if (c) c->find = nullptr;
  return c;
}

void path_free(path_obj* p) {
  if (p == nullptr) return;
  p->magic = 0;
  delete p;
}

namespace {

// A path object a call made for its caller: let go when memory refuses a text before the call
// hands it over.
struct made_path {
  path_obj* p = nullptr;
  ~made_path() { path_free(p); }
  path_obj* keep() { return std::exchange(p, nullptr); }
};

}  // namespace

// A null object is replaced by a new one, which made frees unless keep hands it over; an object
// without the magic gives null. Example: /usr/x.txt gives directory /usr and name x.txt, and /x
// gives / and x. The extension field stays empty, and a name with * or ? also fills name_pattern.
path_obj* path_parse(path_obj* p, const char* text) {
  made_path made;
  if (p == nullptr) {
    if ((p = made.p = path_new()) == nullptr) return nullptr;
  } else if (p->magic != PATH_MAGIC) {
    return nullptr;
  }
  clear_object(p);
  std::string t = text ? text : "";
  if (t.find('{') != std::string::npos) t = expand(t, 511, &p->cut);
  std::string dir;
  bool plain = parse_location(p, t, &dir);
  std::size_t last = dir.rfind('/');
  if (last == std::string::npos) {
    put(p->name, dir, &p->cut);
    dir.clear();
  } else {
    put(p->name, std::string_view(dir).substr(last + 1), &p->cut);
    dir.resize(last == 0 ? 1 : last);
  }
  put(p->directory, dir, &p->cut);
  if (plain) cut_at_at_sign(p, p->name);
  if (has_wildcard(p->name)) put(p->name_pattern, p->name, &p->cut);
  made.keep();
  return p;
}

path_obj* path_cwd(path_obj* p) {
  made_path made;
  if (p == nullptr && (p = made.p = path_new()) == nullptr) return nullptr;
  if (!valid(p)) return nullptr;
  p->node[0] = p->device[0] = p->name[0] = p->name_pattern[0] = '\0';
  put(p->directory, os_getcwd(), &p->cut);
  p->kind = -1;
  made.keep();
  return p;
}

// . and [] mean the current directory, and .. and [-] mean its parent. Other text is parsed into a
// scratch object, so node and device change only when the text names one, and the name is emptied.
// Example: //srv/data sets node srv and directory /data.
path_obj* path_set_dir(path_obj* p, const char* text) {
  made_path made;
  if (p == nullptr && (p = made.p = path_new()) == nullptr) return nullptr;
  if (!valid(p)) return nullptr;
  std::string_view t = text ? text : "";
  if (t == "." || t == "[]") {
    path_cwd(p);
    made.keep();
    return p;
  }
  if (t == ".." || t == "[-]") {
    path_cwd(p);
    path_add_dir(p, "..");
    made.keep();
    return p;
  }
  std::string s(t);
  if (s.find('{') != std::string::npos) s = expand(s, 511, &p->cut);
  path_obj scratch;
  std::memset(static_cast<void*>(&scratch), 0, sizeof scratch);
  std::string dir;
  bool plain = parse_location(&scratch, s, &dir);
  if (scratch.node[0]) put(p->node, scratch.node, &p->cut);
  if (scratch.device[0]) put(p->device, scratch.device, &p->cut);
  p->cut = p->cut || scratch.cut;
  put(p->directory, dir, &p->cut);
  if (plain) cut_at_at_sign(p, p->directory);
  p->name[0] = '\0';
  p->kind = -1;
  made.keep();
  return p;
}

// .. steps up one level: /a/b becomes /a, /a becomes /, a becomes empty, empty becomes .., and
// ../.. becomes ../../... Other text is expanded into at most 255 characters and appended after
// one '/'.
void path_add_dir(path_obj* p, const char* text) {
  if (!valid(p)) return;
  char buf[256];
  if (env_expand(text, buf, sizeof buf) < 0) p->cut = true;
  std::string_view t = buf;
  p->kind = -1;
  if (t == "." || t == "[]") return;
  std::string dir = p->directory;
  if (t == ".." || t == "[-]") {
    std::size_t last = dir.rfind('/');
    std::string_view tail = last == std::string::npos ? std::string_view(dir) : std::string_view(dir).substr(last + 1);
    if (dir.empty()) {
      dir = "..";  // above the current directory
    } else if (tail == "..") {
      dir += "/..";
    } else if (last == std::string::npos) {
      dir.clear();  // a single relative component: back to the current directory
    } else {
      dir.resize(last == 0 ? 1 : last);
    }
  } else {
    std::string comp = slashes_forward(t);
    if (dir.empty()) {
      dir = comp;
    } else {
      if (dir.back() != '/') dir += '/';
      dir += comp;
    }
  }
  put(p->directory, dir, &p->cut);
}

// Node and device change only when second sets them. A rooted second directory, or an empty first
// one, replaces the first; a relative one goes under it. Name, pattern and extensions always come
// from second, even when empty: /w plus out/a.txt gives /w/out and a.txt.
path_obj* path_append(path_obj* p, const path_obj* second) {
  if (!valid(p) || !valid(second)) return p;
  if (second->node[0]) put(p->node, second->node, &p->cut);
  if (second->device[0]) put(p->device, second->device, &p->cut);
  if (second->directory[0] == '/' || p->directory[0] == '\0') {
    put(p->directory, second->directory, &p->cut);
  } else if (second->directory[0] != '\0') {
    // a relative second directory goes under the first, rooted or not
    std::string dir = p->directory;
    if (dir.back() != '/') dir += '/';
    dir += second->directory;
    put(p->directory, dir, &p->cut);
  }
  put(p->name, second->name, &p->cut);
  put(p->name_pattern, second->name_pattern, &p->cut);
  put(p->extension, second->extension, &p->cut);
  put(p->extension_pattern, second->extension_pattern, &p->cut);
  p->cut = p->cut || second->cut;
  p->kind = -1;
  return p;
}

// Expands {NAME} into a buffer the size of the field, so an expansion that does not fit sets cut.
#define VQ_PATH_SETTER(fn, field)                         \
  void fn(path_obj* p, const char* text) {                \
    if (!valid(p)) return;                                \
    char buf[sizeof p->field];                            \
    if (env_expand(text, buf, sizeof buf) < 0) p->cut = true; \
    put(p->field, buf, &p->cut);                          \
    p->kind = -1;                                         \
  }
VQ_PATH_SETTER(path_set_name, name)
VQ_PATH_SETTER(path_set_pattern, name_pattern)
VQ_PATH_SETTER(path_set_node, node)
VQ_PATH_SETTER(path_set_device, device)
#undef VQ_PATH_SETTER

void path_set_extension(path_obj* p, const char* text) {
  if (!valid(p)) return;
  p->extension[0] = p->extension_pattern[0] = '\0';
  const char* t = text ? text : "";
  if (has_wildcard(t)) {
    put(p->extension_pattern, t, &p->cut, 15);
  } else {
    put(p->extension, t, &p->cut, 15);
  }
  p->kind = -1;
}

// Changes the suffix inside name, and inside name_pattern when it is set. A leading '.' is
// dropped, so .txt and txt act alike.
void path_set_type(path_obj* p, const char* extension) {
  if (!valid(p)) return;
  std::string_view ext = extension ? extension : "";
  if (!ext.empty() && ext[0] == '.') ext.remove_prefix(1);
  set_type_in(p->name, sizeof p->name, ext, &p->cut);
  if (p->name_pattern[0]) set_type_in(p->name_pattern, sizeof p->name_pattern, ext, &p->cut);
  p->kind = -1;
}

std::string path_native(const path_obj* p) {
  std::string out;
  if (!valid(p)) return out;
  if (p->node[0]) {
    out += "//";
    out += p->node;
  }
  for (const char* d = p->directory; *d; ++d) {
    if (*d == '/' && !out.empty() && out.back() == '/' && (p->node[0] == '\0' || out.size() > 2)) continue;
    out += *d;
  }
  std::size_t dlen = std::strlen(p->directory);
  if (dlen > 0 && p->directory[dlen - 1] != '/' && p->name[0]) out += '/';
  out += p->name;
  return out;
}

// Returns the full length, so a result of size or more means the output was cut. A null output
// only measures the length.
int path_native(const path_obj* p, char* output, std::size_t size) {
  if (!valid(p)) return -1;
  std::string s = path_native(p);
  if (output && size > 0) {
    std::size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(output, s.data(), n);
    output[n] = '\0';
  }
  return static_cast<int>(s.size());
}

// A failed parse leaves both outputs empty. The split is at the name's last '.': dir/a.b.txt gives
// a.b and txt.
void path_split_name(const char* text, std::string* base, std::string* extension) {
  base->clear();
  extension->clear();
  path_obj* p = path_parse(nullptr, text);
  if (p == nullptr) return;
  std::string_view name = p->name;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    *base = name;
  } else {
    *base = name.substr(0, dot);
    *extension = name.substr(dot + 1);
  }
  path_free(p);
}

// a/b.txt becomes A\B.TXT; only ASCII letters change.
void path_upper(char* text) {
  if (text == nullptr) return;
  for (; *text; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
    if (*text == '/') *text = '\\';
  }
}

// Only a leading '/' or '\' counts, so c:/x gives 0.
int path_is_rooted(const char* text) { return (text && is_slash(text[0])) ? 1 : 0; }
