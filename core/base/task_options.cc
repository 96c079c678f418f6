// The historian's settings and its option table.
#include "core/base/task_options.h"

#include <algorithm>
#include <climits>

#include "lib/options.h"
#include "lib/string_helpers.h"

namespace {

// Only a leading digit counts, so "-5" is no number here even though leading_number would read its
// sign; -E-5 thus sets -1.
bool has_number(const char* value) { return value != nullptr && *value >= '0' && *value <= '9'; }

// The leading decimal number of a text, with an optional sign, saturating instead of overflowing.
long long leading_number(const char* text) {
  if (text == nullptr) return 0;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  long long n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Clamping at each step stops overflow: "99999999999" gives 2147483647, and a minus sign gives
    // -2147483647.
    n = std::min<long long>(n * 10 + (*text - '0'), INT_MAX);
  }
  return negative ? -n : n;
}

// The magnitude is at most INT_MAX, so the narrowing keeps the value.
int number_of(const char* value) { return static_cast<int>(leading_number(value)); }

// An idle limit: 0 switches the sweep off, anything else is clamped to the range.
int idle_limit(const char* value, int low, int high) {
  // -I5 gives 15, -I0 gives 0, -I9999 gives 4320.
  int n = number_of(value);
  return n == 0 ? 0 : std::clamp(n, low, high);
}

}  // namespace

hist_settings& hist_options() {
  static hist_settings settings;
  return settings;
}

// Scans argv before the option pass; the first -U or -u word decides, its value attached ("-U3")
// or in the next word unless that starts with '-'; no value gives 0.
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

// An optional leading '=' is skipped and the match ignores case; any other text leaves batch_mode
// unchanged.
bool set_batch_mode(hist_settings& settings, const char* value) {
  if (value == nullptr) return false;
  if (*value == '=') ++value;
  if (string_equal_nocase(value, "NONBATCH")) {
    settings.batch_mode = hist_batch_mode::nonbatch;
  } else if (string_equal_nocase(value, "BATCH")) {
    settings.batch_mode = hist_batch_mode::batch;
  } else {
    return false;
  }
  return true;
}

namespace {

// What the option table made of one word: not taken, taken as written, or taken as taken_as.
struct table_reading {
  bool taken = false;
  std::string taken_as;
};

table_reading taken() { return {true, {}}; }
table_reading taken_number(const char* value, long long number) { return {true, args_number_taken_as(value, number)}; }
// A letter that takes no value, given one: the value is dropped.
table_reading taken_flag(char letter, const char* value) {
  // "-K5" is noted as taken as "-K".
  return {true, value != nullptr ? std::string("-") + letter : std::string()};
}

// Applies one option word of the table (all but -U) to the settings.
table_reading apply_table_option(hist_settings& settings, char letter, const char* value) {
  switch (letter) {
    case 'D':
    case 'd':
      // The letter is put back in front of the value, so "-Date=..." is stored as "Date=...", in
      // command-line order.
      if (!text_starts_nocase(value, "ate=")) return {};
      settings.display_specs.push_back(letter + std::string(value));
      return taken();
    case 'T':
    case 't':
      if (!text_starts_nocase(value, "ime=")) return {};
      settings.display_specs.push_back(letter + std::string(value));
      return taken();
    case 'E':
    case 'e':
      settings.reply_status_trace = has_number(value) ? number_of(value) : -1;
      return value == nullptr ? taken() : taken_number(value, settings.reply_status_trace);
    case 'I':
      // Without a digit the word is not taken and the limit stays as it was.
      if (!has_number(value)) return {};
      settings.session_idle_limit = idle_limit(value, 15, 4320);
      return taken_number(value, settings.session_idle_limit);
    case 'i':
      if (!has_number(value)) return {};
      settings.statement_idle_limit = idle_limit(value, 15, 300);
      return taken_number(value, settings.statement_idle_limit);
    case 'K':
    case 'k':
      settings.keep_dumpable = true;
      return taken_flag(letter, value);
    case 'L':
    case 'l':
      settings.log_level = has_number(value) ? number_of(value) : 1;
      settings.log_on = settings.log_level != 0;
      return value == nullptr ? taken() : taken_number(value, settings.log_level);
    case 'M':
    case 'm':
      if (!text_starts_nocase(value, "ode=")) return {};
      // value + 3 points at the '=' of "ode=", which set_batch_mode skips: "-Mode=batch" selects
      // batch.
      return set_batch_mode(settings, value + 3) ? taken() : table_reading{};
    case 'S':
    case 's':
      settings.request_status_messages = true;
      return taken_flag(letter, value);
    case 'V':
    case 'v':
      settings.console_level = has_number(value) ? number_of(value) : 1;
      return value == nullptr ? taken() : taken_number(value, settings.console_level);
    case 'X':
    case 'x':
      settings.message_id_trace = true;
      return taken_flag(letter, value);
    default:
      return {};
  }
}

}  // namespace

options_outcome apply_options(hist_settings& settings, uint32_t instance,
                              void (*program_option)(char letter, const char* value),
                              backend_option_reader read_backend) {
  options_outcome outcome;
  const char* value = nullptr;
  while (char letter = args_next_option(&value)) {
    if (letter == 'U' || letter == 'u') {
      // The instance from instance_prescan must match every -U word; the first mismatch stops the
      // pass with ok false.
      if (leading_number(value) != static_cast<long long>(instance)) {
        outcome.ok = false;
        outcome.bad_value_char = value != nullptr && *value != '\0' ? *value : '0';
        outcome.bad_option = "-U";
        return outcome;
      }
      continue;
    }
    table_reading reading = apply_table_option(settings, letter, value);
    // The program hook sees only words the table did not take, whether or not the back-end then
    // takes them.
    if (!reading.taken && program_option != nullptr) program_option(letter, value);
    // A word the table did not take as written may still be the back-end's (-V n is both's).
    if ((!reading.taken || !reading.taken_as.empty()) && read_backend != nullptr) {
      sv_option_reading backend = read_backend(letter, value);
      // The back-end's reading wins when the table did not take the word, or when the back-end
      // took it as written; otherwise the table's note stays.
      if (backend.taken && (!reading.taken || backend.taken_as.empty())) reading = {true, backend.taken_as};
    }
    std::string word = args_last_option_text();
    while (!word.empty() && word.back() == ' ') word.pop_back();
    // A word taken as written gets no note.
    if (!reading.taken) {
      outcome.notes.push_back(word + " ignored");
    } else if (!reading.taken_as.empty()) {
      outcome.notes.push_back(word + " taken as " + reading.taken_as);
    }
  }
  return outcome;
}
