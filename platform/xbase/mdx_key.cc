// dBASE IV key encodings: BCD numbers, day-number dates, blank-padded text.
#include "platform/xbase/mdx_key.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

// Each key byte takes the text's byte at that place or a blank, so longer text is cut and shorter
// text is padded: "AB" into 4 bytes gives "AB  ".
void mdx_char_key(std::string_view text, std::span<uint8_t> out) {
  for (size_t i = 0; i < out.size(); ++i) out[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

namespace {

constexpr int bcd_base = 52;  // byte 0 of a number whose first digit is the units digit
constexpr int bcd_digits = 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only the ten digit bytes are tested, so a key with any exponent or sign byte but no digits
// counts as zero, and a negative zero sorts with zero.
bool bcd_is_zero(std::span<const uint8_t, 12> k) {
  for (int i = 2; i < 12; ++i)
    if (k[i] != 0) return false;
  return true;
}

}  // namespace

// Worked example, "12.5": digits "125", int_digits 2, point 2, byte 0 is 54, count max(2,3)=3,
// byte 1 is 3<<2|1 = 0x0D, digit bytes 0x12 0x50. Trailing blanks are allowed; any other trailing
// character gives -1.
int mdx_bcd_from_text(std::string_view text, std::span<uint8_t, 12> out) {
  std::fill(out.begin(), out.end(), 0);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string digits;  // every digit written, integer part first
  int int_digits = 0;
  bool seen_point = false, seen_digit = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (is_digit(c)) {
      seen_digit = true;
      digits.push_back(c);
      if (!seen_point) ++int_digits;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  int exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E') && seen_digit) {
    ++i;
    bool eneg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) eneg = text[i++] == '-';
    if (i >= text.size() || !is_digit(text[i])) return -1;
    // The cap keeps the running value from overflowing; a capped exponent still fails the range
    // check of byte 0 below.
    for (; i < text.size() && is_digit(text[i]); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 400);
    if (eneg) exponent = -exponent;
  }
  while (i < text.size() && text[i] == ' ') ++i;
  if (i != text.size()) return -1;
  if (!seen_digit) {
    if (negative || seen_point) return -1;
    out[0] = bcd_base;  // a blank field indexes as zero
    out[1] = 0x01;
    return 0;
  }
  // Decimal point position relative to the first digit, then strip leading and trailing zeros.
  int point = int_digits + exponent;
  size_t first = digits.find_first_not_of('0');
  // Texts of zeros only, such as "0.000", give the same key as a blank field.
  if (first == std::string::npos) {
    out[0] = bcd_base;
    out[1] = 0x01;
    return 0;
  }
  point -= static_cast<int>(first);
  digits.erase(0, first);
  digits.erase(digits.find_last_not_of('0') + 1);
  // Digits past the twentieth are dropped, not rounded.
  if (digits.size() > static_cast<size_t>(bcd_digits)) digits.resize(bcd_digits);
  // Byte 0 must fit 1-255, so the point may lie from -51 to 203 places from the first significant
  // digit.
  if (point + bcd_base < 1 || point + bcd_base > 255) return -1;
  out[0] = static_cast<uint8_t>(bcd_base + point);
  // The digit count covers the whole integer part, its trailing zeros too (1000 counts 4), then
  // the fractional digits up to the last non-zero one: other readers compare that many digits.
  const size_t count = std::min(std::max(static_cast<size_t>(std::max(point, 0)), digits.size()),
                                static_cast<size_t>(bcd_digits));
  out[1] = static_cast<uint8_t>((negative ? 0x80 : 0) | (count << 2) | 0x01);
  for (size_t d = 0; d < digits.size(); ++d) {
    uint8_t v = static_cast<uint8_t>(digits[d] - '0');
    // Two digits per byte, the earlier one in the high nibble; unused nibbles stay 0 from the fill
    // above.
    out[2 + d / 2] |= d % 2 == 0 ? static_cast<uint8_t>(v << 4) : v;
  }
  return 0;
}

void mdx_bcd_from_double(double v, std::span<uint8_t, 12> out) {
  // NaN and infinities index as zero.
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  // A text outside the range falls back to zero: 1e300 prints as "1e+300", its point is 301,
  // 301+52 exceeds 255, so the key is zero.
  if (mdx_bcd_from_text(buf, out) != 0) mdx_bcd_from_text("0", out);
}

double mdx_bcd_to_double(std::span<const uint8_t, 12> k) {
  if (bcd_is_zero(k)) return 0;
  // The digits are read as the fraction 0.d1d2...; for 12.5 that is 0.125, times 10^(54-52) gives
  // 12.5.
  double mant = 0, scale = 0.1;
  for (int d = 0; d < bcd_digits; ++d) {
    int v = d % 2 == 0 ? k[2 + d / 2] >> 4 : k[2 + d / 2] & 0x0f;
    mant += v * scale;
    scale /= 10;
  }
  double r = mant * std::pow(10.0, k[0] - bcd_base);
  return (k[1] & 0x80) ? -r : r;
}

int mdx_bcd_compare(std::span<const uint8_t, 12> a, std::span<const uint8_t, 12> b) {
  bool za = bcd_is_zero(a), zb = bcd_is_zero(b);
  bool na = !za && (a[1] & 0x80), nb = !zb && (b[1] & 0x80);
  // Sign decides first; a zero key is never taken as negative.
  if (na != nb) return na ? -1 : 1;
  int mag;
  if (za || zb) {
    mag = za == zb ? 0 : (za ? -1 : 1);
  } else if (a[0] != b[0]) {
    mag = a[0] < b[0] ? -1 : 1;
  } else {
    // With equal byte 0 the packed digits compare bytewise in digit order, the zero nibbles after
    // the last digit included.
    int c = std::memcmp(a.data() + 2, b.data() + 2, 10);
    mag = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // For two negatives, a larger magnitude is the smaller value.
  return na ? -mag : mag;
}

void mdx_date_key(double day_number, std::span<uint8_t, 8> out) {
  uint64_t bits = std::bit_cast<uint64_t>(day_number);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

double mdx_date_key_value(std::span<const uint8_t, 8> key) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(key[i]) << (8 * i);
  return std::bit_cast<double>(bits);
}

int mdx_key_compare(char key_type, const uint8_t* a, const uint8_t* b, size_t len) {
  if (key_type == 'N') return mdx_bcd_compare(std::span<const uint8_t, 12>(a, 12), std::span<const uint8_t, 12>(b, 12));
  if (key_type == 'D') {
    double x = mdx_date_key_value(std::span<const uint8_t, 8>(a, 8));
    double y = mdx_date_key_value(std::span<const uint8_t, 8>(b, 8));
    // The little-endian bytes of a double do not sort by value, so both keys are turned back into
    // doubles first.
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Any type other than 'N' or 'D' compares as unsigned bytes over len.
  int c = std::memcmp(a, b, len);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
