// The "vidud.ini" settings: the loader into section records, the code-list parser, and the
// single-key reader and writer that work straight on the file.
#include "core/ini_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string_view>

#include "lib/path_obj.h"

namespace {

// The table is indexed by the INI_ key constants. known_key matches names case-insensitively, and
// apply_key_line stores this table's spelling as the key of a value, not the file's own spelling.
const char* const kKeyNames[INI_KEY_COUNT] = {
    "IllegalDuplicateKey", "FatalErrorCodes", "SQLDescRequired", "DestructiveCommits",
    "SingleThreadSelect",  "ReadOnlySelect",  "SingleDataSource",
};

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// sections is replaced as a whole by each successful ini_load. holders are addresses of callers'
// pointers, registered by ini_bind; a load re-points them and ini_free nulls them.
struct ini_state {
  bool loaded = false;
  std::vector<ini_section> sections;  // in file order; lookups walk from the back
  std::vector<const ini_section**> holders;
};

ini_state& state() {
  static ini_state s;
  return s;
}

// The six C white-space characters are tested directly, so the result does not depend on the
// locale.
bool is_white(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

int lower(int c) { return std::tolower(static_cast<unsigned char>(c)); }

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool starts_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_nocase(text.substr(0, prefix.size()), prefix);
}

// A shorter text that is a prefix of the longer one sorts first: "ab" against "AbC" gives -1.
int compare_nocase(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int d = lower(a[i]) - lower(b[i]);
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The full path of the first place the file opens in, with the mode given.
file_ptr open_settings_file(const char* file_name, const char* mode, std::string* path) {
  // The places are tried in order, and the first file that opens wins; a place that fails to
  // expand, or expands to nothing, is skipped.
  static const char* const kPlaces[] = {"{VQAPP}", "{VQROOT}/bin"};
  for (const char* place : kPlaces) {
    char dir[512];
    if (env_expand(place, dir, sizeof dir, true) < 0 || dir[0] == '\0') continue;
    std::string full = path_join(dir, file_name);
    if (full.empty()) continue;
    if (std::FILE* f = std::fopen(full.c_str(), mode)) {
      if (path) *path = full;
      return file_ptr(f);
    }
  }
  return nullptr;
}

// One line, without its end (LF, CR LF or a lone CR); a line longer than INI_LINE_PIECE comes in
// pieces of that size. false at the end of the file.
bool read_piece(std::FILE* f, std::string* line) {
  // A line of exactly INI_LINE_PIECE characters returns without reading its line end, so the next
  // call returns an empty piece. The tail of a longer line arrives as a piece of its own, and
  // ini_load parses it like any other line.
  line->clear();
  int c = std::fgetc(f);
  if (c == EOF) return false;
  while (c != EOF) {
    if (c == '\n') break;
    if (c == '\r') {
      const int next = std::fgetc(f);
      if (next != '\n' && next != EOF) std::ungetc(next, f);
      break;
    }
    line->push_back(static_cast<char>(c));
    if (line->size() == INI_LINE_PIECE) break;
    c = std::fgetc(f);
  }
  return true;
}

std::string_view skip_white_view(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_white(s[i])) ++i;
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_white(s.back())) s.remove_suffix(1);
  return s;
}

// A section line "[ name ]": true with the name for a well-formed one; false for one without ']'.
bool parse_section_line(std::string_view line, std::string* name) {
  // The caller has already checked the '['. Text after ']' is ignored; the name is trimmed at both
  // ends and then cut to INI_SECTION_NAME_MAX. Example: "[ Alias1 ] x" gives "Alias1", and "[]"
  // gives an empty name.
  line.remove_prefix(1);
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  std::string_view n = trim_end(skip_white_view(line.substr(0, close)));
  *name = std::string(n.substr(0, INI_SECTION_NAME_MAX));
  return true;
}

int known_key(std::string_view name) {
  for (int k = 0; k < INI_KEY_COUNT; ++k)
    if (equal_nocase(name, kKeyNames[k])) return k;
  return -1;
}

// The entry being read while parsing a code list.
struct open_entry {
  bool open = false;
  bool text = false;
  bool range = false;
  int32_t first = 0, second = 0;
  std::string text_first, text_second;
  bool have_text_first = false, have_text_second = false;
};

// A number entry of 0 is dropped, since 0 also means nothing was read. A number range needs both
// ends nonzero, a text range needs both quoted texts, and a plain text is kept even when empty.
// Range ends are put in order, so "20 TO 10" becomes 10..20.
void close_entry(open_entry& e, ini_code_list& out) {
  if (!e.open) return;
  ini_code code{};
  bool keep = true;
  if (e.text) {
    if (e.range) {
      keep = e.have_text_first && e.have_text_second;
      code.kind = ini_code_kind::text_range;
      code.text = e.text_first;
      code.text_high = e.text_second;
      if (compare_nocase(code.text, code.text_high) > 0) std::swap(code.text, code.text_high);
    } else {
      code.kind = ini_code_kind::text;
      code.text = e.text_first;
    }
  } else if (e.range) {
    keep = e.first != 0 && e.second != 0;
    code.kind = ini_code_kind::number_range;
    code.low = std::min(e.first, e.second);
    code.high = std::max(e.first, e.second);
  } else {
    keep = e.first != 0;
    code.kind = ini_code_kind::number;
    code.low = code.high = e.first;
  }
  if (keep) out.push_back(std::move(code));
  e = open_entry{};
}

// A decimal number held within 32 bits (digits past that keep the last value that fitted).
int32_t read_number(const char*& p) {
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t v = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    const int64_t next = v * 10 + (*p++ - '0');
    if (next <= INT32_MAX) v = next;
  }
  return static_cast<int32_t>(negative ? -v : v);
}

void apply_key_line(ini_section& section, int key, std::string_view value) {
  const std::string text(value);
  if (key == INI_ILLEGAL_DUPLICATE_KEY || key == INI_FATAL_ERROR_CODES) {
    ini_code_list codes = ini_parse_codes(text.c_str());
    ini_code_list& list = key == INI_FATAL_ERROR_CODES ? section.fatal_codes : section.duplicate_keys;
    list.insert(list.end(), codes.begin(), codes.end());
    return;
  }
  section.values.emplace_back(kKeyNames[key], text);
}

}  // namespace

const char* ini_key_name(int key) { return key >= 0 && key < INI_KEY_COUNT ? kKeyNames[key] : ""; }

ini_code_list ini_parse_codes(const char* value) {
  ini_code_list out;
  open_entry e;
  const char* p = value ? value : "";
  while (*p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // A sign counts only when a digit follows, so a lone "-" is skipped. Before any "TO", a second
    // number replaces the first; after it, the number fills the range's second end.
    if (std::isdigit(c) || ((c == '+' || c == '-') && std::isdigit(static_cast<unsigned char>(p[1])))) {
      const int32_t n = read_number(p);
      e.open = true;
      (e.range ? e.second : e.first) = n;
    } else if (c == '"') {
      // A quote with no closing quote takes the rest of the value as its text.
      const char* end = std::strchr(p + 1, '"');
      const std::string text(p + 1, end ? end : p + std::strlen(p));
      p = end ? end + 1 : p + std::strlen(p);
      e.open = true;
      e.text = true;
      if (e.range) {
        e.text_second = text;
        e.have_text_second = true;
      } else {
        e.text_first = text;
        e.have_text_first = true;
      }
    } else if (std::isalpha(c)) {
      const char* start = p;
      while (std::isalnum(static_cast<unsigned char>(*p))) ++p;
      // Any word that begins with "TO", in any case, marks a range once an entry is open; every
      // other word is ignored.
      if (e.open && starts_nocase(std::string_view(start, static_cast<size_t>(p - start)), "TO")) e.range = true;
    } else {
      // Only commas end an entry; any other character is skipped. Example: 100, 200 TO 300, "ABC"
      // gives number 100, range 200..300 and text ABC.
      if (c == ',') close_entry(e, out);
      ++p;
    }
  }
  close_entry(e, out);
  return out;
}

// The file is parsed into a local vector, and the shared state changes only afterwards; -1 means
// only that no file opened. Lines before the first header, or after a header without ']', are
// ignored until the next good header.
int ini_load(const char* file_name) {
  file_ptr f = open_settings_file(file_name, "r", nullptr);
  if (!f) return -1;
  std::vector<ini_section> sections;
  bool in_section = false;
  std::string line;
  while (read_piece(f.get(), &line)) {
    std::string_view s = skip_white_view(line);
    if (s.empty()) continue;
    if (s.front() == '[') {
      std::string name;
      in_section = parse_section_line(s, &name);
      if (in_section) sections.push_back(ini_section{std::move(name), {}, {}, {}});
      continue;
    }
    // A key line must start with a letter, name a known key, have '=' and a non-empty value.
    // Trailing white space stays in the value.
    if (!in_section || !std::isalpha(static_cast<unsigned char>(s.front()))) continue;
    size_t end = 0;
    while (end < s.size() && !is_white(s[end]) && s[end] != '=') ++end;
    const int key = known_key(s.substr(0, end));
    std::string_view rest = skip_white_view(s.substr(end));
    if (key < 0 || rest.empty() || rest.front() != '=') continue;
    std::string_view value = skip_white_view(rest.substr(1));
    if (value.empty()) continue;
    // Code-list keys add to the section's list on every line; other keys append, and
    // ini_find_value then takes the last one.
    apply_key_line(sections.back(), key, value);
  }
  ini_state& st = state();
  // Every holder is re-pointed by name before the old sections go.
  for (const ini_section** holder : st.holders) {
    if (!*holder) continue;
    const std::string name = (*holder)->name;
    *holder = nullptr;
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
      if (it->name == name) {
        *holder = &*it;
        break;
      }
    }
  }
  st.sections = std::move(sections);
  st.loaded = true;
  return 0;
}

void ini_free() {
  ini_state& st = state();
  // Holders stay registered but become null, and ini_load skips null holders, so they are not
  // re-pointed again until bound anew and set.
  for (const ini_section** holder : st.holders) *holder = nullptr;
  st.sections.clear();
  st.loaded = false;
}

bool ini_loaded() { return state().loaded; }

// Section names match case-sensitively, and a duplicate section later in the file hides the
// earlier one.
const ini_section* ini_find_section(const char* name) {
  if (!name) return nullptr;
  const auto& sections = state().sections;
  for (auto it = sections.rbegin(); it != sections.rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}

const char* ini_find_value(const ini_section* section, const char* key) {
  if (!section || !key) return nullptr;
  for (auto it = section->values.rbegin(); it != section->values.rend(); ++it)
    if (equal_nocase(it->first, key)) return it->second.c_str();
  return nullptr;
}

// Only number and number_range entries can match; text entries never match a code.
bool ini_code_listed(const ini_code_list& list, int32_t code) {
  for (const ini_code& c : list) {
    if (c.kind == ini_code_kind::number && c.low == code) return true;
    if (c.kind == ini_code_kind::number_range && c.low <= code && code <= c.high) return true;
  }
  return false;
}

// A text entry with '(' must equal the whole text, ignoring case. Any other text entry is compared
// on the text's part before '('. Example: "DECIMAL(10,2)" compares its 7-character head "DECIMAL"
// and matches the entry "decimal".
bool match_value_list(const ini_code_list& list, const char* text) {
  if (!text) return false;
  const size_t length = std::strlen(text);
  const char* open = std::strchr(text, '(');
  // The text before its "(": the whole text when it has none or begins with one.
  const size_t head = open && open != text ? static_cast<size_t>(open - text) : length;
  for (const ini_code& c : list) {
    if (c.kind == ini_code_kind::text) {
      if (c.text.find('(') != std::string::npos) {
        if (strcasecmp(text, c.text.c_str()) == 0) return true;
      } else if (strncasecmp(text, c.text.c_str(), head) == 0) {
        return true;
      }
    } else if (c.kind == ini_code_kind::text_range && !c.text_high.empty()) {
      // The upper bound with its last character raised: every text beginning with it is inside.
      std::string upper = c.text_high;
      upper.back() = static_cast<char>(upper.back() + 1);
      if (strncasecmp(text, c.text.c_str(), length) >= 0 && strncasecmp(text, upper.c_str(), length) < 0)
        return true;
    }
  }
  return false;
}

// A null holder or one already bound is ignored. Every load writes through the holder, so it must
// be unbound before its storage goes.
void ini_bind(const ini_section** holder) {
  if (holder && std::find(state().holders.begin(), state().holders.end(), holder) == state().holders.end())
    state().holders.push_back(holder);
}

void ini_unbind(const ini_section** holder) { std::erase(state().holders, holder); }

// --- Straight from the file -----------------------------------------------------------------

namespace {

// The header only has to begin with the section name, ignoring case, so "abc" also matches
// "[abcd]". No white space is allowed after the '['.
bool is_section_of(std::string_view line, const char* section) {
  return !line.empty() && line.front() == '[' && starts_nocase(line.substr(1), section);
}

bool is_key_line(std::string_view line, const char* key) {
  return starts_nocase(line, key) && line.find('=') != std::string_view::npos;
}

// The file's lines, each with its own line end, so that unchanged lines are written back as they
// were.
std::vector<std::string> read_raw_lines(std::FILE* f) {
  std::vector<std::string> lines;
  std::string cur;
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    cur.push_back(static_cast<char>(c));
    if (c == '\n') {
      lines.push_back(std::move(cur));
      cur.clear();
    } else if (c == '\r') {
      const int next = std::fgetc(f);
      if (next == '\n') cur.push_back('\n');
      else if (next != EOF) std::ungetc(next, f);
      lines.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) lines.push_back(std::move(cur));
  return lines;
}

std::string_view without_end(const std::string& line) {
  std::string_view s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Returns 1 after copying the text after the first '=', untrimmed and cut to *length - 1
// characters, and sets *length to the count copied. Example: *length 8 and "abcdefghij" give
// "abcdefg" with *length 7. Only the first matching header is searched, up to the next header.
int ini_read_key(const char* file_name, const char* section, const char* key, char* buffer, size_t* length) {
  if (!section || !key || !buffer || !length || *length == 0) return 0;
  file_ptr f = open_settings_file(file_name, "r", nullptr);
  if (!f) return 0;
  std::string line;
  bool found_section = false;
  while (read_piece(f.get(), &line)) {
    if (!found_section) {
      found_section = is_section_of(line, section);
      continue;
    }
    if (!line.empty() && line.front() == '[') break;
    if (!is_key_line(line, key)) continue;
    const std::string_view value = std::string_view(line).substr(line.find('=') + 1);
    const size_t n = std::min(value.size(), *length - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    *length = n;
    return 1;
  }
  return 0;
}

// Only adds a key line: it returns 0 when a line of the section already begins with the key. The
// file is written to a ".new" file and renamed over the original, so a failed write leaves the
// original unchanged.
int ini_write_key(const char* file_name, const char* section, const char* key, const char* value) {
  if (!section || !key || !value) return 0;
  std::string path;
  std::vector<std::string> lines;
  {
    file_ptr f = open_settings_file(file_name, "rb", &path);
    if (!f) return 0;
    lines = read_raw_lines(f.get());
  }
  std::string eol = "\n";
  // The line end is taken from the first line that has one; a file without any line end uses LF.
  for (const std::string& l : lines) {
    if (l.size() >= 2 && l.compare(l.size() - 2, 2, "\r\n") == 0) eol = "\r\n";
    if (!l.empty() && (l.back() == '\n' || l.back() == '\r')) break;
  }
  const std::string key_line = std::string(key) + "=" + value + eol;

  size_t start = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (is_section_of(without_end(lines[i]), section)) {
      start = i;
      break;
    }
  }
  if (start == lines.size()) {
    // A last line without an end gets one first, so the new header starts on its own line.
    if (!lines.empty() && without_end(lines.back()).size() == lines.back().size()) lines.back() += eol;
    lines.push_back("[" + std::string(section) + "]" + eol);
    lines.push_back(key_line);
  } else {
    // The key goes after the section's last non-blank line, so blank lines before the next header
    // stay below it.
    size_t last = start;  // the section's last line that is not blank
    size_t i = start + 1;
    for (; i < lines.size(); ++i) {
      const std::string_view s = without_end(lines[i]);
      if (!s.empty() && s.front() == '[') break;
      if (starts_nocase(s, key)) return 0;
      if (!skip_white_view(s).empty()) last = i;
    }
    if (without_end(lines[last]).size() == lines[last].size()) lines[last] += eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), key_line);
  }

  const std::string fresh = path + ".new";
  {
    file_ptr out(std::fopen(fresh.c_str(), "wb"));
    if (!out) return 0;
    bool ok = true;
    for (const std::string& l : lines) ok = ok && std::fwrite(l.data(), 1, l.size(), out.get()) == l.size();
    ok = std::fflush(out.get()) == 0 && ok;
    if (!ok) {
      out.reset();
      std::remove(fresh.c_str());
      return 0;
    }
  }
  if (std::rename(fresh.c_str(), path.c_str()) != 0) {
    std::remove(fresh.c_str());
    return 0;
  }
  // A loaded set is read again, so holders and lookups see the new key.
  if (ini_loaded()) ini_load(file_name);
  return 1;
}
