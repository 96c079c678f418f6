// Translation of the dBASE engine's built-in English texts through the message catalogue
// "rudav45": one table of {code, key, text} rows is translated once, as a whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct engine_text_row {
  int32_t code;
  const char* key;
  std::string text;  // the built-in English text until the table is translated
  bool takes_word = false;  // the text holds one "%s" for a word
};

// Makes sure "rudav45" is loaded (it is loaded only when the catalogue does not know "E4OPEN"),
// then, when the catalogue knows first_key, replaces the text of every row by the catalogue's.
// Otherwise every built-in text stays: a half-translated table would mix languages.
void engine_translate_table(engine_text_row* rows, int count, const char* first_key);

// A row's text with word in place of its "%s" ("%%" gives "%"). Any other conversion, and a second
// "%s", are copied as they stand: a catalogue text is never trusted to match arguments.
std::string engine_format_word(std::string_view format, std::string_view word);
