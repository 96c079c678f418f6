// The engine's settings from an alias's back-end options, and the library's start and stop.
#include "backends/xbase/engine_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backends/xbase/engine_database.h"
#include "backends/xbase/engine_errors.h"
#include "backends/xbase/engine_settings.h"
#include "backends/xbase/library_settings.h"

namespace {
// The library settings handed to the xBase library; rebuilt only at a start after the count is 0,
// and otherwise kept in step with -M by sv_set_write_through.
XbaseSettings kit;
// Starts counted since the last stop. Only the call that finds it at 0 builds the settings and
// sets the report printer.
int kit_starts = 0;

// The value of an option word: the rest of the word, else the next word unless it is an option.
const char* option_value(const std::vector<std::string>& words, size_t i, size_t letter_end) {
  const std::string& w = words[i];
  // The value glued to the letter comes first, so "-F60" gives "60". Otherwise the next word is
  // used unless it looks like an option: "-M" is not taken as a value, but "-5" or a lone "-" is.
  if (w.size() > letter_end) return w.c_str() + letter_end;
  if (i + 1 < words.size() && !(words[i + 1][0] == '-' && words[i + 1].size() > 1 &&
                                !(words[i + 1][1] >= '0' && words[i + 1][1] <= '9')))
    return words[i + 1].c_str();
  return nullptr;
}
}  // namespace

XbaseSettings* engine_kit() { return &kit; }

// An out-of-range budget is pulled into 40..200: 10 becomes 40 and 500 becomes 200. A non-number
// reads as 0 through atoi and so becomes 40.
void sv_set_max_files(int files) { engine_config().file_budget = std::clamp(files, 40, 200); }

void sv_set_write_through(int on) {
  engine_config().write_through = on != 0;
  kit.write_through = on != 0;
}

void sv_set_dbf_ext(int on) { engine_config().dbf_extension = on != 0; }

void engine_apply_options(const char* text) {
  if (!text) return;
  std::vector<std::string> words;
  for (const char* p = text; *p;) {
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    if (p > start) words.emplace_back(start, p);
  }
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() < 2 || w[0] != '-') continue;
    sv_option(w[1], option_value(words, i, 2));
  }
}

// -M and -C act only when they have no value, so in "-M 1" the "1" is read as the value and
// nothing changes. 'd' is matched only in lower case, and only with the value "base", whether
// written "-dbase" or "-d base". Every letter returns null.
const char* sv_option(char letter, const char* value) {
  switch (letter) {
    case 'F': case 'f':
      if (value) sv_set_max_files(std::atoi(value));
      break;
    case 'M': case 'm':
      if (!value) sv_set_write_through(1);
      break;
    case 'C': case 'c':
      if (!value) engine_config().refuse_unclean_tables = true;
      break;
    case 'd':
      if (value && std::strcmp(value, "base") == 0) sv_set_dbf_ext(1);
      break;
    case 'V': case 'v':
      if (value) engine_config().parser_message_level = std::atoi(value);
      break;
    default: break;
  }
  return nullptr;
}

void sv_kit_init(int direction) {
  // Any negative direction stops the library and resets the count. Any other value, 0 included,
  // counts as one more start.
  if (direction < 0) {
    xbase_shutdown(&kit);
    kit_starts = 0;
    return;
  }
  if (kit_starts == 0) {
    kit = xb_library_settings(engine_config().write_through);
    xbase_set_report_printer(xb_print_kit_report);
  }
  ++kit_starts;
}
