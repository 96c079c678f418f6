// "log " and "register " statements rewritten into INSERT and SELECT texts.
#include "core/sessions/statement_rewrite.h"

#include <new>
#include <string>
#include <string_view>

#include "lib/hs_names.h"

namespace {

// The text rewrite_log_register returns, valid until its next call; grown to the longest so far.
struct rewrite_buffer {
  std::string text;
};

rewrite_buffer& rewritten() {
  static rewrite_buffer b;
  return b;
}

// The start of word `n` (counted from 1) of blank-separated words, or npos.
size_t word_start(std::string_view s, int n) {
  size_t i = 0;
  for (int w = 1;; ++w) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) return std::string_view::npos;
    if (w == n) return i;
    while (i < s.size() && s[i] != ' ') ++i;
  }
}

}  // namespace

const char* rewrite_log_register(const char* text, int kind, int* status) {
  int ignored = 0;
  if (!status) status = &ignored;
  *status = 0;
  if (!text) return nullptr;
  if (kind != STATEMENT_LOG && kind != STATEMENT_REGISTER) return text;
  const std::string_view s(text);
  std::string& out = rewritten().text;
  try {
    if (kind == STATEMENT_LOG) {
      out.assign("INSERT");
      out.append(s.size() > 3 ? s.substr(3) : std::string_view{});
      return out.c_str();
    }
    const size_t fourth = word_start(s, 4);
    const size_t fifth = fourth == std::string_view::npos ? fourth : word_start(s, 5);
    if (fifth == std::string_view::npos) {
      *status = HSDBERROR;
      return nullptr;
    }
    // The fourth word with the blanks after it, less the last blank.
    const std::string_view table = s.substr(fourth, fifth - 1 - fourth);
    out.assign("SELECT ");
    out.append(s.substr(fifth));
    out.append(" FROM ");
    out.append(table);
    return out.c_str();
  } catch (const std::bad_alloc&) {
    *status = -1;
    return nullptr;
  }
}
