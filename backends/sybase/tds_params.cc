// Parameter values into the server's forms: numbers as they are where the server type takes
// them, through dbconvert otherwise, and dates as the texts the server's datetime conversion reads.
#include "backends/sybase/tds_params.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "backends/sybase/tds_dates.h"
#include "backends/sybase/tds_report.h"
#include "lib/dt_display.h"
#include "lib/dt_record.h"

// Writes the row's value into v.conv in the server type and returns the bytes written, or -1 with
// the error set here or by DB-Library's handler; sv_rpc_params uses the count only for char and
// binary.
int sv_param_to_server(DBPROCESS* dbproc, svda_var& v, int32_t row) {
  const uint8_t* value = svda_value_at(v, row);
  const int32_t to = tds_server_type(v);
  const bool to_text = to == SYBCHAR || to == SYBBINARY;
  const int destlen = to_text ? 20 : -1;
  // Each date reaches dbconvert as text: a digits-only date is reshaped by tds_digits_date_text,
  // and any other text must first parse with dt_parse before sv_date_text writes it.
  if ((v.sql_class & 0xff) == SVDA_CLASS_DATE) {
    char text[40];
    const char* src = text;
    dt_record parsed{};
    const char* message = reinterpret_cast<const char*>(value);
    if (v.type == SVDA_MESSAGE && tds_is_digits_date(message, v.width)) {
      if (!tds_digits_date_text(message, text)) {
        sv_set_error(TDS_BAD_DATE, v.name);
        return -1;
      }
    } else if (v.type == SVDA_MESSAGE && dt_parse(message, &parsed, DT_COMBINED) != 0) {
      sv_set_error(TDS_BAD_DATE, v.name);
      return -1;
    } else {
      sv_date_text(value, v.type, text, sizeof text);
    }
    // A source length of -1 reads the text up to its terminator; a char or binary target is
    // bounded by the column's SQL length.
    return dbconvert(dbproc, SYBCHAR, reinterpret_cast<const BYTE*>(src), -1, to, v.conv, to_text ? v.sql_len : -1);
  }
  switch (v.type) {
    case SVDA_DIGITAL:
      if (to == SYBBIT) {
        // Any nonzero 16-bit value, in either byte, sends 1.
        v.conv[0] = value[0] != 0 || value[1] != 0 ? 1 : 0;
        return 1;
      }
      return dbconvert(dbproc, SYBINT2, value, -1, to, v.conv, destlen);
    case SVDA_ANALOG:
      // sv_rpc_params checks tds_fits_server_type before this call, so a tinyint value here is
      // within 0 to 255.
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
        // The whole width is copied; the length returned stops at the first NUL, so a text with no
        // NUL counts all width bytes.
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

// Only integer targets have ranges: a tinyint takes 0 to 255, and every other server type or any
// date passes.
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
    // For example, for smallint, 32767.9 passes and is cut to 32767, while 32768.0 fails; NaN and
    // infinities fail.
    case SVDA_FLOAT: {
      double x;
      std::memcpy(&x, value, sizeof x);
      // The conversion cuts the fraction off.
      return std::isfinite(x) && x > double(lo) - 1 && x < double(hi) + 1;
    }
    default: return true;
  }
}
