// Dates between the historian's forms and the server's: the date texts a call's parameters are
// converted from (seconds since 1980, the display format, the 14-digit message form) and a
// fetched DBDATETIME cracked into the entry's form.
#include "backends/sybase/tds_dates.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lib/dt_display.h"
#include "lib/dt_record.h"

// Number types are read as seconds since 1980 at their own widths of 2, 4 or 8 bytes. Message text
// is parsed in the display format. Any other type converts 0 seconds.
void sv_date_text(const uint8_t* value, uint16_t type, char* text, size_t size) {
  dt_record r{};
  bool ok = false;
  if (type == SVDA_MESSAGE) {
    ok = dt_parse(reinterpret_cast<const char*>(value), &r, DT_COMBINED) == 0;
  } else {
    dt_seconds seconds = 0;
    if (type == SVDA_DIGITAL || type == SVDA_ANALOG) {
      int16_t x;
      std::memcpy(&x, value, sizeof x);
      seconds = x;
    } else if (type == SVDA_LONG_ANALOG) {
      int32_t x;
      std::memcpy(&x, value, sizeof x);
      seconds = x;
    } else if (type == SVDA_FLOAT) {
      double x;
      std::memcpy(&x, value, sizeof x);
      seconds = static_cast<dt_seconds>(x);
    }
    ok = dt_from_seconds(seconds, r) == 0;
  }
  // A value that does not convert is written with every field zero.
  if (!ok) r = dt_record{};
  std::snprintf(text, size, "%4d%02d%02d %02d:%02d:%02d:%03d", r.year, r.month, r.day, r.hour, r.minute, r.second,
                r.millisecond);
}

// A NUL must follow the 14th character, with room for it (width 15 or more). Text that goes on
// with milliseconds is therefore rejected here.
bool tds_is_digits_date(const char* value, size_t width) {
  if (width < 15 || value[14] != '\0') return false;
  for (int i = 0; i < 14; ++i)
    if (value[i] < '0' || value[i] > '9') return false;
  return true;
}

namespace {

// Reads count characters starting at from as a decimal number; "09" gives 9.
uint16_t digits_at(const char* value, int from, int count) {
  unsigned n = 0;
  for (int i = from; i < from + count; ++i) n = n * 10 + static_cast<unsigned>(value[i] - '0');
  return static_cast<uint16_t>(n);
}

}  // namespace

bool tds_digits_date_text(const char* value, char* text) {
  dt_record r{};
  r.year = digits_at(value, 0, 4);
  r.month = digits_at(value, 4, 2);
  r.day = digits_at(value, 6, 2);
  r.hour = digits_at(value, 8, 2);
  r.minute = digits_at(value, 10, 2);
  r.second = digits_at(value, 12, 2);
  // The fields are checked before anything is written, so text is untouched when false is
  // returned.
  if (!dt_valid(r, DT_COMBINED)) return false;
  // The date digits are copied and the time pairs are separated, so YYYYMMDDhhmmss becomes
  // "YYYYMMDD hh:mm:ss": 17 characters and a NUL.
  std::memcpy(text, value, 8);
  text[8] = ' ';
  std::memcpy(text + 9, value + 8, 2);
  text[11] = ':';
  std::memcpy(text + 12, value + 10, 2);
  text[14] = ':';
  std::memcpy(text + 15, value + 12, 2);
  text[17] = '\0';
  return true;
}

int sv_date_from_server(DBPROCESS* dbproc, const uint8_t* bound, uint8_t* to, const svda_var& v) {
  DBDATEREC rec{};
  DBDATETIME value;
  std::memcpy(&value, bound, sizeof value);
  if (dbdatecrack(dbproc, &rec, &value) == FAIL) return -1;
  dt_record r{};
  r.year = static_cast<uint16_t>(rec.dateyear);
  // dbdatecrack counts months from 0, hence + 1.
  r.month = static_cast<uint16_t>(rec.datemonth + 1);
  r.day = static_cast<uint16_t>(rec.datedmonth);
  r.hour = static_cast<uint16_t>(rec.datehour);
  r.minute = static_cast<uint16_t>(rec.dateminute);
  r.second = static_cast<uint16_t>(rec.datesecond);
  r.millisecond = static_cast<uint16_t>(rec.datemsecond);
  if (v.type == SVDA_MESSAGE) {
    // Text takes at most width - 1 characters, which leaves room for the terminator. A width of 0
    // passes 0.
    dt_format(r, reinterpret_cast<char*>(to), DT_COMBINED, v.width > 0 ? v.width - 1u : 0u);
    return 0;
  }
  dt_seconds seconds = 0;
  // A date with no seconds form returns 1 before anything is written, so the row is left as it
  // was.
  if (dt_to_seconds(r, seconds) != 0) return 1;
  // Two-byte entries are written as 16-bit values. Any type that is neither text nor float, long
  // analog included, is written as 32 bits.
  if (v.type == SVDA_DIGITAL || v.type == SVDA_ANALOG) {
    const auto x = static_cast<int16_t>(seconds);
    std::memcpy(to, &x, sizeof x);
  } else if (v.type == SVDA_FLOAT) {
    const auto x = static_cast<double>(seconds);
    std::memcpy(to, &x, sizeof x);
  } else {
    const auto x = static_cast<int32_t>(seconds);
    std::memcpy(to, &x, sizeof x);
  }
  return 0;
}
