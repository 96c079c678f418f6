// Settings files read and changed one key at a time.
#include "lib/ini_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "lib/path_obj.h"
#include "lib/string_helpers.h"

namespace {

// Under the leading rule, ini_file_read_key splits longer lines into pieces of this many
// characters.
constexpr std::size_t LEADING_PIECE = 255;

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// The file's lines, each with its own line end, so that unchanged lines are written back as they
// were.
bool raw_lines(const std::string& path, std::vector<std::string>* lines) {
  // An empty path, which ini_file_locate returns when nothing is found, fails like a missing file.
  file_ptr f(path.empty() ? nullptr : std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  std::string cur;
  int c;
  while ((c = std::fgetc(f.get())) != EOF) {
    cur.push_back(static_cast<char>(c));
    // A line ends at LF, CR or CR LF. After a CR, any other character is put back to start the
    // next line, and a last line without an end is kept.
    if (c == '\n' || c == '\r') {
      if (c == '\r') {
        const int next = std::fgetc(f.get());
        if (next == '\n') cur.push_back('\n');
        else if (next != EOF) std::ungetc(next, f.get());
      }
      lines->push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) lines->push_back(std::move(cur));
  return true;
}

std::string_view without_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_any_section(std::string_view line, ini_names names) {
  // Under the leading rule only a '[' in the first column starts a section; under whole, blanks
  // before it are allowed.
  if (names == ini_names::whole) line = trim(line);
  return !line.empty() && line.front() == '[';
}

bool is_section(std::string_view line, std::string_view section, ini_names names) {
  if (!is_any_section(line, names)) return false;
  // The leading rule matches when the text after '[' begins with the name, so "AB" matches
  // "[ABC]". The whole rule trims inside the brackets and needs an equal name, case ignored.
  if (names == ini_names::leading) return string_starts_nocase(line.substr(1), section);
  line = trim(line);
  const std::size_t close = line.find(']');
  return close != std::string_view::npos && string_equal_nocase(trim(line.substr(1, close - 1)), section);
}

// Whether the line is the key's; its value then goes to *value when value is given.
bool is_key(std::string_view line, std::string_view key, ini_names names, std::string* value) {
  // A line without '=' is never a key line. Whole trims name and value, so "  Port = 80 " gives
  // "80"; leading keeps the value as written.
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  const bool match = names == ini_names::leading ? string_starts_nocase(line, key)
                                                 : string_equal_nocase(trim(line.substr(0, eq)), key);
  if (match && value) {
    const std::string_view v = line.substr(eq + 1);
    *value = std::string(names == ini_names::leading ? v : trim(v));
  }
  return match;
}

// Whether a line of the section names the key, for the writer: with the leading rule any line that
// begins with the key counts, '=' or not.
bool holds_key(std::string_view line, std::string_view key, ini_names names) {
  return names == ini_names::leading ? string_starts_nocase(line, key) : is_key(line, key, names, nullptr);
}

bool write_replacing(const std::string& path, const std::vector<std::string>& lines) {
  // Writes every line to a ".new" copy and renames it over the file. A failed write removes the
  // copy and leaves the file as it was.
  const std::string fresh = path + ".new";
  {
    file_ptr out(std::fopen(fresh.c_str(), "wb"));
    if (!out) return false;
    bool ok = true;
    for (const std::string& l : lines) ok = ok && std::fwrite(l.data(), 1, l.size(), out.get()) == l.size();
    // The closer ignores fclose's result, so the flush is where a late write failure shows.
    ok = std::fflush(out.get()) == 0 && ok;
    if (!ok) {
      out.reset();
      std::remove(fresh.c_str());
      return false;
    }
  }
  if (std::rename(fresh.c_str(), path.c_str()) != 0) {
    std::remove(fresh.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string ini_file_locate(const char* file_name) {
  // The application directory is tried first, then bin under the root. The first place where the
  // file opens wins, and an empty result means none did.
  static const char* const kPlaces[] = {"{VQAPP}", "{VQROOT}/bin"};
  if (!file_name) return {};
  for (const char* place : kPlaces) {
    char dir[512];
    if (env_expand(place, dir, sizeof dir, true) < 0 || dir[0] == '\0') continue;
    std::string full = path_join(dir, file_name);
    if (full.empty()) continue;
    if (file_ptr(std::fopen(full.c_str(), "rb"))) return full;
  }
  return {};
}

bool ini_file_lines(const std::string& path, std::size_t piece, std::vector<std::string>* lines) {
  std::vector<std::string> raw;
  if (!raw_lines(path, &raw)) return false;
  for (const std::string& r : raw) {
    std::string_view s = without_end(r);
    // Piece 0 keeps lines whole. Otherwise a 600-character line with piece 255 becomes 255, 255
    // and 90. Line ends are dropped either way.
    if (piece == 0 || s.size() <= piece) {
      lines->emplace_back(s);
      continue;
    }
    for (; !s.empty(); s.remove_prefix(std::min(piece, s.size()))) lines->emplace_back(s.substr(0, piece));
  }
  return true;
}

bool ini_file_read_key(const char* file_name, std::string_view section, std::string_view key, ini_names names,
                       std::string* value) {
  std::vector<std::string> lines;
  if (!ini_file_lines(ini_file_locate(file_name), names == ini_names::leading ? LEADING_PIECE : 0, &lines))
    return false;
  bool inside = false;
  bool seen = false;
  for (const std::string& line : lines) {
    if (is_any_section(line, names)) {
      // Under leading, the next section header after the first matching section ends the search,
      // so a later duplicate is not read. Under whole, every matching section is searched and the
      // first key found wins.
      if (seen && names == ini_names::leading) return false;
      inside = is_section(line, section, names);
      seen = seen || inside;
      continue;
    }
    if (inside && is_key(line, key, names, value)) return true;
  }
  return false;
}

ini_append ini_file_append_key(const char* file_name, std::string_view section, std::string_view key,
                               std::string_view value, ini_names names) {
  const std::string path = ini_file_locate(file_name);
  std::vector<std::string> lines;
  if (!raw_lines(path, &lines)) return ini_append::failed;
  std::string eol = "\n";
  // The first line with a line end decides the style: CR LF if it ends so, otherwise LF.
  for (const std::string& l : lines) {
    if (l.ends_with("\r\n")) eol = "\r\n";
    if (!l.empty() && (l.back() == '\n' || l.back() == '\r')) break;
  }
  const std::string key_line = std::string(key) + "=" + std::string(value) + eol;

  std::size_t start = 0;
  while (start < lines.size() && !is_section(without_end(lines[start]), section, names)) ++start;
  if (start == lines.size()) {
    if (!lines.empty() && without_end(lines.back()).size() == lines.back().size()) lines.back() += eol;
    lines.push_back("[" + std::string(section) + "]" + eol);
    lines.push_back(key_line);
  } else {
    std::size_t last = start;  // the section's last line that is not blank
    // Scans to the next section header. A line already naming the key gives present and writes
    // nothing. Otherwise the key goes after the last non-blank line, so trailing blank lines stay
    // below it.
    for (std::size_t i = start + 1; i < lines.size(); ++i) {
      const std::string_view s = without_end(lines[i]);
      if (is_any_section(s, names)) break;
      if (holds_key(s, key, names)) return ini_append::present;
      if (!trim(s).empty()) last = i;
    }
    // Without this, a last line lacking its end would run into the inserted key.
    if (without_end(lines[last]).size() == lines[last].size()) lines[last] += eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), key_line);
  }
  return write_replacing(path, lines) ? ini_append::written : ini_append::failed;
}
