// Translation of the dBASE engine's built-in English texts through the message catalogue
// "rudav45": a table of {code, key, text} rows is translated once per process, as a whole or not
// at all, at its first use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct engine_text_row {
  int32_t code;
  const char* key;
  const char* english;       // the built-in text
  bool takes_word = false;   // the text holds one "%s" for a word
  std::string text = {};     // the text in use, set when the table is made ready
};

struct engine_text_table {
  engine_text_row* rows;
  int count;
  bool ready = false;
};

// At the first call: makes sure "rudav45" is loaded (it is loaded only when the message catalogue
// does not know "E4OPEN"); then, when it knows the first row's key, every row takes the
// message catalogue's text for its key, else every row keeps its English text, so that one table never
// mixes languages. Later calls do nothing.
void engine_text_table_ready(engine_text_table& table);
// Makes the next engine_text_table_ready translate again (for a message catalogue loaded later: tests).
void engine_text_table_reset(engine_text_table& table);
// The text of the first row with the code, or nullptr.
const engine_text_row* engine_text_find(engine_text_table& table, int32_t code);

// A row's text with word in place of its "%s", through the checked formatter: a message text
// whose conversions do not match one text comes out as it stands with the word after it.
std::string engine_format_word(std::string_view format, std::string_view word);
