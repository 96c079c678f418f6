// SQL-text helpers: words, keywords and parameter markers.
#include "core/sql_text.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

bool word_edge(char c) { return c == ' ' || c == '(' || c == ')'; }

}  // namespace

const char* nth_word(const char* text, int n) {
  if (text == nullptr || n <= 0) return text;
  const char* p = text;
  while (*p == ' ') ++p;
  // Each pass moves from one word's start to the next word's start; for "  a b c" and n = 3 two
  // passes leave p at "c", and running out of words stops at the terminating NUL.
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
    // Compares the whole keyword at every position, so a match may begin inside a longer word
    // unless check_before is set.
    if (strncasecmp(p, keyword, len) != 0) continue;
    char after = p[len];
    if (after != '\0' && !word_edge(after)) continue;
    // Testing p != text first keeps p[-1] inside the text.
    if (check_before && p != text && !word_edge(p[-1])) continue;
    return p;
  }
  return nullptr;
}

const char* find_param_marker(const char* text) {
  if (text == nullptr) return nullptr;
  char quote = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Only the quote character that opened the span closes it, so a '"' inside '...' does not end
    // it; an unclosed quote hides every later '?'.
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
  // Markers past limit stop the count: for "a=? and b=?" with limit at the second '?' it is 2.
  for (const char* m = find_param_marker(text); m != nullptr && m <= limit;
       m = find_param_marker(m + 1))
    ++count;
  return count;
}

int has_return_param(const char* text) {
  if (text == nullptr) return 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '?') return 1;
    // Blanks, digits and '=' are passed over, so "?= call p" gives 1 while "call p(?)" gives 0.
    if (std::isalpha(static_cast<unsigned char>(*p))) return 0;
  }
  return 0;
}

bool is_sql_identifier(const char* name, size_t max_length) {
  if (name == nullptr || *name == '\0') return false;
  size_t n = 0;
  for (const char* p = name; *p != '\0'; ++p, ++n) {
    unsigned char c = static_cast<unsigned char>(*p);
    // n counts the characters before this one, so with the default 127 the 128th character fails.
    if (n >= max_length || !(std::isalnum(c) || c == '_')) return false;
  }
  return true;
}
