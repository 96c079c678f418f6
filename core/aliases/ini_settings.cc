// The "vidud.ini" settings: the loader into section records, the code-list parser, and the
// single-key reader and writer that work straight on the file.
#include "core/aliases/ini_settings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "core/backend/backend_layout.h"
#include "core/base/task_options.h"
#include "lib/ini_file.h"
#include "lib/log_file.h"
#include "lib/msg_format.h"
#include "lib/string_helpers.h"

namespace {

// Indexed by key number. known_key returns a position in this table and apply_key_line stores
// values under these spellings, so the order must follow the INI_ key constants.
const char* const kKeyNames[INI_KEY_COUNT] = {
    "IllegalDuplicateKey", "FatalErrorCodes", "SQLDescRequired", "DestructiveCommits",
    "SingleThreadSelect",  "ReadOnlySelect",  "SingleDataSource",
};

// holders are addresses of pointers, registered through ini_bind, that ini_load re-points by
// section name and ini_free nulls. noted keeps a section's notes from being logged more than once
// per load.
struct ini_state {
  bool loaded = false;
  std::string path;                   // the file found
  std::vector<ini_section> sections;  // in file order; lookups walk from the back
  std::vector<const ini_section**> holders;
  std::vector<std::string> noted;     // sections whose notes were logged
};

ini_state& state() {
  static ini_state s;
  return s;
}

bool is_white(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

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
  // Drops the '[' that the caller has already checked.
  line.remove_prefix(1);
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  std::string_view n = trim_end(skip_white_view(line.substr(0, close)));
  *name = std::string(n.substr(0, INI_SECTION_NAME_MAX));
  return true;
}

int known_key(std::string_view name) {
  for (int k = 0; k < INI_KEY_COUNT; ++k)
    if (string_equal_nocase(name, kKeyNames[k])) return k;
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

// Turns the open entry into at most one code and resets it for the next one. A text range whose
// bounds compare in reverse (ignoring case) has them swapped.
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
      if (string_compare_nocase(code.text, code.text_high) > 0) std::swap(code.text, code.text_high);
    } else {
      code.kind = ini_code_kind::text;
      code.text = e.text_first;
    }
  } else if (e.range) {
    // A zero counts as a missing number: a range missing either bound is dropped, and so is a lone
    // 0. Bounds are ordered, so "50 TO 10" becomes 10..50.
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
    // Example: "2147483648" keeps 214748364, because the last digit would pass INT32_MAX.
    if (next <= INT32_MAX) v = next;
  }
  return static_cast<int32_t>(negative ? -v : v);
}

// One item of a code-list entry, taken from the front of s: a signed decimal number within 32
// bits, or a quoted text of the characters a SQLSTATE(native) text holds. *text says which.
bool take_code_item(std::string_view& s, bool* text) {
  *text = !s.empty() && s.front() == '"';
  size_t i = 0;
  if (*text) {
    for (i = 1; i < s.size() && s[i] != '"'; ++i)
      if (!std::isalnum(static_cast<unsigned char>(s[i])) && !std::strchr("()+-", s[i])) return false;
    // A quoted item needs at least one character and a closing quote. A character outside letters,
    // digits and "()+-" fails the item.
    if (i == 1 || i == s.size()) return false;
    s.remove_prefix(i + 1);
    return true;
  }
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t digits = i;
  int64_t v = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  // A missing digit fails the item, and a magnitude of 2147483648 is accepted only with a leading
  // '-'. Example: "-2147483648" passes, "2147483648" fails.
  if (i == digits || (v > INT32_MAX && s[0] != '-')) return false;
  s.remove_prefix(i);
  return true;
}

// Checks one trimmed entry: a single item, or item, TO word, item of the same kind with nothing
// after. Since the word only has to begin with TO, "TOO" joins a range too. Example: "100 TO 200"
// passes, "\"AB\" TO 5" fails because it mixes kinds.
bool is_code_entry(std::string_view e) {
  bool first_text = false, second_text = false;
  if (!take_code_item(e, &first_text)) return false;
  e = skip_white_view(e);
  if (e.empty()) return true;
  // The word joining a range: a run of letters and digits that begins with TO.
  size_t word = 0;
  while (word < e.size() && std::isalnum(static_cast<unsigned char>(e[word]))) ++word;
  if (!std::isalpha(static_cast<unsigned char>(e.front())) || !string_starts_nocase(e.substr(0, word), "TO"))
    return false;
  e = skip_white_view(e.substr(word));
  return take_code_item(e, &second_text) && first_text == second_text && skip_white_view(e).empty();
}

// FatalErrorCodes entries that are not codes become notes before parsing. Both code keys append,
// so repeated lines add up. Other keys append raw, and the later line wins because ini_find_value
// searches from the back.
void apply_key_line(ini_section& section, int key, std::string_view value) {
  const std::string text(value);
  if (key == INI_FATAL_ERROR_CODES)
    for (std::string& entry : ini_entries_not_codes(text.c_str()))
      section.notes.push_back(ini_note{ini_note_kind::not_a_code, std::move(entry)});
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

// A lenient scan. Numbers and quoted texts fill the current entry's first slot, or its second
// after a TO word. Other words are ignored, commas close entries, and other characters are
// skipped. A sign counts only before a digit, and an unclosed quote takes the rest of the text.
// Example: "5, 10 to 20" gives number 5 and range 10..20.
ini_code_list ini_parse_codes(const char* value) {
  ini_code_list out;
  open_entry e;
  const char* p = value ? value : "";
  while (*p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (std::isdigit(c) || ((c == '+' || c == '-') && std::isdigit(static_cast<unsigned char>(p[1])))) {
      const int32_t n = read_number(p);
      e.open = true;
      (e.range ? e.second : e.first) = n;
    } else if (c == '"') {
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
      // TO starts a range only once an item has opened the entry, so a leading "TO 5" is a plain
      // 5.
      if (e.open && string_starts_nocase(std::string_view(start, static_cast<size_t>(p - start)), "TO")) e.range = true;
    } else {
      if (c == ',') close_entry(e, out);
      ++p;
    }
  }
  close_entry(e, out);
  return out;
}

// Splits on commas outside quotes and returns each nonempty trimmed entry that is_code_entry
// rejects, for a note. The loop runs to i == size so that the last entry is handled too.
std::vector<std::string> ini_entries_not_codes(const char* value) {
  std::vector<std::string> out;
  const std::string_view v(value ? value : "");
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= v.size(); ++i) {
    if (i < v.size() && v[i] == '"') quoted = !quoted;
    if (i < v.size() && (quoted || v[i] != ',')) continue;
    const std::string_view entry = trim_end(skip_white_view(v.substr(start, i - start)));
    if (!entry.empty() && !is_code_entry(entry)) out.emplace_back(entry);
    start = i + 1;
  }
  return out;
}

// The file is parsed into a local list first, so a failed read returns -1 and leaves the previous
// sections and holders in place. Key lines must begin with a letter and belong to a well-formed
// section, and a key with an empty value is ignored.
int ini_load(const char* file_name) {
  std::vector<std::string> lines;
  std::string path = ini_file_locate(file_name);
  if (!ini_file_lines(path, INI_LINE_PIECE, &lines)) return -1;
  std::vector<ini_section> sections;
  bool in_section = false;
  for (const std::string& line : lines) {
    std::string_view s = skip_white_view(line);
    if (s.empty()) continue;
    if (s.front() == '[') {
      std::string name;
      // A malformed header clears in_section, so its lines are skipped rather than added to the
      // previous section through sections.back().
      in_section = parse_section_line(s, &name);
      if (in_section) sections.push_back(ini_section{std::move(name), {}, {}, {}, {}});
      continue;
    }
    if (!in_section || !std::isalpha(static_cast<unsigned char>(s.front()))) continue;
    size_t end = 0;
    while (end < s.size() && !is_white(s[end]) && s[end] != '=') ++end;
    const int key = known_key(s.substr(0, end));
    std::string_view rest = skip_white_view(s.substr(end));
    if (key < 0 || rest.empty() || rest.front() != '=') {
      // A line with '=' that is not taken: its key, the text before the '=', is mistyped.
      if (const size_t equals = s.find('='); equals != std::string_view::npos)
        sections.back().notes.push_back(ini_note{ini_note_kind::unknown_key, std::string(trim_end(s.substr(0, equals)))});
      continue;
    }
    std::string_view value = skip_white_view(rest.substr(1));
    if (value.empty()) continue;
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
  st.path = std::move(path);
  st.loaded = true;
  return 0;
}

void ini_free() {
  ini_state& st = state();
  // Holders stay registered but become null, so a later ini_load skips them and does not re-point
  // them. Clearing noted lets notes be logged again after a reload.
  for (const ini_section** holder : st.holders) *holder = nullptr;
  st.sections.clear();
  st.noted.clear();
  st.loaded = false;
}

bool ini_loaded() { return state().loaded; }

const std::string& ini_loaded_path() { return state().path; }

void ini_log_notes(const ini_section* section) {
  ini_state& st = state();
  if (!section || std::find(st.noted.begin(), st.noted.end(), section->name) != st.noted.end()) return;
  // The name is recorded even with logging off, so turning logging on later does not log that
  // section's notes.
  st.noted.push_back(section->name);
  if (!hist_options().log_on) return;
  for (const ini_note& note : section->notes) {
    const char* key = note.kind == ini_note_kind::unknown_key ? "ERRINIKEY" : "ERRINICODE";
    log_write(msgcat_format(key, st.path, section->name, note.text).c_str());
  }
}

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
    if (string_equal_nocase(it->first, key)) return it->second.c_str();
  return nullptr;
}

// Only "1", "T", "t" or "TRUE" in any case give 1; anything else, such as "yes" or "0", gives 0.
int ini_is_true(const char* value) {
  if (!value) return 0;
  const size_t n = std::strlen(value);
  if (n > 1) return string_equal_nocase(std::string_view(value, n), "TRUE") ? 1 : 0;
  return n == 1 && (value[0] == '1' || value[0] == 'T' || value[0] == 't') ? 1 : 0;
}

// Only number and number-range entries are checked; text entries never match a code.
bool ini_code_listed(const ini_code_list& list, int32_t code) {
  for (const ini_code& c : list) {
    if (c.kind == ini_code_kind::number && c.low == code) return true;
    if (c.kind == ini_code_kind::number_range && c.low <= code && code <= c.high) return true;
  }
  return false;
}

// A text entry containing '(' must equal the whole text, ignoring case. An entry without one
// matches when its first head-length characters equal the head. Example: the text "AB12(7)" has
// head "AB12", which both "AB12" and "AB12(7)" match.
bool match_value_list(const ini_code_list& list, const char* text) {
  if (!text) return false;
  const std::string_view whole(text);
  const size_t open = whole.find('(');
  // The text before its "(": the whole text when it has none or begins with one.
  const std::string_view head = open != std::string_view::npos && open != 0 ? whole.substr(0, open) : whole;
  for (const ini_code& c : list) {
    const std::string_view entry(c.text);
    if (c.kind == ini_code_kind::text) {
      if (entry.find('(') != std::string_view::npos) {
        if (string_equal_nocase(whole, entry)) return true;
      } else if (string_equal_nocase(head, entry.substr(0, head.size()))) {
        return true;
      }
    } else if (c.kind == ini_code_kind::text_range && !c.text_high.empty()) {
      // The upper bound with its last character raised: every text beginning with it is inside.
      std::string upper = c.text_high;
      // Example: range "A1".."A3" with text "A2X": "A2X" is not below "A1", and it is below the
      // raised bound "A4", so it matches.
      upper.back() = static_cast<char>(upper.back() + 1);
      // Both bounds are compared over the text's own length.
      if (string_compare_nocase(whole, entry.substr(0, whole.size())) >= 0 &&
          string_compare_nocase(whole, std::string_view(upper).substr(0, whole.size())) < 0)
        return true;
    }
  }
  return false;
}

// Registers each holder at most once. ini_load and ini_free then write through it, so it must be
// unbound with ini_unbind before its storage goes.
void ini_bind(const ini_section** holder) {
  if (holder && std::find(state().holders.begin(), state().holders.end(), holder) == state().holders.end())
    state().holders.push_back(holder);
}

void ini_unbind(const ini_section** holder) { std::erase(state().holders, holder); }

// --- Straight from the file -----------------------------------------------------------------

int ini_read_key(const char* file_name, const char* section, const char* key, char* buffer, size_t* length) {
  if (!section || !key || !buffer || !length || *length == 0) return 0;
  std::string value;
  if (!ini_file_read_key(file_name, section, key, ini_names::leading, &value)) return 0;
  // The value is cut to the buffer with a terminator, and *length becomes the number of bytes
  // copied, terminator excluded.
  const size_t n = std::min(value.size(), *length - 1);
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  *length = n;
  return 1;
}

int ini_write_key(const char* file_name, const char* section, const char* key, const char* value) {
  if (!section || !key || !value) return 0;
  // Sections held in memory are reloaded only when loaded, so bound holders see the new value.
  if (ini_file_append_key(file_name, section, key, value, ini_names::leading) != ini_append::written) return 0;
  if (ini_loaded()) ini_load(file_name);
  return 1;
}

std::string ini_section_name(const char* task_name, SVSESS* connection) {
  std::string name = task_name ? task_name : "";
  const auto named_by = sv_layout_current().settings_section;
  // The layout's settings_section callback can name the section from the connection. The task name
  // is used when there is no callback, no connection, or the callback gives null or empty text.
  if (!named_by || !connection) return name;
  char product[80] = "";
  const char* own = named_by(connection, product, sizeof product);
  return own && own[0] ? std::string(own) : name;
}
