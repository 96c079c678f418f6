// Translation of the engine's text tables through the message catalogue, and the formatting of
// a catalogue text that takes one word.
#include "backends/xbase/engine_catalogue.h"

void engine_translate_table(engine_text_row*, int, const char*) {
  // Until the message catalogue is linked in, the built-in English texts stand.
}

std::string engine_format_word(std::string_view format, std::string_view word) {
  std::string out;
  bool word_used = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      const char next = format[i + 1];
      if (next == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (next == 's' && !word_used) {
        out += word;
        word_used = true;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}
