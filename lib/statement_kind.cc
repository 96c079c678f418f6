// The statement classifier.
#include "lib/statement_kind.h"

#include <string_view>

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[i]) != word[i]) return false;
  return true;
}

bool contains(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (starts_with(text.substr(i), word)) return true;
  return false;
}

}  // namespace

int statement_kind(const char* text) {
  if (text == nullptr) return STATEMENT_SQL;
  std::string_view t = text;
  if (starts_with(t, "begin ")) return STATEMENT_BLOCK;
  if (!t.empty() && t[0] == '{') {
    std::size_t close = t.rfind('}');
    if (close == std::string_view::npos) return STATEMENT_BLOCK;
    for (char c : t.substr(close + 1))
      if (c != ' ') return STATEMENT_BLOCK;
    return contains(t, "call ") ? STATEMENT_PROCEDURE : STATEMENT_BLOCK;
  }
  if (starts_with(t, "log ")) return STATEMENT_LOG;
  if (starts_with(t, "register ")) return STATEMENT_REGISTER;
  return STATEMENT_SQL;
}
