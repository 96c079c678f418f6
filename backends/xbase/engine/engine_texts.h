// Translation of the dBASE engine's built-in English texts through the message catalogue
// "rudav45": a table of {code, key, text} rows is translated once per process, as a whole or not
// at all, at its first use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A built-in row: constant data, whichever language the table is made ready in.
struct engine_text_row {
  int32_t code;
  const char* key;
  const char* english;       // the built-in text
  bool takes_word = false;   // the text holds one "%s" for a word
};

// A table's one piece of state: its rows and, once ready, the text in use of each.
struct engine_text_table {
  std::span<const engine_text_row> rows;
  std::vector<std::string> texts = {};  // by row, set when the table is made ready
  bool ready = false;
};

// At the first call: makes sure "rudav45" is loaded (it is loaded only when the message catalogue
// does not know "E4OPEN"); then, when it knows the first row's key, every row takes the
// message catalogue's text for its key, else every row keeps its English text, so that one table never
// mixes languages. Later calls do nothing.
void engine_text_table_ready(engine_text_table& table);
// Makes the next engine_text_table_ready translate again (for a message catalogue loaded later: tests).
void engine_text_table_reset(engine_text_table& table);
// The first row with the code, or nullptr.
const engine_text_row* engine_text_find(engine_text_table& table, int32_t code);
// The text in use of one of the table's rows: the catalogue's, or its English text.
const std::string& engine_text_of(engine_text_table& table, const engine_text_row& row);

// A row's text with word in place of its "%s", through the checked formatter: a message text
// whose conversions do not match one text comes out as it stands with the word after it.
std::string engine_format_word(std::string_view format, std::string_view word);
