// The ORDER directions of a SELECT text cut to ASC and DESC where the settings ask for it.
#include "core/handlers/order_directions.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "core/aliases/ini_settings.h"
#include "lib/sql_text.h"
#include "lib/string_helpers.h"

namespace {

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool begins_select(const char* text) {
  while (*text == ' ') ++text;
  return string_starts_nocase(text, "SELECT ");
}

}  // namespace

char* strip_order_directions(const ini_section* section, char* text) {
  if (!text || !section || !begins_select(text)) return text;
  if (!ini_is_true(ini_find_value(section, ini_key_name(INI_SQL_DESC_REQUIRED)))) return text;
  const char* order = find_keyword(text, "ORDER", true);
  if (!order) return text;
  // Only a whole word counts: a column such as DESCRIPTION or ASCII_CODE keeps its name.
  for (char* p = text + (order - text); *p; ++p) {
    if (p[0] != ' ' || !word_char(p[1])) continue;
    char* word = p + 1;
    size_t n = 0;
    while (word_char(word[n])) ++n;
    size_t keep = 0;
    if (string_equal_nocase(std::string_view(word, n), "ASCENDING")) keep = 3;
    else if (string_equal_nocase(std::string_view(word, n), "DESCENDING")) keep = 4;
    if (keep) std::memset(word + keep, ' ', n - keep);
    p = word + n - 1;
  }
  return text;
}
