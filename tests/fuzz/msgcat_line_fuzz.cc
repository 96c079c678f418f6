// Fuzz target over the message catalogue's line parser: every line gives an entry or none, and an
// entry always has a key without blanks.
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/msgcat_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string line(input.substr(start, end - start));
    for (char& c : line)
      if (c == '\t') c = ' ';
    std::string key, text;
    if (msgcat_parse_line(line, &key, &text)) {
      if (key.empty() || key.find(' ') != std::string::npos || key.find('|') != std::string::npos) std::abort();
      if (text.size() > line.size()) std::abort();
    }
    start = end + 1;
  }
  return 0;
}
