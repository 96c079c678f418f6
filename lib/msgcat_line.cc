// Parsing one catalogue line.
#include "lib/msgcat_line.h"

namespace {

// Decodes the six escapes in one pass, so the result is never longer than the input. Example: the
// raw text a\nb gives a, a line feed and b, while a\qb keeps all four of its characters.
std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      char e = raw[i + 1];
      char r = 0;
      switch (e) {
        case '\\': r = '\\'; break;
        case 'a': r = '\a'; break;
        case 'b': r = '\b'; break;
        case 'n': r = '\n'; break;
        case 'r': r = '\r'; break;
        case 't': r = '\t'; break;
        default: break;
      }
      if (r != 0) {
        out += r;
        ++i;
        continue;
      }
    }
    out += c;  // a backslash before anything else stays; the next character is taken normally
  }
  return out;
}

}  // namespace

// After the leading blanks, the key runs to the first blank or '|', and then the whole run of
// blanks and '|' is skipped. The line  MSG | "a b" x  gives key MSG and text a b.
bool msgcat_parse_line(std::string_view line, std::string* key, std::string* text) {
  if (line.empty() || line[0] == '*' || line[0] == '#') return false;
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i == line.size()) return false;
  std::size_t key_end = i;
  while (key_end < line.size() && line[key_end] != ' ' && line[key_end] != '|') ++key_end;
  std::string_view k = line.substr(i, key_end - i);
  if (k.empty()) return false;  // a line that starts with '|' names no key
  i = key_end;
  while (i < line.size() && (line[i] == ' ' || line[i] == '|')) ++i;
  if (i == line.size()) return false;
  std::string_view raw;
  bool to_end = true;
  // A quote that is never closed takes the rest of the line, which is then handled as unquoted
  // text: KEY "abc   gives abc.
  if (line[i] == '"') {
    std::size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) {
      raw = line.substr(i + 1);
    } else {
      raw = line.substr(i + 1, close - i - 1);
      to_end = false;
    }
  } else {
    raw = line.substr(i);
  }
  if (to_end) {
    while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
    // Only unquoted text is checked for emptiness, so KEY "" gives an empty text.
    if (raw.empty()) return false;  // a lone double quote
  }
  key->assign(k);
  *text = unescape(raw);
  return true;
}
