// The per-product keys of the settings file (SingleThreadSelect, IllegalDuplicateKey): one key
// read from the section that bears the product's whole name, and one key appended to it.
#include <cstdio>
#include <fstream>
#include <string_view>
#include <unistd.h>

#include "backends/odbc/odbc_backend.h"
#include "lib/path_obj.h"

namespace {

// Folds only ASCII capitals, whatever the locale, so names with other letters must match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Leading space and tab go; at the end carriage returns and line feeds go too.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// "[name]" with the whole name equal to section.
bool is_section(std::string_view line, std::string_view section) {
  line = trim(line);
  if (line.size() < 2 || line.front() != '[') return false;
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  // Text after the first ']' is ignored: "[ Name ] x" matches section "name".
  return equal_nocase(trim(line.substr(1, close - 1)), section);
}

// Any line opening with '[' ends the current section, even with no closing bracket.
bool is_any_section(std::string_view line) {
  line = trim(line);
  return !line.empty() && line.front() == '[';
}

// "key=value" (blanks allowed round the key): the value.
bool key_value(std::string_view line, std::string_view key, std::string* value) {
  // The line splits at its first '=', so "K = a=b" gives key K the value "a=b".
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos || !equal_nocase(trim(line.substr(0, eq)), key)) return false;
  if (value) *value = std::string(trim(line.substr(eq + 1)));
  return true;
}

std::vector<std::string> read_lines(const std::string& path, bool* ok) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::string odbc_ini_path(const std::string& file) {
  // Places are tried in order and the first readable file wins.
  static const char* const kPlaces[] = {"{VQAPP}", "{VQROOT}/bin"};
  for (const char* place : kPlaces) {
    char dir[512];
    if (env_expand(place, dir, sizeof dir, true) < 0 || dir[0] == '\0') continue;
    std::string full = path_join(dir, file.c_str());
    if (!full.empty() && access(full.c_str(), R_OK) == 0) return full;
  }
  return {};
}

bool odbc_ini_read(const std::string& file, const std::string& section, const std::string& key, std::string* value) {
  const std::string path = odbc_ini_path(file);
  if (path.empty()) return false;
  bool ok = false;
  bool inside = false;
  // Every section of the matching name is searched, since inside is set again at each header;
  // value is left untouched when nothing matches.
  for (const std::string& line : read_lines(path, &ok)) {
    if (is_any_section(line)) {
      inside = is_section(line, section);
      continue;
    }
    if (inside && key_value(line, key, value)) return true;
  }
  return false;
}

bool odbc_ini_write(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value) {
  const std::string path = odbc_ini_path(file);
  if (path.empty()) return false;
  bool ok = false;
  std::vector<std::string> lines = read_lines(path, &ok);
  if (!ok) return false;
  size_t at = lines.size();  // where the key line goes
  bool found = false;
  // Only the first matching section is used.
  for (size_t i = 0; i < lines.size() && !found; ++i) {
    if (!is_section(lines[i], section)) continue;
    found = true;
    at = i + 1;
    for (size_t j = i + 1; j < lines.size() && !is_any_section(lines[j]); ++j) {
      // A key already there keeps its old value, and the call still answers true.
      if (key_value(lines[j], key, nullptr)) return true;  // known already
      // The new line goes after the section's last non-blank line. Example: header at 3, keys at 4
      // and 5, blank at 6 gives at = 6, so the blank stays before the next header.
      if (!trim(lines[j]).empty()) at = j + 1;
    }
  }
  const std::string key_line = key + "=" + value;
  if (found) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), key_line);
  } else {
    // A missing section is appended at the end with its key.
    lines.push_back("[" + section + "]");
    lines.push_back(key_line);
  }
  // The whole file is written to a ".new" sibling and renamed over the original, so a failed write
  // leaves the original as it was.
  const std::string fresh = path + ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    for (const std::string& l : lines) out << l << '\n';
    out.flush();
    if (!out) {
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
