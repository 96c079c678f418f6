// Column formats and data of rows and parameters; datetime texts and their wire form.
#include "tools/tds_server/tds_values.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/tds_server/tds_sql.h"

// Maps the storage class that SQLite reports for the current row to a tds_value. SQLite NULL, and
// any class not listed, falls to the default branch and gives a NUL value. Text and blob bytes are
// copied into the value's string, so the result stays valid after the statement steps again.
tds_value tds_column_value(sqlite3_stmt* st, int c) {
  switch (sqlite3_column_type(st, c)) {
    case SQLITE_INTEGER:
      return tds_value::of_int(sqlite3_column_int64(st, c));
    case SQLITE_FLOAT:
      return tds_value::of_real(sqlite3_column_double(st, c));
    case SQLITE_TEXT:
      return tds_value::of_text(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
    case SQLITE_BLOB: {
      tds_value v;
      v.kind = tds_value::BLOB;
      const void* p = sqlite3_column_blob(st, c);
      v.s.assign(static_cast<const char*>(p), size_t(sqlite3_column_bytes(st, c)));
      return v;
    }
    default:
      return {};
  }
}

// Binds by the value's kind, and NUL binds SQL NULL. SQLITE_TRANSIENT makes SQLite take its own
// copy of text and blob bytes, so v need not outlive the statement.
void tds_bind_value(sqlite3_stmt* st, int index, const tds_value& v) {
  switch (v.kind) {
    case tds_value::INT:
      sqlite3_bind_int64(st, index, v.i);
      break;
    case tds_value::REAL:
      sqlite3_bind_double(st, index, v.d);
      break;
    case tds_value::TEXT:
      sqlite3_bind_text(st, index, v.s.data(), int(v.s.size()), SQLITE_TRANSIENT);
      break;
    case tds_value::BLOB:
      sqlite3_bind_blob(st, index, v.s.data(), int(v.s.size()), SQLITE_TRANSIENT);
      break;
    default:
      sqlite3_bind_null(st, index);
  }
}

// REAL goes through %.15g, so 0.1 prints as "0.1" and 1e20 as "1e+20". NUL gives the empty text,
// the same as an empty TEXT.
std::string tds_value_text(const tds_value& v) {
  char b[64];
  switch (v.kind) {
    case tds_value::INT:
      return std::to_string(v.i);
    case tds_value::REAL:
      std::snprintf(b, sizeof b, "%.15g", v.d);
      return b;
    case tds_value::TEXT:
    case tds_value::BLOB:
      return v.s;
    default:
      return "";
  }
}

// INT and REAL convert directly. TEXT counts only when strtod consumes the whole string apart from
// trailing whitespace: "12 " gives 12 and true, while "12x" and "" give false. BLOB and NUL are
// never numbers.
bool tds_value_number(const tds_value& v, double& out) {
  if (v.kind == tds_value::INT) return out = double(v.i), true;
  if (v.kind == tds_value::REAL) return out = v.d, true;
  if (v.kind != tds_value::TEXT) return false;
  const char* s = v.s.c_str();
  char* end = nullptr;
  out = std::strtod(s, &end);
  while (end && std::isspace(static_cast<unsigned char>(*end))) ++end;
  return end != s && end && *end == 0;
}

// base is the leading run of letters, digits and underscores, lower-cased, and n is the integer
// right after the first '('. "varchar(32)" gives base "varchar" and n 32, and "int" gives n 0.
// Unknown words return type 0 so that tds_column_for chooses from the data.
tds_column tds_column_of_type(std::string_view declared) {
  std::string d = tsql_lower(declared);
  size_t e = 0;
  while (e < d.size() && (std::isalpha(static_cast<unsigned char>(d[e])) || d[e] == '_' || std::isdigit(static_cast<unsigned char>(d[e])))) ++e;
  std::string base = d.substr(0, e);
  long n = 0;
  size_t paren = d.find('(');
  if (paren != std::string::npos) n = std::strtol(d.c_str() + paren + 1, nullptr, 10);
  tds_column c;
  // Variable types take n when it is positive, else the type's default. A length over 255 switches
  // to the long type with a 4-byte length, so "varchar(1000)" becomes TDS_T_LONGCHAR of length
  // 1000. "varchar(max)" parses n as 0 and falls back to 255.
  auto var = [&](uint8_t type, uint8_t long_type, long deflt, int32_t usertype) {
    long len = n > 0 ? n : deflt;
    c.usertype = usertype;
    c.type = len > 255 ? long_type : type;
    c.length = uint32_t(len);
  };
  if (base == "int" || base == "integer") {
    // Initializers follow the tds_column field order: name, type, length, usertype, nullable.
    c = {"", TDS_T_INTN, 4, 7, true};
  } else if (base == "smallint") {
    c = {"", TDS_T_INTN, 2, 6, true};
  } else if (base == "tinyint") {
    c = {"", TDS_T_INTN, 1, 5, true};
  } else if (base == "bit") {
    c = {"", TDS_T_BIT, 1, 16, false};
  } else if (base == "float" || base == "double" || base == "real" || base == "money" || base == "smallmoney" ||
             base == "numeric" || base == "decimal" || base == "bigint") {
    // Every one of these types is sent as an 8-byte float, whose data tds_put_data produces
    // through tds_value_number.
    c = {"", TDS_T_FLTN, 8, 8, true};
  } else if (base == "datetime" || base == "smalldatetime" || base == "date" || base == "time" ||
             base == "datetime4") {
    // The date and time types share the 8-byte DATETIMN form: days plus 300ths of a second.
    c = {"", TDS_T_DATETIMN, 8, 12, true};
  } else if (base == "char" || base == "nchar") {
    var(TDS_T_VARCHAR, TDS_T_LONGCHAR, 1, 1);
  } else if (base == "varchar" || base == "nvarchar" || base == "sysname") {
    var(TDS_T_VARCHAR, TDS_T_LONGCHAR, base == "sysname" ? 30 : 255, 2);
  } else if (base == "text") {
    var(TDS_T_VARCHAR, TDS_T_LONGCHAR, 32767, 2);
  } else if (base == "binary") {
    var(TDS_T_VARBINARY, TDS_T_LONGBINARY, 1, 3);
  } else if (base == "varbinary" || base == "image" || base == "blob") {
    var(TDS_T_VARBINARY, TDS_T_LONGBINARY, base == "varbinary" ? 255 : 32767, 4);
  } else {
    c.type = 0;  // not a type of its own: decided by the values
  }
  return c;
}

// A declared type wins, and the first value decides only when tds_column_of_type returns type 0.
// Integers that fit in 32 bits become a 4-byte INTN, and larger ones an 8-byte FLTN. Blobs and
// texts longer than 255 bytes get the long type with length 32767, and shorter ones get 255. A NUL
// first value takes the default branch and becomes VARCHAR 255.
tds_column tds_column_for(std::string_view declared, const tds_value& first, std::string name) {
  tds_column c = tds_column_of_type(declared);
  if (c.type == 0) {
    switch (first.kind) {
      case tds_value::INT:
        c = first.i >= INT32_MIN && first.i <= INT32_MAX ? tds_column{"", TDS_T_INTN, 4, 7, true}
                                                         : tds_column{"", TDS_T_FLTN, 8, 8, true};
        break;
      case tds_value::REAL:
        c = {"", TDS_T_FLTN, 8, 8, true};
        break;
      case tds_value::BLOB:
        c = {"", first.s.size() > 255 ? TDS_T_LONGBINARY : TDS_T_VARBINARY,
             uint32_t(first.s.size() > 255 ? 32767 : 255), 4, true};
        break;
      default:
        c = {"", first.s.size() > 255 ? TDS_T_LONGCHAR : TDS_T_VARCHAR,
             uint32_t(first.s.size() > 255 ? 32767 : 255), 2, true};
    }
  }
  c.name = std::move(name);
  return c;
}

namespace {

// Long types carry a 4-byte length in formats and data instead of a 1-byte one.
bool is_long(uint8_t t) { return t == TDS_T_LONGCHAR || t == TDS_T_LONGBINARY; }

// Types whose format entry carries a one-byte maximum length and whose data starts with a one-byte
// actual length.
bool has_length_byte(uint8_t t) {
  switch (t) {
    case TDS_T_INTN:
    case TDS_T_FLTN:
    case TDS_T_MONEYN:
    case TDS_T_DATETIMN:
    case TDS_T_VARCHAR:
    case TDS_T_CHAR:
    case TDS_T_VARBINARY:
    case TDS_T_BINARY:
      return true;
    default:
      return false;
  }
}

// Byte size of the types sent without any length; -1 means the type has a length prefix.
int fixed_size(uint8_t t) {
  switch (t) {
    case TDS_T_INT1:
    case TDS_T_BIT:
      return 1;
    case TDS_T_INT2:
      return 2;
    case TDS_T_INT4:
    case TDS_T_REAL:
    case TDS_T_DATETIME4:
    case TDS_T_MONEY4:
      return 4;
    case TDS_T_FLT8:
    case TDS_T_MONEY:
    case TDS_T_DATETIME:
    case TDS_T_INT8:
      return 8;
    default:
      return -1;
  }
}

// REAL and numeric TEXT truncate toward zero, so "3.9" gives 3; anything else gives 0.
int64_t as_int(const tds_value& v) {
  double d = 0;
  if (v.kind == tds_value::INT) return v.i;
  if (tds_value_number(v, d)) return int64_t(d);
  return 0;
}

}  // namespace

// Writes the token, a 2-byte length that is patched once the body is known, the column count, and
// then for each column its name, status byte, usertype, type, maximum length and an empty locale.
// The length is 4 bytes for long types, 1 byte for length-byte types and absent for fixed types
// such as BIT. Output parameters get status 0x01; otherwise 0x20 marks a nullable column.
void tds_put_format(tds_out& out, uint8_t token, const std::vector<tds_column>& cols, bool output_params) {
  out.u8(token);
  // Remembers where the length field sits so that patch_u16_length can fill it in after the
  // columns.
  size_t at = out.buf.size();
  out.u16(0);
  out.u16(uint16_t(cols.size()));
  for (const tds_column& c : cols) {
    out.b_text(c.name);
    out.u8(output_params ? 0x01 : (c.nullable ? 0x20 : 0x00));
    out.u32(uint32_t(c.usertype));
    out.u8(c.type);
    if (is_long(c.type)) out.u32(c.length);
    else if (has_length_byte(c.type)) out.u8(uint8_t(c.length));
    out.u8(0);  // no locale
  }
  out.patch_u16_length(at);
}

void tds_put_data(tds_out& out, const tds_column& c, const tds_value& v) {
  bool null = v.kind == tds_value::NUL;
  switch (c.type) {
    case TDS_T_INTN: {
      if (null) return out.u8(0);
      // Writes c.length little-endian bytes of the integer and drops the high bytes: length 2 and
      // x = -2 give 02 FE FF.
      int64_t x = as_int(v);
      out.u8(uint8_t(c.length));
      for (uint32_t k = 0; k < c.length; ++k) out.u8(uint8_t(uint64_t(x) >> (8 * k)));
      return;
    }
    case TDS_T_FLTN: {
      double d = 0;
      // Text that is not a number goes out as NULL, the same as a NUL value.
      if (null || !tds_value_number(v, d)) return out.u8(0);
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      out.u8(8);
      return out.u64(bits);
    }
    case TDS_T_BIT:
      // BIT has no length prefix and no NULL form, so a NUL value sends 0.
      return out.u8(as_int(v) ? 1 : 0);
    case TDS_T_DATETIMN: {
      tds_datetime dt;
      // Text that tds_date_parse rejects goes out as NULL.
      if (null || !tds_date_parse(tds_value_text(v), dt)) return out.u8(0);
      int32_t days;
      uint32_t ticks;
      tds_date_to_wire(dt, days, ticks);
      out.u8(8);
      out.u32(uint32_t(days));
      return out.u32(ticks);
    }
    default:
      break;
  }
  // Text and binary types send the value's text cut to the column's maximum length, with a 4-byte
  // length for long types and 1 byte otherwise.
  std::string s = null ? std::string() : tds_value_text(v);
  if (s.size() > c.length) s.resize(c.length);
  // Length 0 stands for NULL, so an empty text goes as one blank, as such servers store it.
  if (!null && s.empty()) s = " ";
  if (is_long(c.type)) out.u32(uint32_t(s.size()));
  else out.u8(uint8_t(s.size()));
  out.bytes(s);
}

// Each entry holds a name with a 1-byte length, the status (1 byte, or 4 when wide), a 4-byte
// usertype that is read and dropped, and the type. Then comes a length sized by the type,
// precision and scale for NUMERIC and DECIMAL, and a locale skipped by its length byte. Any short
// read, or a type with neither a length nor a fixed size, fails the whole read; entries already
// parsed stay in out.
bool tds_read_param_formats(le_reader& r, bool wide, std::vector<tds_param_format>& out) {
  uint16_t n = 0;
  if (!r.u16(n)) return false;
  for (uint16_t k = 0; k < n; ++k) {
    tds_param_format f;
    uint8_t len = 0, st8 = 0, locale = 0;
    uint32_t usertype = 0;
    if (!r.u8(len) || r.left() < len) return false;
    f.name.assign(reinterpret_cast<const char*>(r.here()), len);
    r.skip(len);
    if (wide ? !r.u32(f.status) : !r.u8(st8)) return false;
    if (!wide) f.status = st8;
    if (!r.u32(usertype) || !r.u8(f.type)) return false;
    if (is_long(f.type) || f.type == TDS_T_TEXT || f.type == TDS_T_IMAGE) {
      if (!r.u32(f.length)) return false;
    } else if (has_length_byte(f.type) || f.type == TDS_T_NUMERIC || f.type == TDS_T_DECIMAL) {
      uint8_t l = 0;
      if (!r.u8(l)) return false;
      f.length = l;
      if ((f.type == TDS_T_NUMERIC || f.type == TDS_T_DECIMAL) && (!r.u8(f.precision) || !r.u8(f.scale)))
        return false;
    } else if (fixed_size(f.type) < 0) {
      return false;
    } else {
      // Fixed types carry no length on the wire, so their byte size is stored as the length.
      f.length = uint32_t(fixed_size(f.type));
    }
    if (!r.u8(locale) || !r.skip(locale)) return false;
    out.push_back(std::move(f));
  }
  return true;
}

namespace {

// Builds a little-endian integer from n bytes. With is_signed and n under 8, the top bit of the
// last byte is spread upward: bytes FF FF with n 2 give -1, or 65535 when is_signed is false.
int64_t le_int(const uint8_t* p, size_t n, bool is_signed) {
  uint64_t x = 0;
  for (size_t k = 0; k < n; ++k) x |= uint64_t(p[k]) << (8 * k);
  if (is_signed && n < 8 && (x >> (8 * n - 1)) & 1) x |= ~uint64_t(0) << (8 * n);
  return int64_t(x);
}

tds_value decode_fixed(uint8_t type, const uint8_t* p, size_t n) {
  switch (type) {
    case TDS_T_INT1:
    case TDS_T_BIT:
      return tds_value::of_int(p[0]);
    case TDS_T_INT2:
    case TDS_T_INT4:
    case TDS_T_INT8:
      return tds_value::of_int(le_int(p, n, true));
    case TDS_T_INTN:
      // A one-byte INTN is read unsigned, and wider ones are read signed.
      return tds_value::of_int(le_int(p, n, n != 1));
    case TDS_T_REAL:
    case TDS_T_FLT8:
    case TDS_T_FLTN: {
      // A 4-byte float is widened to a double.
      if (n == 4) {
        float f;
        std::memcpy(&f, p, 4);
        return tds_value::of_real(f);
      }
      double d;
      std::memcpy(&d, p, 8);
      return tds_value::of_real(d);
    }
    case TDS_T_MONEY:
    case TDS_T_MONEY4:
    case TDS_T_MONEYN: {
      // Money counts ten-thousandths. The 8-byte form sends the signed high half first, then the
      // low half, so a count of 15000 decodes to 1.5; MONEY4 is one signed 4-byte count.
      int64_t x = n == 4 ? le_int(p, 4, true) : (le_int(p, 4, true) << 32) | int64_t(uint32_t(le_int(p + 4, 4, false)));
      return tds_value::of_real(double(x) / 10000.0);
    }
    case TDS_T_DATETIME:
    case TDS_T_DATETIME4:
    case TDS_T_DATETIMN: {
      // The 4-byte datetime holds 2 bytes of days since 1900 and 2 bytes of minutes since
      // midnight. The minutes are turned into 300ths (minutes * 60 * 300) so that both forms go
      // through tds_date_from_wire, and the result is the text kept in SQLite.
      tds_datetime d = n == 4 ? tds_date_from_wire(int32_t(le_int(p, 2, false)), uint32_t(le_int(p + 2, 2, false)) * 60 * 300)
                              : tds_date_from_wire(int32_t(le_int(p, 4, true)), uint32_t(le_int(p + 4, 4, false)));
      return tds_value::of_text(tds_date_text(d));
    }
    case TDS_T_NUMERIC:
    case TDS_T_DECIMAL:
      // tds_read_data decodes NUMERIC and DECIMAL itself before reaching decode_fixed.
      return {};
    case TDS_T_VARBINARY:
    case TDS_T_BINARY:
    case TDS_T_LONGBINARY:
    case TDS_T_IMAGE: {
      tds_value v;
      v.kind = tds_value::BLOB;
      v.s.assign(reinterpret_cast<const char*>(p), n);
      return v;
    }
    default:
      // Character types and any unlisted type become text of the raw bytes.
      return tds_value::of_text(std::string(reinterpret_cast<const char*>(p), n));
  }
}

}  // namespace

// The byte count comes from the type: a fixed size with no prefix, a 4-byte prefix for long types,
// or else a 1-byte prefix where 0 means NULL and returns at once. The reader moves past the value
// only when its bytes are all present.
bool tds_read_data(le_reader& r, const tds_param_format& f, tds_value& out) {
  uint32_t n = 0;
  int fixed = fixed_size(f.type);
  if (fixed >= 0) {
    n = uint32_t(fixed);
  } else if (is_long(f.type)) {
    if (!r.u32(n)) return false;
  } else {
    uint8_t l = 0;
    if (!r.u8(l)) return false;
    n = l;
    if (n == 0) return out = {}, true;
  }
  if (r.left() < n) return false;
  if (f.type == TDS_T_NUMERIC || f.type == TDS_T_DECIMAL) {
    // Sign byte, then the magnitude big-endian, scaled by the announced scale.
    double m = 0;
    // A sign byte comes first, then the big-endian magnitude. Bytes 00 01 2C with scale 2 give 300
    // / 100 = 3 as a REAL. With scale 0 and a magnitude inside the int64 range, the value becomes
    // an INT instead.
    for (uint32_t k = 1; k < n; ++k) m = m * 256 + r.here()[k];
    m /= std::pow(10.0, f.scale);
    out = tds_value::of_real(n > 0 && r.here()[0] ? -m : m);
    if (f.scale == 0 && std::fabs(m) < 9.2e18) out = tds_value::of_int(int64_t(n > 0 && r.here()[0] ? -m : m));
  } else {
    out = decode_fixed(f.type, r.here(), n);
  }
  // A long type of length 0 is NULL rather than an empty text.
  if (is_long(f.type) && n == 0) out = {};
  r.skip(n);
  return true;
}

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int y, int m, int d) {
  // The year is counted from March so that the leap day falls last. era is the 400-year cycle of
  // 146097 days, yoe the year in it, doy the day from 1 March and doe the day in the cycle. 719468
  // shifts the origin from 0000-03-01 to 1970-01-01, so days_from_civil(1970, 1, 1) is 0.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil, using the same March-based cycle; a z of 0 gives 1970-01-01.
void civil_from_days(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = int(yoe + era * 400 + (m <= 2));
}

// Equals -25567, the day count from 1900-01-01 to 1970-01-01, because the wire counts days from
// 1900.
const int64_t kDays1900 = days_from_civil(1900, 1, 1);

// Reads exactly n decimal digits starting at at. It fails if the text is too short or any of the n
// characters is not a digit.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t k = 0; k < n; ++k) {
    if (!std::isdigit(static_cast<unsigned char>(s[at + k]))) return false;
    out = out * 10 + (s[at + k] - '0');
  }
  return true;
}

// The time part "HH:MM[:SS[(.|:)fff]][AM|PM]" from position at.
bool parse_time(std::string_view s, size_t at, tds_datetime& d) {
  while (at < s.size() && (s[at] == ' ' || s[at] == 'T')) ++at;
  // An absent time part leaves the zeroed time fields, which means midnight.
  if (at >= s.size()) return true;
  size_t p = at;
  // Reads a run of digits into v and reports whether there was at least one.
  auto number = [&](int& v) {
    size_t b = p;
    v = 0;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) v = v * 10 + (s[p++] - '0');
    return p > b;
  };
  if (!number(d.hour)) return false;
  if (p < s.size() && s[p] == ':') {
    ++p;
    if (!number(d.minute)) return false;
    if (p < s.size() && s[p] == ':') {
      ++p;
      if (!number(d.second)) return false;
      if (p < s.size() && (s[p] == '.' || s[p] == ':')) {
        bool dot = s[p] == '.';
        size_t b = ++p;
        int v = 0;
        number(v);
        size_t len = p - b;
        // After '.', the digits are a fraction scaled to three places, so ".5" gives 500 and
        // ".1234" gives 123. After ':', the digits are taken as milliseconds unchanged.
        if (dot) {
          while (len < 3) v *= 10, ++len;
          while (len > 3) v /= 10, --len;
        }
        d.ms = v;
      }
    }
  }
  while (p < s.size() && s[p] == ' ') ++p;
  // Only "am" or "pm" may follow the time. 12 AM becomes hour 0 and 1 PM becomes hour 13; any
  // other trailing text fails the parse.
  std::string rest = tsql_lower(s.substr(p));
  if (rest == "pm" && d.hour < 12) d.hour += 12;
  else if (rest == "am" && d.hour == 12) d.hour = 0;
  else if (!rest.empty() && rest != "am" && rest != "pm") return false;
  return d.hour < 24 && d.minute < 60 && d.second < 60 && d.ms < 1000;
}

}  // namespace

// Leading and trailing spaces are dropped. The date must be "YYYY-MM-DD" or "YYYY/MM/DD" with the
// same separator twice, "YYYYMMDD", or "Mon DD YYYY", and after records where the time part
// starts.
bool tds_date_parse(std::string_view s, tds_datetime& d) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  d = {};
  size_t after = 0;
  if (digits(s, 0, 4, d.year) && s.size() > 4 && (s[4] == '-' || s[4] == '/')) {
    if (!digits(s, 5, 2, d.month) || s.size() < 8 || s[7] != s[4] || !digits(s, 8, 2, d.day)) return false;
    after = 10;
  } else if (digits(s, 0, 4, d.year) && digits(s, 4, 2, d.month) && digits(s, 6, 2, d.day)) {
    after = 8;
  } else {
    // "Mon DD YYYY", the form date-to-text conversions give.
    static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string m = tsql_lower(s.substr(0, 3));
    d.month = 0;
    for (int k = 0; k < 12; ++k)
      if (m == months[k]) d.month = k + 1;
    if (d.month == 0) return false;
    size_t p = 3;
    while (p < s.size() && s[p] == ' ') ++p;
    size_t b = p;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
    if (p == b || !digits(s, b, p - b, d.day)) return false;
    while (p < s.size() && s[p] == ' ') ++p;
    if (!digits(s, p, 4, d.year)) return false;
    after = p + 4;
  }
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return false;
  int y, m, dd;
  // A round trip through a day count catches impossible days. A 31 April comes back as 1 May,
  // whose month differs, so it is rejected.
  civil_from_days(days_from_civil(d.year, d.month, d.day), y, m, dd);
  if (m != d.month) return false;  // 31 April and the like
  return parse_time(s, after, d);
}

std::string tds_date_text(const tds_datetime& d) {
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03d", d.year, d.month, d.day, d.hour, d.minute,
                d.second, d.ms);
  return b;
}

// Days are counted from 1900-01-01 and are negative before it. The time is rounded to the nearest
// 300th: noon is 43,200,000 ms, giving 12,960,000 ticks, while 1 ms rounds to 0 and 2 ms to 1.
void tds_date_to_wire(const tds_datetime& d, int32_t& days, uint32_t& ticks) {
  days = int32_t(days_from_civil(d.year, d.month, d.day) - kDays1900);
  uint64_t ms = (uint64_t(d.hour) * 3600 + uint64_t(d.minute) * 60 + uint64_t(d.second)) * 1000 + uint64_t(d.ms);
  ticks = uint32_t((ms * 300 + 500) / 1000);
}

tds_datetime tds_date_from_wire(int32_t days, uint32_t ticks) {
  tds_datetime d;
  civil_from_days(kDays1900 + days, d.year, d.month, d.day);
  // Converts ticks back to milliseconds, rounded: 1 tick gives 3 ms, and 12,960,000 gives noon.
  uint64_t ms = (uint64_t(ticks) * 1000 + 150) / 300;
  d.hour = int(ms / 3600000);
  d.minute = int(ms / 60000 % 60);
  d.second = int(ms / 1000 % 60);
  d.ms = int(ms % 1000);
  return d;
}
