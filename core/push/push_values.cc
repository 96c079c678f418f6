// Typed comparison and conversion of column values for the row push.
#include "core/push/push_values.h"

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// A column value as read from its buffer.
struct value {
  // The kind says which of i, f or s holds the value; NONE comes from a missing buffer, a negative
  // row, a width too small for the type or an unknown type.
  enum { INT, REAL, TEXT, NONE } kind = NONE;
  int64_t i = 0;
  double f = 0;
  std::string_view s;
  bool wide = false;  // a 32-bit integer (prints as a long)
};

// A column without a data buffer or a negative row gives nullptr, which read turns into NONE.
const uint8_t* cell(const svda_var& v, int32_t row) {
  if (!v.data || row < 0) return nullptr;
  return svda_value_at(v, row);
}

// memcpy reads the value without any alignment rule, since column buffers hold unaligned values.
template <class T>
T load(const uint8_t* p) {
  T x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

value number(int64_t i, bool wide) {
  value out;
  out.kind = value::INT;
  out.i = i;
  out.wide = wide;
  return out;
}

value real(double f) {
  value out;
  out.kind = value::REAL;
  out.f = f;
  return out;
}

// A value too narrow for its type reads as none.
value read(const svda_var& v, int32_t row) {
  const uint8_t* p = cell(v, row);
  if (!p) return {};
  switch (v.type) {
    case SVDA_DIGITAL:
    case SVDA_ANALOG:
      return v.width >= 2 ? number(load<int16_t>(p), false) : value{};
    case SVDA_LONG_ANALOG:
      return v.width >= 4 ? number(load<int32_t>(p), true) : value{};
    case SVDA_FLOAT:
      // A float column of width 8 or more is read as a double and one of width 4 to 7 as a float.
      if (v.width >= 8) return real(load<double>(p));
      return v.width >= 4 ? real(load<float>(p)) : value{};
    case SVDA_MESSAGE: {
      value out;
      out.kind = value::TEXT;
      const auto* text = reinterpret_cast<const char*>(p);
      // strnlen stops at the column's width, so a text that fills its column without a NUL still
      // ends there.
      out.s = std::string_view(text, strnlen(text, v.width));
      return out;
    }
    default:
      return {};
  }
}

// The copy gives strtod a NUL-terminated text; a text with no leading number, such as "abc", reads
// as 0.
double text_to_double(std::string_view s) {
  const std::string copy(s);
  return std::strtod(copy.c_str(), nullptr);
}

int64_t text_to_int(std::string_view s) {
  const std::string copy(s);
  return std::strtoll(copy.c_str(), nullptr, 10);
}

// Toward zero, held within the 64-bit range (NaN gives 0).
int64_t truncate(double f) {
  // 9223372036854775807.0 rounds to 2^63 as a double, so every value that passes both bounds fits
  // the cast: 1e19 gives INT64_MAX and -3.7 gives -3.
  if (std::isnan(f)) return 0;
  if (f >= 9223372036854775807.0) return INT64_MAX;
  if (f <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(f);
}

std::string print(const value& v) {
  char buf[512];
  // Reals print with six decimals: 2.5 prints as "2.500000".
  if (v.kind == value::REAL) std::snprintf(buf, sizeof buf, "%f", v.f);
  else if (v.wide) std::snprintf(buf, sizeof buf, "%" PRId32, static_cast<int32_t>(v.i));
  else std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v.i));
  return buf;
}

// "AB  " and "AB" compare equal after this.
std::string_view cut_trailing_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

double as_double(const value& v) { return v.kind == value::REAL ? v.f : static_cast<double>(v.i); }

}  // namespace

int value_differs(const svda_var& a, int32_t ra, const svda_var& b, int32_t rb) {
  const value x = read(a, ra);
  const value y = read(b, rb);
  // Two NONE values also differ.
  if (x.kind == value::NONE || y.kind == value::NONE) return 1;
  if (x.kind == value::TEXT) {
    if (y.kind == value::TEXT) return cut_trailing_blanks(x.s) == cut_trailing_blanks(y.s) ? 0 : 1;
    // The text keeps its blanks here: "5" equals analog 5, but "5 " does not, and "5.0" never
    // equals a real 5, which prints as "5.000000".
    return x.s == print(y) ? 0 : 1;
  }
  // The text is parsed with strtod, so "5abc" equals the number 5.
  if (y.kind == value::TEXT) return as_double(x) == text_to_double(y.s) ? 0 : 1;
  if (x.kind == value::INT && y.kind == value::INT) return x.i == y.i ? 0 : 1;
  return as_double(x) == as_double(y) ? 0 : 1;
}

void convert_value(svda_var& result, const svda_var& param, int32_t row) {
  uint8_t* out = result.data;
  const value in = read(param, row);
  // A missing result buffer or an unreadable parameter leaves the result buffer as it was.
  if (!out || in.kind == value::NONE) return;
  switch (result.type) {
    case SVDA_DIGITAL:
    case SVDA_ANALOG:
    case SVDA_LONG_ANALOG: {
      int64_t i = in.kind == value::INT ? in.i : in.kind == value::REAL ? truncate(in.f) : text_to_int(in.s);
      // Only the low bits are kept: 70000 into a 16-bit column stores 4464. A column narrower than
      // its type receives nothing.
      if (result.type == SVDA_LONG_ANALOG && result.width >= 4) {
        const auto low = static_cast<int32_t>(static_cast<uint32_t>(i & 0xFFFFFFFF));
        std::memcpy(out, &low, 4);
      } else if (result.type != SVDA_LONG_ANALOG && result.width >= 2) {
        const auto low = static_cast<int16_t>(static_cast<uint16_t>(i & 0xFFFF));
        std::memcpy(out, &low, 2);
      }
      break;
    }
    case SVDA_FLOAT: {
      const double f = in.kind == value::TEXT ? text_to_double(in.s) : as_double(in);
      if (result.width >= 8) {
        std::memcpy(out, &f, 8);
      } else if (result.width >= 4) {
        // Doubles are clamped to the float range, so 1e40 stores FLT_MAX; NaN skips the clamp.
        const auto narrow = std::isnan(f) ? static_cast<float>(f) : static_cast<float>(std::clamp<double>(f, -FLT_MAX, FLT_MAX));
        std::memcpy(out, &narrow, 4);
      }
      break;
    }
    case SVDA_MESSAGE: {
      if (result.width == 0) break;
      const std::string printed = in.kind == value::TEXT ? std::string(in.s) : print(in);
      // memset zeroes the whole column first, so a cut text stays NUL-terminated: width 4 and
      // "12345" store "123".
      const size_t n = std::min<size_t>(printed.size(), result.width - 1u);
      std::memset(out, 0, result.width);
      std::memcpy(out, printed.data(), n);
      break;
    }
    default:
      break;
  }
}
