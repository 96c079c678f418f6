// The historian's settings and its option table.
#include "core/base/task_options.h"

#include <algorithm>
#include <climits>

#include "lib/options.h"
#include "lib/string_helpers.h"

namespace {

bool has_number(const char* value) { return value != nullptr && *value >= '0' && *value <= '9'; }

// The leading decimal number of a text, with an optional sign, saturating instead of overflowing.
long long leading_number(const char* text) {
  if (text == nullptr) return 0;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  long long n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    n = std::min<long long>(n * 10 + (*text - '0'), INT_MAX);
  }
  return negative ? -n : n;
}

int number_of(const char* value) { return static_cast<int>(leading_number(value)); }

// An idle limit: 0 switches the sweep off, anything else is clamped to the range.
int idle_limit(const char* value, int low, int high) {
  int n = number_of(value);
  return n == 0 ? 0 : std::clamp(n, low, high);
}

bool begins_with_any_case(const char* value, const char* prefix) {
  return value != nullptr && string_starts_nocase(value, prefix);
}

}  // namespace

hist_settings& hist_options() {
  static hist_settings settings;
  return settings;
}

uint32_t instance_prescan(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (word[0] != '-' || (word[1] != 'U' && word[1] != 'u')) continue;
    const char* value = word + 2;
    if (*value == '\0') {
      if (i + 1 >= argc || argv[i + 1][0] == '-') return 0;
      value = argv[i + 1];
    }
    return static_cast<uint32_t>(leading_number(value));
  }
  return 0;
}

void set_batch_mode(hist_settings& settings, const char* value) {
  if (value == nullptr) return;
  if (*value == '=') ++value;
  if (string_equal_nocase(value, "NONBATCH")) {
    settings.batch_mode = hist_batch_mode::nonbatch;
  } else if (string_equal_nocase(value, "BATCH")) {
    settings.batch_mode = hist_batch_mode::batch;
  }
}

options_outcome apply_options(hist_settings& settings, uint32_t instance,
                              void (*program_option)(char letter, const char* value)) {
  const char* value = nullptr;
  while (char letter = args_next_option(&value)) {
    switch (letter) {
      case 'D':
      case 'd':
        if (begins_with_any_case(value, "ate=")) settings.display_specs.push_back(letter + std::string(value));
        break;
      case 'T':
      case 't':
        if (begins_with_any_case(value, "ime=")) settings.display_specs.push_back(letter + std::string(value));
        break;
      case 'E':
      case 'e':
        settings.reply_status_trace = has_number(value) ? number_of(value) : -1;
        break;
      case 'I':
        if (has_number(value)) settings.session_idle_limit = idle_limit(value, 15, 4320);
        break;
      case 'i':
        if (has_number(value)) settings.statement_idle_limit = idle_limit(value, 15, 300);
        break;
      case 'L':
      case 'l':
        settings.log_level = has_number(value) ? number_of(value) : 1;
        settings.log_on = settings.log_level != 0;
        break;
      case 'M':
      case 'm':
        if (begins_with_any_case(value, "ode=")) set_batch_mode(settings, value + 3);
        break;
      case 'S':
      case 's':
        settings.request_status_messages = true;
        break;
      case 'U':
      case 'u':
        if (leading_number(value) != static_cast<long long>(instance)) {
          options_outcome bad;
          bad.ok = false;
          bad.bad_value_char = value != nullptr && *value != '\0' ? *value : '0';
          bad.bad_option = "-U";
          return bad;
        }
        break;
      case 'V':
      case 'v':
        settings.console_level = has_number(value) ? number_of(value) : 1;
        break;
      case 'X':
      case 'x':
        settings.message_id_trace = true;
        break;
      default:
        if (program_option != nullptr) program_option(letter, value);
        break;
    }
  }
  return {};
}
