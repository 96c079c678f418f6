// Translation of the engine's text tables through the message catalogue, and the formatting of
// a message text that takes one word.
#include "backends/xbase/engine/engine_texts.h"

#include <cstring>

#include "lib/msg_format.h"
#include "lib/msgcat.h"

namespace {

// The message catalogue gives back the key itself for a key it lacks.
bool catalogue_knows(const char* key) { return std::strcmp(msgcat_lookup(key), key) != 0; }

}  // namespace

void engine_text_table_ready(engine_text_table& table) {
  if (table.ready) return;
  table.ready = true;
  if (!catalogue_knows("E4OPEN")) msgcat_load("rudav45");
  const bool translate = !table.rows.empty() && catalogue_knows(table.rows[0].key);
  table.texts.clear();
  for (const engine_text_row& row : table.rows) {
    // A key the message catalogue lacks keeps its English text rather than showing the bare key.
    table.texts.emplace_back(translate && catalogue_knows(row.key) ? msgcat_lookup(row.key) : row.english);
  }
}

void engine_text_table_reset(engine_text_table& table) { table.ready = false; }

const engine_text_row* engine_text_find(engine_text_table& table, int32_t code) {
  engine_text_table_ready(table);
  for (const engine_text_row& row : table.rows)
    if (row.code == code) return &row;
  return nullptr;
}

const std::string& engine_text_of(engine_text_table& table, const engine_text_row& row) {
  engine_text_table_ready(table);
  return table.texts[static_cast<size_t>(&row - table.rows.data())];
}

std::string engine_format_word(std::string_view format, std::string_view word) {
  return msg_format(format, word);
}
