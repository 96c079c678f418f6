// String helpers.
#include "lib/string_helpers.h"

#include <cctype>
#include <cstring>
#include <new>

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Walks back from the NUL while strip holds and writes a NUL after the last kept character; a
// string made only of stripped characters becomes empty.
char* trim_trailing(char* text, bool (*strip)(char)) {
  if (text == nullptr) return nullptr;
  char* end = string_end(text);
  while (end > text && strip(end[-1])) --end;
  *end = '\0';
  return text;
}

}  // namespace

char* trim_blanks(char* text) {
  return trim_trailing(text, [](char c) { return c == ' '; });
}

char* trim_white(char* text) { return trim_trailing(text, is_white); }

const char* skip_white(const char* text) {
  if (text == nullptr) return nullptr;
  while (is_white(*text)) ++text;
  return text;
}

char* skip_white(char* text) {
  return const_cast<char*>(skip_white(static_cast<const char*>(text)));
}

std::unique_ptr<char[]> string_dup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t size = std::strlen(text) + 1;
  // With the nothrow form, running out of memory gives a null copy instead of an exception; size
  // counts the NUL.
  std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
  if (copy) std::memcpy(copy.get(), text, size);
  return copy;
}

char* string_end(char* text) { return text + std::strlen(text); }

const char* string_end(const char* text) { return text + std::strlen(text); }

char* string_to_lower(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  return text;
}

char* string_to_upper(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  return text;
}

char* string_append_bounded(char* destination, const char* source, size_t n) {
  char* at = destination;
  // At most n characters are passed looking for the NUL, and n is left as the room remaining. For
  // "abc" with n = 6, n becomes 3, and the source "x" is written as 'x' followed by two NULs.
  while (*at != '\0' && n > 0) {
    ++at;
    --n;
  }
  if (n > 0) std::strncpy(at, source, n);
  return destination;
}

bool string_equal_nocase(const char* a, const char* b) {
  if (!a || !b) return false;
  // The loop stops at the first NUL of either string; the strings are equal only when both end
  // together.
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

bool string_equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && string_compare_nocase(a, b) == 0;
}

bool string_starts_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && string_compare_nocase(text.substr(0, prefix.size()), prefix) == 0;
}

bool text_starts_nocase(const char* text, std::string_view prefix) {
  // Reads no further than the prefix: scanners ask this at every position of a long text.
  return text != nullptr && string_starts_nocase(std::string_view(text, strnlen(text, prefix.size())), prefix);
}

bool text_starts_word_nocase(const char* text, std::string_view word) {
  const char* at = skip_white(text);
  // Once the prefix has matched, at holds at least word.size() characters, so this read stays
  // inside the text; a NUL there is not white, so "log" alone fails.
  return text_starts_nocase(at, word) && is_white(at[word.size()]);
}

int string_compare_nocase(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int d = lower(a[i]) - lower(b[i]);
    if (d != 0) return d;
  }
  // After a common prefix the shorter text sorts first: "ab" against "abc" gives -1.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}
