// Parameter values into the server's forms: numbers as they are where the server type takes
// them, through dbconvert otherwise, and dates as the texts the server's datetime conversion reads.
#include "backends/sybase/tds_params.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "backends/sybase/tds_report.h"
#include "lib/dt_display.h"
#include "lib/dt_record.h"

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
  if (!ok) r = dt_record{};
  std::snprintf(text, size, "%4d%02d%02d %02d:%02d:%02d:%03d", r.year, r.month, r.day, r.hour, r.minute, r.second,
                r.millisecond);
}

namespace {

// A message date of exactly 14 digits YYYYMMDDhhmmss; false for another text (a longer one, with
// milliseconds, goes through the display format).
bool is_digits_date(const char* value, size_t width) {
  if (width < 15 || value[14] != '\0') return false;
  for (int i = 0; i < 14; ++i)
    if (value[i] < '0' || value[i] > '9') return false;
  return true;
}

uint16_t digits_at(const char* value, int from, int count) {
  unsigned n = 0;
  for (int i = from; i < from + count; ++i) n = n * 10 + static_cast<unsigned>(value[i] - '0');
  return static_cast<uint16_t>(n);
}

// The 14 digits as "YYYYMMDD HH:MM:SS", or false when they name no date and time (February 30,
// hour 24, minute 60): the server's conversion would carry such a field over into the next and
// store another time.
bool digits_date_text(const char* value, char* text) {
  dt_record r{};
  r.year = digits_at(value, 0, 4);
  r.month = digits_at(value, 4, 2);
  r.day = digits_at(value, 6, 2);
  r.hour = digits_at(value, 8, 2);
  r.minute = digits_at(value, 10, 2);
  r.second = digits_at(value, 12, 2);
  if (!dt_valid(r, DT_COMBINED)) return false;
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

}  // namespace

int sv_param_to_server(DBPROCESS* dbproc, svda_var& v, int32_t row) {
  const uint8_t* value = svda_value_at(v, row);
  const int32_t to = tds_server_type(v);
  const bool to_text = to == SYBCHAR || to == SYBBINARY;
  const int destlen = to_text ? 20 : -1;
  if ((v.sql_class & 0xff) == SVDA_CLASS_DATE) {
    char text[40];
    const char* src = text;
    dt_record parsed{};
    const char* message = reinterpret_cast<const char*>(value);
    if (v.type == SVDA_MESSAGE && is_digits_date(message, v.width)) {
      if (!digits_date_text(message, text)) {
        sv_set_error(TDS_BAD_DATE, v.name);
        return -1;
      }
    } else if (v.type == SVDA_MESSAGE && dt_parse(message, &parsed, DT_COMBINED) != 0) {
      sv_set_error(TDS_BAD_DATE, v.name);
      return -1;
    } else {
      sv_date_text(value, v.type, text, sizeof text);
    }
    return dbconvert(dbproc, SYBCHAR, reinterpret_cast<const BYTE*>(src), -1, to, v.conv, to_text ? v.sql_len : -1);
  }
  switch (v.type) {
    case SVDA_DIGITAL:
      if (to == SYBBIT) {
        v.conv[0] = value[0] != 0 || value[1] != 0 ? 1 : 0;
        return 1;
      }
      return dbconvert(dbproc, SYBINT2, value, -1, to, v.conv, destlen);
    case SVDA_ANALOG:
      if (to == SYBINT1) {
        v.conv[0] = value[0];
        return 1;
      }
      if (to == SYBINT2) {
        std::memcpy(v.conv, value, 2);
        return 2;
      }
      return dbconvert(dbproc, SYBINT2, value, -1, to, v.conv, destlen);
    case SVDA_FLOAT:
      if (to == SYBFLT8) {
        std::memcpy(v.conv, value, 8);
        return 8;
      }
      return dbconvert(dbproc, SYBFLT8, value, -1, to, v.conv, destlen);
    case SVDA_MESSAGE:
      if (to_text) {
        std::memcpy(v.conv, value, v.width);
        return static_cast<int>(strnlen(reinterpret_cast<const char*>(v.conv), v.width));
      }
      return dbconvert(dbproc, SYBCHAR, value, -1, to, v.conv, -1);
    case SVDA_LONG_ANALOG:
      if (to == SYBINT4) {
        std::memcpy(v.conv, value, 4);
        return 4;
      }
      return dbconvert(dbproc, SYBINT4, value, -1, to, v.conv, destlen);
    default: return -1;
  }
}

bool tds_fits_server_type(svda_var& v, int32_t row) {
  int64_t lo = 0, hi = 0;
  switch (tds_server_type(v)) {
    case SYBINT1: lo = 0, hi = UINT8_MAX; break;
    case SYBINT2: lo = INT16_MIN, hi = INT16_MAX; break;
    case SYBINT4: lo = INT32_MIN, hi = INT32_MAX; break;
    default: return true;
  }
  if ((v.sql_class & 0xff) == SVDA_CLASS_DATE) return true;
  const uint8_t* value = svda_value_at(v, row);
  switch (v.type) {
    case SVDA_DIGITAL:
    case SVDA_ANALOG: {
      int16_t x;
      std::memcpy(&x, value, sizeof x);
      return x >= lo && x <= hi;
    }
    case SVDA_LONG_ANALOG: {
      int32_t x;
      std::memcpy(&x, value, sizeof x);
      return x >= lo && x <= hi;
    }
    case SVDA_FLOAT: {
      double x;
      std::memcpy(&x, value, sizeof x);
      // The conversion cuts the fraction off.
      return std::isfinite(x) && x > double(lo) - 1 && x < double(hi) + 1;
    }
    default: return true;
  }
}
