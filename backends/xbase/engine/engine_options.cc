// The engine's settings from an alias's back-end options, and the library's start and stop.
#include "backends/xbase/engine/engine_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_settings.h"
#include "backends/xbase/engine/library_settings.h"
#include "lib/options.h"

namespace {
// The xBase library's settings and the count of sv_kit_init starts since its last shutdown.
struct library_state {
  XbaseSettings settings;
  int starts = 0;
};
library_state library;

// The value of an option word: the rest of the word, else the next word unless it is an option.
const char* option_value(const std::vector<std::string>& words, size_t i, size_t letter_end) {
  const std::string& w = words[i];
  if (w.size() > letter_end) return w.c_str() + letter_end;
  if (i + 1 < words.size() && !(words[i + 1][0] == '-' && words[i + 1].size() > 1 &&
                                !(words[i + 1][1] >= '0' && words[i + 1][1] <= '9')))
    return words[i + 1].c_str();
  return nullptr;
}
}  // namespace

XbaseSettings* engine_kit() { return &library.settings; }

namespace {

constexpr int FILES_MIN = 40;
constexpr int FILES_MAX = 200;

// The engine's settings that an option word sets.
enum class engine_setting { none, max_files, write_through, refuse_unclean, dbf_extension, parser_level };

struct engine_option {
  engine_setting setting = engine_setting::none;
  int number = 0;  // -F and -V: the value's number
};

// One option word as the engine reads it: -F/-f n, -M/-m and -C/-c without a value, -dbase, -V/-v n.
engine_option read_engine_option(char letter, const char* value) {
  switch (letter) {
    case 'F': case 'f':
      if (value) return {engine_setting::max_files, std::atoi(value)};
      break;
    case 'M': case 'm':
      if (!value) return {engine_setting::write_through};
      break;
    case 'C': case 'c':
      if (!value) return {engine_setting::refuse_unclean};
      break;
    case 'd':
      if (value && std::strcmp(value, "base") == 0) return {engine_setting::dbf_extension};
      break;
    case 'V': case 'v':
      if (value) return {engine_setting::parser_level, std::atoi(value)};
      break;
    default: break;
  }
  return {};
}

}  // namespace

void sv_set_max_files(int files) { engine_config().file_budget = std::clamp(files, FILES_MIN, FILES_MAX); }

void sv_set_write_through(int on) {
  engine_config().write_through = on != 0;
  library.settings.write_through = on != 0;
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

const char* sv_option(char letter, const char* value) {
  const engine_option option = read_engine_option(letter, value);
  switch (option.setting) {
    case engine_setting::max_files: sv_set_max_files(option.number); break;
    case engine_setting::write_through: sv_set_write_through(1); break;
    case engine_setting::refuse_unclean: engine_config().refuse_unclean_tables = true; break;
    case engine_setting::dbf_extension: sv_set_dbf_ext(1); break;
    case engine_setting::parser_level: engine_config().parser_message_level = option.number; break;
    case engine_setting::none: break;
  }
  return nullptr;
}

sv_option_reading sv_read_option(char letter, const char* value) {
  const engine_option option = read_engine_option(letter, value);
  sv_option_reading reading;
  reading.taken = option.setting != engine_setting::none;
  if (option.setting == engine_setting::max_files) {
    reading.taken_as = args_number_taken_as(value, std::clamp(option.number, FILES_MIN, FILES_MAX));
  } else if (option.setting == engine_setting::parser_level) {
    reading.taken_as = args_number_taken_as(value, option.number);
  }
  return reading;
}

void sv_kit_init(int direction) {
  if (direction < 0) {
    xbase_shutdown(&library.settings);
    library.starts = 0;
    return;
  }
  if (library.starts == 0) {
    library.settings = xb_library_settings(engine_config().write_through);
    xbase_set_report_printer(xb_print_kit_report);
  }
  ++library.starts;
}
