// The process-wide display formats and formatting and parsing of dt_record by them.
#include "lib/dt_display.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

enum class field { day, hour, minute, month, millisecond, second, year, year2 };

struct token {
  std::string_view name;
  field what;
  int positions;
};

// Alphabetical, as the search expects: the first token that the text begins with wins.
constexpr token kTokens[] = {
    {"dy", field::day, 2},          {"hr", field::hour, 2},   {"mi", field::minute, 2},
    {"mo", field::month, 2},        {"mse", field::millisecond, 3}, {"sc", field::second, 2},
    {"year", field::year, 4},       {"yr", field::year2, 2},
};

const token* match_token(std::string_view text) {
  for (const token& t : kTokens) {
    if (text.substr(0, t.name.size()) == t.name) return &t;
    if (t.name > text) break;
  }
  return nullptr;
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// One step of a format as formatting and parsing follow it: a token, a separator (printed as
// itself, standing for any one character in a text) or a run of letters that is no token (printed
// as nothing, standing for as many characters; checked formats have none).
struct format_step {
  char literal = 0;
  const token* what = nullptr;
  size_t unknown = 0;
};

// The steps of a format, found once when the format is set rather than at every use; "|" stands
// for nothing and has none.
std::vector<format_step> compile(std::string_view f) {
  std::vector<format_step> steps;
  size_t i = 0;
  while (i < f.size()) {
    if (!is_word_char(f[i])) {
      if (f[i] != '|') steps.push_back({f[i], nullptr, 0});
      ++i;
      continue;
    }
    const token* t = match_token(f.substr(i));
    if (!t) {
      const size_t from = i;
      while (i < f.size() && is_word_char(f[i])) ++i;
      steps.push_back({0, nullptr, i - from});
      continue;
    }
    steps.push_back({0, t});
    i += t->name.size();
  }
  return steps;
}

struct display_formats {
  std::string date = "year|mo|dy";
  std::string time = "hr|mi|sc|mse";
  std::string combined = "year|mo|dy|hr|mi|sc|mse";
  std::vector<format_step> date_steps = compile(date);
  std::vector<format_step> time_steps = compile(time);
  std::vector<format_step> combined_steps = compile(combined);
};

display_formats& formats() {
  static display_formats f;
  return f;
}

// Number of tokens when every run of letters and digits is made of tokens and every separator
// is followed by a letter, a digit or the end; -1 otherwise.
int count_tokens(std::string_view f) {
  int tokens = 0;
  size_t i = 0;
  while (i < f.size()) {
    if (!is_word_char(f[i])) {
      if (i + 1 < f.size() && !is_word_char(f[i + 1])) return -1;
      ++i;
      continue;
    }
    const token* t = match_token(f.substr(i));
    if (!t) return -1;
    ++tokens;
    i += t->name.size();
  }
  return tokens;
}

int field_value(const dt_record& r, field what) {
  switch (what) {
    case field::day: return r.day;
    case field::hour: return r.hour;
    case field::minute: return r.minute;
    case field::month: return r.month;
    case field::millisecond: return r.millisecond;
    case field::second: return r.second;
    case field::year: return r.year;
    case field::year2: return r.year % 100;
  }
  return 0;
}

void store_field(dt_record& r, field what, int v) {
  const auto u = static_cast<uint16_t>(v);
  switch (what) {
    case field::day: r.day = u; break;
    case field::hour: r.hour = u; break;
    case field::minute: r.minute = u; break;
    case field::month: r.month = u; break;
    case field::millisecond: r.millisecond = u; break;
    case field::second: r.second = u; break;
    case field::year: r.year = u; break;
    case field::year2: r.year = static_cast<uint16_t>(v < 80 ? 2000 + v : 1900 + v); break;
  }
}

const std::vector<format_step>& format_steps(int which) {
  const display_formats& f = formats();
  return which == DT_TIME ? f.time_steps : (which == DT_DATE ? f.date_steps : f.combined_steps);
}

}  // namespace

bool dt_valid(const dt_record& r, int which) {
  if (which == DT_COMBINED || which == DT_DATE) {
    if (r.month < 1 || r.month > 12 || r.day < 1 || r.day > days_in_month(r.year, r.month)) return false;
    if (r.year > 9999) return false;  // the year token has four positions
  }
  if (which == DT_COMBINED || which == DT_TIME) {
    if (r.hour > 23 || r.minute > 59 || r.second > 59 || r.millisecond > 999) return false;
  }
  return true;
}

const std::string& dt_display_format(int which) {
  const display_formats& f = formats();
  if (which == DT_TIME) return f.time;
  if (which == DT_DATE) return f.date;
  return f.combined;
}

void dt_reset_display_formats() { formats() = display_formats{}; }

int dt_set_display_spec(const char* text) {
  if (!text) return -1;
  const std::string_view option(text);
  if (option.size() <= 4) return -1;
  std::string word(option.substr(0, 4));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string format(option.size() > 5 ? option.substr(5) : std::string_view{});
  for (char& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (count_tokens(format) != 3) return -1;
  // A format longer than its stored limit would be cut inside a token: refuse it instead.
  display_formats& f = formats();
  if (word == "date") {
    if (format.size() > DT_DATE_FORMAT_MAX) return -1;
    f.date = format;
  } else if (word == "time") {
    if (format.size() > DT_TIME_FORMAT_MAX) return -1;
    f.time = format;
  } else {
    return -1;
  }
  f.combined = f.date + " " + f.time;
  f.date_steps = compile(f.date);
  f.time_steps = compile(f.time);
  f.combined_steps = compile(f.combined);
  return 0;
}

size_t dt_put_number(char* out, unsigned value, int width, char pad) {
  char reversed[10];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  size_t at = 0;
  for (int i = n; i < width; ++i) out[at++] = pad;
  while (n > 0) out[at++] = reversed[--n];
  return at;
}

namespace {

// The numbers that print in at most 0 to 4 positions.
constexpr unsigned kFits[] = {1, 10, 100, 1000, 10000};

}  // namespace

int dt_format(const dt_record& r, char* buffer, int which, size_t maximum) {
  if (!buffer) return -1;
  buffer[0] = '\0';
  if (!dt_valid(r, which)) return -1;
  size_t out = 0;
  for (const format_step& step : format_steps(which)) {
    if (out >= maximum) break;
    if (step.unknown) continue;
    if (!step.what) {
      buffer[out++] = step.literal;
      continue;
    }
    const token& t = *step.what;
    const size_t positions = static_cast<size_t>(t.positions);
    if (out + positions > maximum) break;
    const char pad = t.positions == 4 ? ' ' : '0';  // as %4d, %02d and %03d
    const auto value = static_cast<unsigned>(field_value(r, t.what));
    if (value < kFits[positions]) {
      dt_put_number(buffer + out, value, t.positions, pad);  // exactly `positions` characters
    } else {
      char field_text[16];  // a longer number is cut to its positions
      dt_put_number(field_text, value, t.positions, pad);
      std::memcpy(buffer + out, field_text, positions);
    }
    out += positions;
  }
  buffer[out] = '\0';
  return 0;
}

int dt_parse(const char* text, dt_record* record, int which) {
  if (!text || !record) return -1;
  *record = dt_record{};
  const std::string_view in(text);
  size_t p = 0;
  for (const format_step& step : format_steps(which)) {
    if (p >= in.size()) break;
    if (!step.what) {
      p += step.unknown ? step.unknown : 1;
      continue;
    }
    const token& t = *step.what;
    // A text may stop after any whole field, never inside one: "2026121609000" has one digit of
    // the seconds, which would read as 0.
    if (p + static_cast<size_t>(t.positions) > in.size()) return -1;
    // The token's positions, as printed: leading blanks (a short year), then digits.
    const size_t end = p + static_cast<size_t>(t.positions);
    size_t q = p;
    while (q < end && in[q] == ' ') ++q;
    if (q == end || !std::isdigit(static_cast<unsigned char>(in[q]))) return -1;
    int v = 0;
    while (q < end && std::isdigit(static_cast<unsigned char>(in[q]))) v = v * 10 + (in[q++] - '0');
    if (q != end) return -1;  // a blank or another character among the digits
    store_field(*record, t.what, v);
    p = end;
  }
  // Characters after the whole format belong to no field.
  if (p < in.size()) return -1;
  return dt_valid(*record, which) ? 0 : -1;
}
