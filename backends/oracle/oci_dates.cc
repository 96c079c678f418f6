/*
 * Converts between the historian's date values and Oracle's 7-byte DATE through a dt_record:
 * sv_to_oracle_date reads the value by its SVDA type and writes the offset bytes, and
 * sv_from_oracle_date decodes the bytes and writes text or seconds.
 */
#include "backends/oracle/oci_dates.h"

#include <cstring>

#include "core/backend/svda.h"
#include "lib/dt_display.h"
#include "lib/dt_record.h"

bool sv_to_oracle_date(const uint8_t* value, uint16_t type, uint8_t* out) {
  dt_record r{};
  int rc = -1;
  switch (type) {
    case SVDA_DIGITAL:
    case SVDA_ANALOG: {
      // memcpy reads the value whatever its alignment in the buffer.
      int16_t n;
      std::memcpy(&n, value, sizeof n);
      rc = dt_from_seconds(n, r);
      break;
    }
    case SVDA_LONG_ANALOG: {
      int32_t n;
      std::memcpy(&n, value, sizeof n);
      rc = dt_from_seconds(n, r);
      break;
    }
    case SVDA_FLOAT: {
      double d;
      std::memcpy(&d, value, sizeof d);
      // A negative or too large float is refused here, before the cast.
      rc = d >= 0 && d < 9.2e18 ? dt_from_seconds(static_cast<dt_seconds>(d), r) : -1;
      break;
    }
    case SVDA_MESSAGE:
      rc = dt_parse(reinterpret_cast<const char*>(value), &r, DT_COMBINED);
      break;
    // Any other type keeps rc at -1 and converts to nothing.
    default:
      break;
  }
  if (rc != 0) return false;
  // Each byte is offset: 2024-03-05 00:00:00 gives 120, 124, 3, 5, 1, 1, 1.
  out[0] = static_cast<uint8_t>(r.year / 100 + 100);
  out[1] = static_cast<uint8_t>(r.year % 100 + 100);
  out[2] = static_cast<uint8_t>(r.month);
  out[3] = static_cast<uint8_t>(r.day);
  out[4] = static_cast<uint8_t>(r.hour + 1);
  out[5] = static_cast<uint8_t>(r.minute + 1);
  out[6] = static_cast<uint8_t>(r.second + 1);
  return true;
}

void sv_from_oracle_date(const uint8_t* date, uint16_t type, uint8_t* out, uint16_t width) {
  dt_record r{};
  r.year = static_cast<uint16_t>((date[0] - 100) * 100 + (date[1] - 100));
  r.month = date[2];
  r.day = date[3];
  r.hour = static_cast<uint16_t>(date[4] - 1);
  r.minute = static_cast<uint16_t>(date[5] - 1);
  r.second = static_cast<uint16_t>(date[6] - 1);
  if (type == SVDA_MESSAGE) {
    // A width of 0 leaves out untouched; otherwise the text is cut to width - 1 characters and
    // ended with a NUL.
    if (width == 0) return;
    char text[64] = {};
    dt_format(r, text, DT_COMBINED, sizeof text - 1);
    const size_t n = std::min<size_t>(std::strlen(text), width - 1u);
    std::memcpy(out, text, n);
    out[n] = '\0';
    return;
  }
  dt_seconds s = 0;
  if (dt_to_seconds(r, s) != 0) s = 0;
  if (type == SVDA_DIGITAL || type == SVDA_ANALOG) {
    const auto n = static_cast<int16_t>(s);
    std::memcpy(out, &n, sizeof n);
  } else if (type == SVDA_FLOAT) {
    const auto d = static_cast<double>(s);
    std::memcpy(out, &d, sizeof d);
  } else if (type == SVDA_LONG_ANALOG) {
    const auto n = static_cast<int32_t>(s);
    std::memcpy(out, &n, sizeof n);
  }
}
