// The statement classifier.
#include "lib/statement_kind.h"

#include <string_view>

#include "lib/string_helpers.h"

namespace {

// Tries the word at every start position regardless of case, so "recall x" also contains "call ".
bool contains(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (string_starts_nocase(text.substr(i), word)) return true;
  return false;
}

}  // namespace

int statement_kind(const char* text) {
  if (text == nullptr) return STATEMENT_SQL;
  std::string_view t = text;
  if (string_starts_nocase(t, "begin ")) return STATEMENT_BLOCK;
  if (!t.empty() && t[0] == '{') {
    // The last '}' must be followed by blanks only; no closing brace, or any other trailing text
    // as in "{call p} ;", makes a block.
    std::size_t close = t.rfind('}');
    if (close == std::string_view::npos) return STATEMENT_BLOCK;
    for (char c : t.substr(close + 1))
      if (c != ' ') return STATEMENT_BLOCK;
    return contains(t, "call ") ? STATEMENT_PROCEDURE : STATEMENT_BLOCK;
  }
  if (string_starts_nocase(t, "log ")) return STATEMENT_LOG;
  if (string_starts_nocase(t, "register ")) return STATEMENT_REGISTER;
  return STATEMENT_SQL;
}
