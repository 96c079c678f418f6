// The suite's formatted-output engine. Its digits come from adding half a unit of the last place
// and then truncating repeated divisions and multiplications by ten, as the suite always printed
// them; callers that compare texts rely on these exact forms.
#include "lib/text_format.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Fixed digits stop at this many characters, and exponent mantissas stop five short of it so the
// exponent still fits.
constexpr std::size_t k_max_conversion = 511;  // longest converted number before the width

// Holds the flags of one conversion as format_engine parses them; width and precision stay -1 when
// they are not given.
struct spec {
  bool left = false;
  bool plus = false;
  bool zero = false;
  int width = -1;
  int precision = -1;
};

// Whole-text padding: the pad character on the left, or after the text with '-'.
void pad_text(std::string& out, const spec& s, const std::string& text) {
  // The zero flag also pads strings and NaN/INF texts, so "%05s" of "ab" gives "000ab".
  char pad = s.zero ? '0' : ' ';
  std::size_t fill = (s.width > 0 && static_cast<std::size_t>(s.width) > text.size()) ? s.width - text.size() : 0;
  if (s.left) {
    out += text;
    out.append(fill, pad);
  } else {
    out.append(fill, pad);
    out += text;
  }
}

// Numbers: blanks around, or zeros between the sign and the digits.
void pad_number(std::string& out, const spec& s, const std::string& sign, const std::string& digits,
                bool zero_fill) {
  std::size_t len = sign.size() + digits.size();
  std::size_t fill = (s.width > 0 && static_cast<std::size_t>(s.width) > len) ? s.width - len : 0;
  if (s.left) {
    out += sign;
    out += digits;
    out.append(fill, ' ');
  } else if (zero_fill) {
    out += sign;
    out.append(fill, '0');
    out += digits;
  } else {
    out.append(fill, ' ');
    out += sign;
    out += digits;
  }
}

// Digits come out least significant first and are inserted at the front. A precision pads with
// leading zeros, so 42 at precision 5 gives "00042".
std::string unsigned_digits(std::uint32_t v, unsigned base, bool upper, int precision) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string d;
  do {
    d.insert(d.begin(), set[v % base]);
    v /= base;
  } while (v != 0);
  if (precision == 0 && d == "0") return d;  // precision 0 counts as 1
  if (precision > 0 && d.size() < static_cast<std::size_t>(precision)) d.insert(0, precision - d.size(), '0');
  return d;
}

// Clamps to 0..9, so rounding error in a quotient cannot give a character outside the digits.
int digit_of(double v) {
  int d = static_cast<int>(v);
  return d < 0 ? 0 : (d > 9 ? 9 : d);
}

// half_unit(2) is 0.005; it is added before truncating, so the digits come out rounded.
double half_unit(int precision) { return 0.5 * std::pow(10.0, -precision); }

// Fixed-point digits of a non-negative magnitude.
std::string fixed_digits(double mag, int precision) {
  // At precision 2, 7.0 becomes 7.005 and gives "7.00". At precision 0, 12.5 becomes 13.0 and
  // gives "13".
  mag += half_unit(precision);
  std::string d;
  double p = 1.0;
  while (p * 10.0 <= mag) p *= 10.0;
  double rest = mag;
  for (; p >= 1.0 && d.size() < k_max_conversion; p /= 10.0) {
    int digit = digit_of(rest / p);
    d += static_cast<char>('0' + digit);
    rest -= digit * p;
    if (rest < 0) rest = 0;
  }
  // The fraction is taken from the rounded magnitude itself, not from what the integer loop left
  // over.
  double frac = mag - std::floor(mag);
  if (precision > 0 && d.size() < k_max_conversion) {
    d += '.';
    for (int i = 0; i < precision && d.size() < k_max_conversion; ++i) {
      frac *= 10.0;
      int digit = digit_of(frac);
      d += static_cast<char>('0' + digit);
      frac -= digit;
    }
  }
  return d;
}

// Scales mag into 1..10 and counts the steps: 1234.5 gives 1.2345 and 3, while zero stays 0 with
// exponent 0.
int decimal_exponent(double mag, double* scaled) {
  int x = 0;
  if (mag != 0.0) {
    while (mag >= 10.0) {
      mag /= 10.0;
      ++x;
    }
    while (mag < 1.0) {
      mag *= 10.0;
      --x;
    }
  }
  *scaled = mag;
  return x;
}

// Exponent form of a non-negative magnitude, without sign.
std::string exponent_digits(double mag, int precision, bool upper) {
  double m;
  int x = decimal_exponent(mag, &m);
  m += half_unit(precision);
  // Rounding can carry to 10. At precision 3, 9.9996 becomes 10.0001, which is divided back to
  // 1.00001 with exponent 1, giving "1.000e+001".
  if (m >= 10.0) {
    m /= 10.0;
    ++x;
  }
  std::string d;
  int digit = digit_of(m);
  d += static_cast<char>('0' + digit);
  m = (m - digit) * 10.0;
  if (precision > 0) {
    d += '.';
    for (int i = 0; i < precision && d.size() < k_max_conversion - 5; ++i) {
      digit = digit_of(m);
      d += static_cast<char>('0' + digit);
      m = (m - digit) * 10.0;
    }
  }
  d += upper ? 'E' : 'e';
  d += x < 0 ? '-' : '+';
  int ax = x < 0 ? -x : x;
  // The exponent always has three digits: 1234.5 at precision 2 gives "1.23e+003".
  d += static_cast<char>('0' + ax / 100 % 10);
  d += static_cast<char>('0' + ax / 10 % 10);
  d += static_cast<char>('0' + ax % 10);
  return d;
}

// Drops trailing fraction zeros, and a point left bare, while keeping any exponent: "1.500"
// becomes "1.5", "2.000" becomes "2", and "1.500e+003" becomes "1.5e+003".
void strip_fraction_zeros(std::string& d) {
  std::size_t point = d.find('.');
  if (point == std::string::npos) return;
  std::size_t exp = d.find_first_of("eE", point);
  std::size_t end = exp == std::string::npos ? d.size() : exp;
  std::size_t last = end;
  while (last > point + 1 && d[last - 1] == '0') --last;
  if (last == point + 1) last = point;
  d.erase(last, end - last);
}

void format_float(std::string& out, const spec& s, char conv, double v) {
  // NaN and the infinities skip the sign handling and are padded as plain texts.
  if (std::isnan(v)) return pad_text(out, s, "NaN");
  if (std::isinf(v)) return pad_text(out, s, v > 0 ? "+INF" : "-INF");
  bool negative = v < 0;
  double mag = std::fabs(v);
  bool upper = conv == 'E' || conv == 'G';
  if (conv == 'f') {
    // Only 'f' honours the plus flag; 'e' and 'g' add a sign only for negative values.
    std::string sign = negative ? "-" : (s.plus ? "+" : "");
    return pad_number(out, s, sign, fixed_digits(mag, s.precision < 0 ? 6 : s.precision), s.zero);
  }
  std::string text;
  if (conv == 'e' || conv == 'E') {
    text = exponent_digits(mag, s.precision < 0 ? 6 : s.precision, upper);
  } else {
    int p = s.precision < 0 ? 6 : s.precision;
    double scaled;
    int x = decimal_exponent(mag, &scaled);
    // 'g' uses p as a count of fraction digits and switches to exponent form when x < -4 or x > p.
    // With p at 6, 1234567 stays fixed and 12345678 does not. 0.5 gives "0.500000", which is
    // stripped to "0.5".
    text = (x < -4 || x > p) ? exponent_digits(mag, p, upper) : fixed_digits(mag, p);
    strip_fraction_zeros(text);
  }
  if (negative) text.insert(text.begin(), '-');
  pad_text(out, s, text);
}

void format_engine(std::string& out, const char* f, va_list ap) {
  while (*f) {
    if (*f != '%') {
      out += *f++;
      continue;
    }
    ++f;
    if (*f == '%') {
      out += *f++;
      continue;
    }
    spec s;
    // At most one of '-' and '+' is read, and then '0'; a second flag character is not read as a
    // flag.
    if (*f == '-') {
      s.left = true;
      ++f;
    } else if (*f == '+') {
      s.plus = true;
      ++f;
    }
    if (*f == '0') {
      s.zero = true;
      ++f;
    }
    // A negative '*' width means no width at all; it does not mean left alignment.
    if (*f == '*') {
      int w = va_arg(ap, int);
      s.width = w < 0 ? -1 : w;
      ++f;
    } else if (*f >= '0' && *f <= '9') {
      s.width = 0;
      while (*f >= '0' && *f <= '9') {
        // Digits after the width passes 100000 are still consumed but no longer grow it.
        if (s.width < 100000) s.width = s.width * 10 + (*f - '0');
        ++f;
      }
    }
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        int p = va_arg(ap, int);
        s.precision = p < 0 ? -1 : p;
        ++f;
      } else {
        s.precision = 0;
        while (*f >= '0' && *f <= '9') {
          if (s.precision < 100000) s.precision = s.precision * 10 + (*f - '0');
          ++f;
        }
      }
    }
    // 'l' is skipped, so %ld still takes an int-sized argument.
    if (*f == 'l') ++f;
    if (*f == '\0') return;  // unfinished specification: the output ends here
    char conv = *f++;
    switch (conv) {
      case 'd':
      case 'i': {
        std::int32_t v = va_arg(ap, int);
        // The magnitude is formed in unsigned arithmetic, so INT32_MIN gives 2147483648 without
        // signed overflow.
        std::uint32_t mag = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
        std::string sign = v < 0 ? "-" : (s.plus ? "+" : "");
        // The zero flag has no effect once a precision is given.
        pad_number(out, s, sign, unsigned_digits(mag, 10, false, s.precision), s.zero && s.precision < 0);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        std::uint32_t v = va_arg(ap, unsigned);
        unsigned base = conv == 'u' ? 10 : (conv == 'o' ? 8 : 16);
        pad_number(out, s, "", unsigned_digits(v, base, conv == 'X', s.precision), s.zero && s.precision < 0);
        break;
      }
      case 'c':
      case 's': {
        std::string text;
        if (conv == 'c') {
          // A NUL character adds nothing but the padding.
          char c = static_cast<char>(va_arg(ap, int) & 0xFF);
          if (c != '\0') text.assign(1, c);
        } else {
          const char* a = va_arg(ap, const char*);
          text = a ? a : "(null)";
        }
        // A precision cuts strings: "%.3s" of "abcdef" gives "abc".
        if (s.precision >= 0 && text.size() > static_cast<std::size_t>(s.precision)) text.resize(s.precision);
        pad_text(out, s, text);
        break;
      }
      case 'f':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        format_float(out, s, conv, va_arg(ap, double));
        break;
      default:
        out += conv;  // unsupported: written as it stands, no argument taken
        break;
    }
  }
}

}  // namespace

std::string text_vsformat(const char* format, va_list args) {
  std::string out;
  // A null format gives an empty string.
  if (format) format_engine(out, format, args);
  return out;
}

std::string text_sformat(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = text_vsformat(format, ap);
  va_end(ap);
  return out;
}

int text_vformat(char* output, std::size_t size, const char* format, va_list args) {
  std::string out = text_vsformat(format, args);
  // The whole text is formatted, using up every argument, before anything is copied; a null output
  // or a size of 0 returns 0.
  if (output == nullptr || size == 0) return 0;
  // Returns the number of characters copied, not the full length: "hello" into a size of 4 gives
  // "hel" and 3.
  std::size_t n = out.size() < size - 1 ? out.size() : size - 1;
  std::memcpy(output, out.data(), n);
  output[n] = '\0';
  return static_cast<int>(n);
}

int text_format(char* output, std::size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = text_vformat(output, size, format, ap);
  va_end(ap);
  return n;
}

void text_lower(char* text) {
  if (text == nullptr) return;
  for (; *text; ++text) {
    // Only ASCII A..Z change; every other byte stays as it is.
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
  }
}
