// SQL-text helpers: words, keywords and parameter markers.
#include "lib/sql_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

// A keyword must be bounded by one of these on each side in find_keyword; tabs and line ends are
// not boundaries.
bool word_edge(char c) { return c == ' ' || c == '(' || c == ')'; }

// The text's length up to a NUL, if it holds one.
size_t text_end(std::string_view text) {
  // A view built over a fixed buffer may hold a NUL before its size, and every position helper
  // stops there, so "ab\0cd" has length 2.
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text.size() : nul;
}

constexpr size_t LIST_ITEM_MAX = 127;
constexpr size_t PROCEDURE_NAME_MAX = 256;

}  // namespace

const char* nth_word(const char* text, int n) {
  // A null text is returned as it is, and so is the text for n <= 0, with no blanks skipped.
  if (text == nullptr || n <= 0) return text;
  const char* p = text;
  while (*p == ' ') ++p;
  // Each pass skips one word and the blanks after it. For "  a  b c" with n = 3, the leading skip
  // reaches 'a', pass 1 reaches 'b' and pass 2 reaches 'c'.
  for (int i = 1; i < n && *p != '\0'; ++i) {
    while (*p != '\0' && *p != ' ') ++p;
    while (*p == ' ') ++p;
  }
  return p;
}

const char* find_keyword(const char* text, const char* keyword, bool check_before) {
  if (text == nullptr || keyword == nullptr) return nullptr;
  size_t len = std::strlen(keyword);
  if (len < 4) return nullptr;
  for (const char* p = text; *p != '\0'; ++p) {
    if (strncasecmp(p, keyword, len) != 0) continue;
    char after = p[len];
    // A match followed by a letter, as "FROMX" for "FROM", is passed over, and scanning resumes
    // one character later.
    if (after != '\0' && !word_edge(after)) continue;
    // The p != text test keeps p[-1] inside the text.
    if (check_before && p != text && !word_edge(p[-1])) continue;
    return p;
  }
  return nullptr;
}

const char* find_param_marker(const char* text) {
  if (text == nullptr) return nullptr;
  char quote = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Inside a quote, only the same quote character ends it, so the '?' in 'it"s ?' is still
    // quoted.
    if (quote != 0) {
      if (*p == quote) quote = 0;
    } else if (*p == '\'' || *p == '"') {
      quote = *p;
    } else if (*p == '?') {
      return p;
    }
  }
  return nullptr;
}

int param_marker_number(const char* text, const char* limit) {
  if (text == nullptr || limit == nullptr) return 0;
  int count = 0;
  // A marker at limit itself counts. With limit on the second marker the result is 2, and markers
  // past limit end the loop.
  for (const char* m = find_param_marker(text); m != nullptr && m <= limit;
       m = find_param_marker(m + 1))
    ++count;
  return count;
}

int has_return_param(const char* text) {
  if (text == nullptr) return 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Blanks, digits and braces do not stop the scan, so "{? = call p(?)}" gives 1 while "call
    // p(?)" gives 0 at 'c'.
    if (*p == '?') return 1;
    if (std::isalpha(static_cast<unsigned char>(*p))) return 0;
  }
  return 0;
}

bool is_sql_identifier(const char* name, size_t max_length) {
  if (name == nullptr || *name == '\0') return false;
  size_t n = 0;
  for (const char* p = name; *p != '\0'; ++p, ++n) {
    unsigned char c = static_cast<unsigned char>(*p);
    // The length test comes before the character test, so with max_length 127 the 128th character
    // fails.
    if (n >= max_length || !(std::isalnum(c) || c == '_')) return false;
  }
  return true;
}

std::string word_before_paren(std::string_view text) {
  text = text.substr(0, text_end(text));
  const size_t paren = text.find('(');
  if (paren == std::string_view::npos) return {};
  size_t end = paren;
  while (end > 0 && text[end - 1] == ' ') --end;
  size_t start = end;
  while (start > 0 && text[start - 1] != ' ') --start;
  // start == 0 covers "proc(x)", and start == end covers blanks alone before the '('.
  if (start == 0 || start == end) return {};
  return std::string(text.substr(start, std::min(end - start, PROCEDURE_NAME_MAX)));
}

size_t skip_blanks(std::string_view text, size_t pos, int direction) {
  const size_t end = text_end(text);
  if (direction != 0) {
    while (pos < end && text[pos] == ' ') ++pos;
    return std::min(pos, end);
  }
  // Going backwards, an empty text gives 0, a pos at or past the end starts from the last
  // character, and position 0 is returned even when it is a blank.
  if (end == 0) return 0;
  if (pos >= end) pos = end - 1;
  while (pos > 0 && text[pos] == ' ') --pos;
  return pos;
}

bool find_char(std::string_view text, size_t& pos, char c, int direction) {
  const size_t end = text_end(text);
  if (direction != 0) {
    for (size_t i = pos; i < end; ++i) {
      if (text[i] == c) {
        pos = i;
        return true;
      }
    }
    return false;
  }
  // Indexing with i - 1 keeps the unsigned counter from wrapping below 0. The scan starts at pos
  // itself, clamped to the text.
  for (size_t i = std::min(pos + 1, end); i > 0; --i) {
    if (text[i - 1] == c) {
      pos = i - 1;
      return true;
    }
  }
  return false;
}

bool match_paren(std::string_view text, size_t& pos, int direction) {
  const size_t end = text_end(text);
  const char open = direction != 0 ? '(' : ')';
  const char close = direction != 0 ? ')' : '(';
  if (pos >= end || text[pos] != open) return false;
  int depth = 0;
  char quote = 0;
  // The '(' at pos raises depth to 1, and the close that brings depth back to 0 is the match. For
  // "(a(b)c)" from 0, depth goes 1, 2, 1 at 4 and 0 at 6, so pos becomes 6.
  const auto step = [&](size_t i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == open) {
      ++depth;
    } else if (c == close && --depth == 0) {
      pos = i;
      return true;
    }
    return false;
  };
  if (direction != 0) {
    for (size_t i = pos; i < end; ++i)
      if (step(i)) return true;
  } else {
    // Going backwards from pos (already known to be below end), quotes are tracked the same way as
    // going forwards.
    for (size_t i = pos + 1; i > 0; --i)
      if (step(i - 1)) return true;
  }
  return false;
}

std::string next_list_item(std::string_view text, size_t& pos) {
  const size_t end = text_end(text);
  pos = skip_blanks(text, pos, 1);
  std::string item;
  while (pos < end && text[pos] != ',' && text[pos] != ')') {
    // Characters past the 127th are still consumed, so pos lands after the item, but they are
    // dropped from the result.
    if (item.size() < LIST_ITEM_MAX) item += text[pos];
    ++pos;
  }
  // The ',' or ')' is consumed so that the next call starts on the following item.
  if (pos < end) ++pos;
  return item;
}

sql_verb_code sql_verb(const char* text) {
  if (!text) return SQL_VERB_OTHER;
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  static constexpr struct {
    const char* word;
    sql_verb_code verb;
  } kVerbs[] = {{"SELECT", SQL_VERB_SELECT}, {"INSERT", SQL_VERB_INSERT}, {"UPDATE", SQL_VERB_UPDATE},
                {"DELETE", SQL_VERB_DELETE}};
  // All four verbs are six letters. strncasecmp stops at a NUL, so a shorter text such as "SEL"
  // matches none.
  for (const auto& v : kVerbs)
    if (strncasecmp(text, v.word, 6) == 0) return v.verb;
  return SQL_VERB_OTHER;
}
