// Preparing texts and descriptors of describe requests: the ORDER directions some databases refuse
// to describe, the ini truth test, and the class words SQL client tasks expect.
#include "core/handlers/describe_attributes.h"

#include <cctype>
#include <cstring>

#include "core/aliases/ini_settings.h"
#include "core/backend/svda.h"
#include "lib/sql_text.h"
#include "lib/string_helpers.h"

namespace {

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool begins_select(const char* text) {
  while (*text == ' ') ++text;
  return string_starts_nocase(text, "SELECT ");
}

}  // namespace

int ini_is_true(const char* value) {
  if (!value) return 0;
  const size_t n = std::strlen(value);
  if (n > 1) return string_equal_nocase(std::string_view(value, n), "TRUE") ? 1 : 0;
  return n == 1 && (value[0] == '1' || value[0] == 'T' || value[0] == 't') ? 1 : 0;
}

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

void adjust_describe_attributes(SVDA* descriptor) {
  if (!descriptor) return;
  for (int32_t i = 0; i < descriptor->count; ++i) {
    svda_var& v = descriptor->var[i];
    v.nullable = v.nullable ? 1 : 0;
    v.direction = static_cast<int16_t>(v.direction + 16 * v.nullable);
    v.sql_class = static_cast<int16_t>(v.sql_class + 256 * v.direction);
  }
}
