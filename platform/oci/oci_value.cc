// External-type conversions (see oci_value.h).
#include "platform/oci/oci_value.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/oci/oci.h"

namespace {

// Builds the value from the highest byte down, then sign-extends from bit 8n-1 when n is below 8.
// For example, n=2 with bytes {0xFE, 0xFF} gives 0xFFFE; bit 15 is set, so the result is -2. With
// n=8 the extension is skipped, because shifting by 64 is undefined.
int64_t read_le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  if (n < 8 && (v >> (8 * n - 1)) & 1) v |= ~uint64_t(0) << (8 * n);  // sign extension
  return int64_t(v);
}

// Stores the low n bytes of the two's-complement value, least significant first. Higher bytes are
// dropped, so callers check the range first.
void write_le(uint8_t* p, int n, int64_t v) {
  for (int i = 0; i < n; ++i) p[i] = uint8_t(uint64_t(v) >> (8 * i));
}

// Uses the Gregorian leap rule: 1900 is not a leap year and 2000 is. The year itself is not
// range-checked here.
bool days_ok(int year, int month, int day) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// A number text as the server writes it: integer, decimal or exponent form.
bool parse_double(const char* s, double& d) {
  // errno is cleared because strtod only sets it on error. The whole text must be consumed, and a
  // value out of range (ERANGE) is refused.
  char* end = nullptr;
  errno = 0;
  d = std::strtod(s, &end);
  return end != s && *end == 0 && errno != ERANGE;
}

// For STRING and CHARZ, room keeps one byte for the terminating 0. CHAR and CHARZ pad with blanks
// up to room. Example: CHARZ, bufl 6, "abc" gives room 5, "abc  " plus a 0, and *rlen 5. On
// truncation the indicator gets the full length, or -2 above 32767.
int put_text(const char* s, int n, uint8_t* buf, int bufl, int ftype, int16_t* ind, uint16_t* rlen) {
  int room = bufl;
  if (ftype == OCI_EXT_STRING || ftype == OCI_EXT_CHARZ) room = bufl - 1;
  if (room < 0) room = 0;
  int copy = n < room ? n : room;
  std::memcpy(buf, s, size_t(copy));
  int written = copy;
  if (ftype == OCI_EXT_CHAR || ftype == OCI_EXT_CHARZ) {
    std::memset(buf + copy, ' ', size_t(room - copy));
    written = room;
  }
  if (ftype == OCI_EXT_STRING || ftype == OCI_EXT_CHARZ) {
    // written is at most bufl-1 here, so the terminator stays inside the buffer. With bufl 0
    // nothing is written.
    if (bufl > 0) buf[written] = 0;
  }
  if (rlen) *rlen = uint16_t(written);
  if (copy < n) {
    if (ind) *ind = int16_t(n > 32767 ? -2 : n);
    return OCI_TRUNCATED;
  }
  if (ind) *ind = 0;
  return 0;
}


// Oracle's NUMBER bytes: an exponent byte, then base-100 digits (zero is the byte 0x80 alone).
// Positive: 0xC1 + exponent, digits + 1. Negative: 0x3E - exponent, 101 - digits, then 102 when
// fewer than 20 digits.
bool number_to_text(const uint8_t* b, int n, std::string& out) {
  // Zero is the single byte 0x80. Otherwise the top bit of the exponent byte gives the sign.
  if (n < 1) return false;
  if (b[0] == 0x80) {
    out = "0";
    return true;
  }
  bool positive = b[0] & 0x80;
  // e is the base-100 place of the first digit (0 = units). Example: 0xC2 0x02 0x18 gives e=1 and
  // digits 1, 23, so ip is "0123", which becomes "123".
  int e = positive ? b[0] - 0xC1 : 0x3E - b[0];
  std::vector<int> digits;
  // At most 20 base-100 digits are read. A negative number stops at its 102 terminator.
  for (int i = 1; i < n && i <= 20; ++i) {
    if (!positive && b[i] == 102) break;
    int d = positive ? b[i] - 1 : 101 - b[i];
    if (d < 0 || d > 99) return false;
    digits.push_back(d);
  }
  if (digits.empty()) return false;
  std::string ip, fp;
  // Places past the last stored digit count as 00, so 0xC2 0x02 (e=1, digits {1}) gives "0100",
  // which becomes "100".
  for (int k = 0; k <= e; ++k) ip += fmt::format("{:02}", k < int(digits.size()) ? digits[std::size_t(k)] : 0);
  for (int k = e + 1; k < int(digits.size()); ++k) {
    // k is negative only when e < -1. Those leading zero places are added just below instead.
    if (k < 0) continue;
    fp += fmt::format("{:02}", digits[std::size_t(k)]);
  }
  // Each place between the point and the first digit adds "00". Example: 0xBF 0x06 has e=-2 and
  // digits {5}, giving fp "05" with "00" in front, so the result is "0.0005".
  if (e < -1) fp = std::string(std::size_t(2 * (-e - 1)), '0') + fp;
  while (ip.size() > 1 && ip[0] == '0') ip.erase(0, 1);
  if (ip.empty()) ip = "0";
  while (!fp.empty() && fp.back() == '0') fp.pop_back();
  out = (positive ? "" : "-") + ip + (fp.empty() ? "" : "." + fp);
  return true;
}

// A decimal text to NUMBER bytes (at most 21); false when it is no number or too large.
bool number_from_text(const char* s, uint8_t* out, int& n) {
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  std::string ip, fp;
  while (std::isdigit(static_cast<unsigned char>(*s))) ip += *s++;
  if (*s == '.') {
    ++s;
    while (std::isdigit(static_cast<unsigned char>(*s))) fp += *s++;
  }
  // Only an optional sign, digits and one optional point are accepted. Exponent forms such as
  // "1e5" fail.
  if (*s || (ip.empty() && fp.empty())) return false;
  while (!ip.empty() && ip[0] == '0') ip.erase(0, 1);
  while (!fp.empty() && fp.back() == '0') fp.pop_back();
  if (ip.empty() && fp.empty()) {
    out[0] = 0x80;
    n = 1;
    return true;
  }
  // Pads to whole base-100 pairs: the integer part at the front, the fraction at the back. e
  // starts as the place of the leading integer pair.
  if (ip.size() % 2) ip = "0" + ip;
  if (fp.size() % 2) fp += "0";
  int e = int(ip.size() / 2) - 1;
  std::string all = ip + fp;
  std::size_t lead = 0;
  // A leading "00" pair can only come from the fraction, since integer zeros were stripped. Each
  // such pair lowers e. Example: "0.0005" gives e=-1 and all "0005", which becomes e=-2 and "05",
  // stored as 0xBF 0x06.
  while (lead + 2 <= all.size() && all.compare(lead, 2, "00") == 0) {
    lead += 2;
    --e;
  }
  all.erase(0, lead);
  while (all.size() >= 2 && all.compare(all.size() - 2, 2, "00") == 0) all.resize(all.size() - 2);
  // Extra digits are cut off, not rounded.
  if (all.size() > 40) all.resize(40);  // Oracle keeps 38 to 40 digits
  if (e > 62 || e < -65) return false;
  n = 0;
  out[n++] = uint8_t(negative ? 0x3E - e : 0xC1 + e);
  for (std::size_t i = 0; i < all.size(); i += 2) {
    int d = (all[i] - '0') * 10 + (all[i + 1] - '0');
    out[n++] = uint8_t(negative ? 101 - d : d + 1);
  }
  // One exponent byte plus up to 20 digit pairs fills 21 bytes. The negative terminator 102 is
  // added only below that, so out never exceeds 21 bytes.
  if (negative && n < 21) out[n++] = 102;
  return true;
}

}  // namespace

// The century and year-of-century bytes carry an offset of 100, and the hour, minute and second
// bytes an offset of 1. A century byte below 100 (a BC year) is refused.
bool oci_date_to_text(const uint8_t d[7], std::string& text) {
  if (d[0] < 100 || d[1] < 100 || d[1] > 199) return false;
  int year = (d[0] - 100) * 100 + (d[1] - 100);
  int month = d[2], day = d[3], hour = d[4] - 1, minute = d[5] - 1, second = d[6] - 1;
  if (year < 1 || !days_ok(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return false;
  text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day, hour, minute, second);
  return true;
}

// A text with three fields leaves the time at midnight (bytes 1, 1, 1). Any text containing "BC"
// is refused.
bool oci_date_from_text(const char* s, uint8_t d[7]) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int n = std::sscanf(s, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
  if ((n != 3 && n != 6) || year < 1 || year > 9999 || std::strstr(s, "BC")) return false;
  d[0] = uint8_t(year / 100 + 100);
  d[1] = uint8_t(year % 100 + 100);
  d[2] = uint8_t(month);
  d[3] = uint8_t(day);
  d[4] = uint8_t(hour + 1);
  d[5] = uint8_t(minute + 1);
  d[6] = uint8_t(second + 1);
  return true;
}

// Integer, float, DATE and number types return before the NULL test, so only character types can
// yield null.
int oci_value_to_text(const void* value, int length, int ftype, std::string& text, bool& null) {
  const auto* p = static_cast<const uint8_t*>(value);
  null = false;
  text.clear();
  if (!p || length < 0) return OCI_INTERNAL;
  switch (ftype) {
    case OCI_EXT_INTEGER:
      if (length != 1 && length != 2 && length != 4 && length != 8) return 1036;
      text = std::to_string(read_le(p, length));
      return 0;
    case OCI_EXT_FLOAT: {
      double d = 0;
      if (length == 4) {
        float f;
        std::memcpy(&f, p, 4);
        d = f;
      } else if (length == 8) {
        std::memcpy(&d, p, 8);
      } else {
        return 1036;
      }
      // NaN and the infinities are written with the same spellings oci_value_from_text reads back.
      // Other values use fmt's shortest form.
      if (std::isnan(d)) text = "NaN";
      else if (std::isinf(d)) text = d > 0 ? "Infinity" : "-Infinity";
      else text = fmt::format("{}", d);
      return 0;
    }
    case OCI_EXT_STRING:
    case OCI_EXT_CHARZ:
      // STRING and CHARZ end at the first zero byte within length. The other character types take
      // all length bytes.
      text.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size_t(length)));
      break;
    case OCI_EXT_VARCHAR2:
    case OCI_EXT_LONG:
    case OCI_EXT_CHAR:
      text.assign(reinterpret_cast<const char*>(p), size_t(length));
      break;
    case OCI_EXT_DATE:
      if (length < 7) return 1036;
      return oci_date_to_text(p, text) ? 0 : OCI_DATE_FORMAT;
    case OCI_EXT_NUMBER:
      return number_to_text(p, length > 21 ? 21 : length, text) ? 0 : OCI_INVALID_NUMBER;
    case OCI_EXT_VARNUM:
      // A VARNUM's first byte is its own length. It must be 1 to 21 and leave that many bytes
      // after it.
      if (length < 1 || p[0] < 1 || p[0] > 21 || p[0] >= length) return OCI_INVALID_NUMBER;
      return number_to_text(p + 1, p[0], text) ? 0 : OCI_INVALID_NUMBER;
    default:
      return 932;
  }
  // Oracle holds an empty text for NULL.
  null = text.empty();
  return 0;
}

// A NULL with an indicator sets -1 and succeeds. Without an indicator it is OCI_NULL_VALUE, and
// the buffer is untouched.
int oci_value_from_text(const char* s, int n, bool null, void* out, int bufl, int ftype, int16_t* ind,
                        uint16_t* rlen) {
  auto* buf = static_cast<uint8_t*>(out);
  if (rlen) *rlen = 0;
  if (null) {
    if (ind) {
      *ind = -1;
      return 0;
    }
    return OCI_NULL_VALUE;
  }
  if (ind) *ind = 0;
  switch (ftype) {
    case OCI_EXT_STRING:
    case OCI_EXT_CHARZ:
    case OCI_EXT_CHAR:
    case OCI_EXT_VARCHAR2:
    case OCI_EXT_LONG:
      return put_text(s, n, buf, bufl, ftype, ind, rlen);
    case OCI_EXT_INTEGER: {
      if (bufl != 1 && bufl != 2 && bufl != 4 && bufl != 8) return 1036;
      int64_t v = 0;
      char* end = nullptr;
      errno = 0;
      // Integers are tried in this order: a whole decimal text, then the booleans "t"/"f" as 1/0,
      // then any number text rounded to nearest, so "2.5" gives 3.
      long long ll = std::strtoll(s, &end, 10);
      if (end != s && *end == 0 && errno != ERANGE) {
        v = ll;
      } else if (s[0] == 't' && s[1] == 0) {
        v = 1;
      } else if (s[0] == 'f' && s[1] == 0) {
        v = 0;
      } else {
        double d = 0;
        if (!parse_double(s, d)) return OCI_INVALID_NUMBER;
        d = std::round(d);
        // The bound stays inside int64_t so the conversion below is defined. NaN also fails this
        // test.
        if (!(d >= -9.2e18 && d <= 9.2e18)) return 1455;
        v = int64_t(d);
      }
      if (bufl < 8) {
        // With bufl 2, lim is 32768, so -32768 through 32767 fit.
        int64_t lim = int64_t(1) << (8 * bufl - 1);
        if (v < -lim || v >= lim) return 1455;
      }
      write_le(buf, bufl, v);
      if (rlen) *rlen = uint16_t(bufl);
      return 0;
    }
    case OCI_EXT_FLOAT: {
      double d = 0;
      if (std::strcmp(s, "NaN") == 0) d = std::numeric_limits<double>::quiet_NaN();
      else if (std::strcmp(s, "Infinity") == 0) d = std::numeric_limits<double>::infinity();
      else if (std::strcmp(s, "-Infinity") == 0) d = -std::numeric_limits<double>::infinity();
      else if (!parse_double(s, d)) return OCI_INVALID_NUMBER;
      if (bufl == 4) {
        float f = float(d);
        std::memcpy(buf, &f, 4);
      } else if (bufl == 8) {
        std::memcpy(buf, &d, 8);
      } else {
        return 1036;
      }
      if (rlen) *rlen = uint16_t(bufl);
      return 0;
    }
    case OCI_EXT_DATE:
      if (bufl < 7) return 1036;
      if (!oci_date_from_text(s, buf)) return 932;
      if (rlen) *rlen = 7;
      return 0;
    case OCI_EXT_NUMBER:
    case OCI_EXT_VARNUM: {
      uint8_t num[22];
      int len = 0;
      if (!number_from_text(s, num, len)) return OCI_INVALID_NUMBER;
      // A VARNUM needs one more byte in front for the length.
      int need = ftype == OCI_EXT_VARNUM ? len + 1 : len;
      if (bufl < need) return 1036;
      if (ftype == OCI_EXT_VARNUM) {
        buf[0] = uint8_t(len);
        std::memcpy(buf + 1, num, std::size_t(len));
      } else {
        std::memcpy(buf, num, std::size_t(len));
      }
      if (rlen) *rlen = uint16_t(need);
      return 0;
    }
    default:
      return 932;
  }
}
