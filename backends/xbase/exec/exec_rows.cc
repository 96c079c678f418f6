// DATE record texts and the copy of records into result rows.
#include "backends/xbase/exec/exec_rows.h"

#include <algorithm>
#include <cstring>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/sql/sql_values.h"
#include "lib/dt_display.h"

namespace {


int64_t read_integer(const uint8_t* p, int width) {
  switch (width) {
    case 1: return static_cast<int8_t>(p[0]);
    case 2: { int16_t x; std::memcpy(&x, p, 2); return x; }
    case 4: { int32_t x; std::memcpy(&x, p, 4); return x; }
    case 8: { int64_t x; std::memcpy(&x, p, 8); return x; }
    default: return 0;
  }
}

double read_real(const uint8_t* p, int width) {
  if (width == 4) { float x; std::memcpy(&x, p, 4); return x; }
  if (width == 8) { double x; std::memcpy(&x, p, 8); return x; }
  return static_cast<double>(read_integer(p, width));
}

void store_integer(uint8_t* p, int width, int64_t value) {
  switch (width) {
    case 1: p[0] = static_cast<uint8_t>(value); break;
    case 2: { int16_t x = static_cast<int16_t>(value); std::memcpy(p, &x, 2); break; }
    case 4: { int32_t x = static_cast<int32_t>(value); std::memcpy(p, &x, 4); break; }
    case 8: std::memcpy(p, &value, 8); break;
    default: break;
  }
}

void store_real(uint8_t* p, int width, double value) {
  if (width == 4) { float x = static_cast<float>(value); std::memcpy(p, &x, 4); }
  else if (width == 8) std::memcpy(p, &value, 8);
  else store_integer(p, width, static_cast<int64_t>(value));
}

// Stores a number into the row by the entry's value type, in the entry's width.
void store_number(const svda_var& v, int32_t row, double real, int64_t integer) {
  uint8_t* p = svda_value_at(v, row);
  if (v.type == SVDA_FLOAT) store_real(p, v.width, real);
  else store_integer(p, v.width, integer);
}

int date_failure() {
  sv_last_error = XB_ERR_INVDATE;
  return -1;
}

int digits(const char* text, int at, int n) {
  int value = 0;
  for (int i = 0; i < n; ++i) value = value * 10 + (text[at + i] - '0');
  return value;
}

// The record text of a date by the SQL length of the entry that carries it (more than 16 gives
// CCYYMMDDhhmmssmmm, less than 14 CCYYMMDD, else CCYYMMDDhhmmss) into out (room for 40
// characters), without a NUL: its length.
std::size_t put_record_text(const dt_record& d, int sql_len, char* out) {
  std::size_t n = dt_put_number(out, d.year, 4, ' ');
  n += dt_put_number(out + n, d.month, 2, '0');
  n += dt_put_number(out + n, d.day, 2, '0');
  if (sql_len < 14) return n;
  n += dt_put_number(out + n, d.hour, 2, '0');
  n += dt_put_number(out + n, d.minute, 2, '0');
  n += dt_put_number(out + n, d.second, 2, '0');
  if (sql_len > 16) n += dt_put_number(out + n, d.millisecond, 3, '0');
  return n;
}

// The record text read within room bytes (it ends at a NUL or there).
int parse_within(const char* text, std::size_t room, int sql_len, dt_record* d) {
  const int wanted = sql_len > 16 ? 17 : (sql_len < 14 ? 8 : 14);
  if (!text) return -1;
  // A shorter text of the date alone, or of date and seconds (written by a literal or by another
  // program), is read with the missing places as zeros rather than lost.
  const int length = static_cast<int>(strnlen(text, std::min<std::size_t>(room, wanted)));
  int n = 0;
  while (n < length && text[n] >= '0' && text[n] <= '9') ++n;
  for (int i = n; i < length; ++i)
    if (text[i] != ' ') return -1;
  if (n > wanted || (n != wanted && n != 8 && n != 14)) return -1;
  *d = dt_record{};
  d->year = static_cast<uint16_t>(digits(text, 0, 4));
  d->month = static_cast<uint16_t>(digits(text, 4, 2));
  d->day = static_cast<uint16_t>(digits(text, 6, 2));
  if (n >= 14) {
    d->hour = static_cast<uint16_t>(digits(text, 8, 2));
    d->minute = static_cast<uint16_t>(digits(text, 10, 2));
    d->second = static_cast<uint16_t>(digits(text, 12, 2));
  }
  if (n == 17) d->millisecond = static_cast<uint16_t>(digits(text, 14, 3));
  if (d->month < 1 || d->month > 12 || d->day < 1 || d->day > days_in_month(d->year, d->month)) return -1;
  if (d->hour > 23 || d->minute > 59 || d->second > 59) return -1;
  return 0;
}

}  // namespace

int date_record_parse(const char* text, int sql_len, dt_record* d) { return parse_within(text, 17, sql_len, d); }

int date_value_to_text(const SVDA& d, const svda_var& v, int32_t row, char* dest, int sql_len) {
  (void)d;
  if (!dest || !v.data) return date_failure();
  const uint8_t* p = svda_value_at(v, row);
  dt_record date{};
  if (v.type == SVDA_MESSAGE) {
    // The caller's text, read within its width (copied to give it its NUL).
    const std::size_t length = strnlen(reinterpret_cast<const char*>(p), v.width);
    char small[64];
    std::string large;
    const char* text = small;
    if (length < sizeof small) {
      std::memcpy(small, p, length);
      small[length] = 0;
    } else {
      large.assign(reinterpret_cast<const char*>(p), length);
      text = large.c_str();
    }
    if (dt_parse(text, &date, sql_len < 14 ? DT_DATE : DT_COMBINED) != 0) return date_failure();
  } else {
    const int64_t seconds =
        v.type == SVDA_FLOAT ? static_cast<int64_t>(read_real(p, v.width)) : read_integer(p, v.width);
    if (dt_from_seconds(seconds, date) != 0) return date_failure();
  }
  char text[40];
  const std::size_t n = put_record_text(date, sql_len, text);
  std::memcpy(dest, text, n);
  dest[n] = 0;
  return 0;
}

char* date_text_at(const svda_var& v, int32_t row) {
  if (v.conv) return reinterpret_cast<char*>(svda_conv_at(v, row));
  return reinterpret_cast<char*>(svda_value_at(v, row));
}

int date_row_to_texts(SVDA& d, int32_t row) {
  if (row < 0 || row >= d.capacity) return 0;
  for (int32_t i = 0; i < d.count; ++i) {
    svda_var& v = d.var[i];
    if ((v.sql_class & 0xff) != SVDA_CLASS_DATE || !v.conv) continue;
    if (svda_ind_get(&d, v, row) != 0) continue;
    // The conversion buffer's rows are sql_len bytes apart; the text and its NUL fit in sql_len
    // (the prepare gives a date entry with a buffer one byte more than the column's length).
    if (date_value_to_text(d, v, row, date_text_at(v, row), v.sql_len - 1) != 0) return -1;
  }
  return 0;
}

void date_texts_to_values(SVDA& d) {
  for (int32_t i = 0; i < d.count; ++i) {
    svda_var& v = d.var[i];
    if ((v.sql_class & 0xff) != SVDA_CLASS_DATE) continue;
    for (int32_t row = 0; row < d.rows && row < d.capacity; ++row) {
      const int sql_len = v.conv ? v.sql_len - 1 : v.sql_len;
      const std::size_t room = static_cast<std::size_t>(v.conv ? v.sql_len : v.width);
      dt_record date{};
      const bool value =
          svda_ind_get(&d, v, row) == 0 && parse_within(date_text_at(v, row), room, sql_len, &date) == 0;
      if (v.type == SVDA_MESSAGE) {
        char* out = reinterpret_cast<char*>(svda_value_at(v, row));
        out[0] = 0;
        if (value && v.width > 1) dt_format(date, out, sql_len < 14 ? DT_DATE : DT_COMBINED, v.width - 1u);
        continue;
      }
      dt_seconds seconds = 0;
      if (!value || dt_to_seconds(date, seconds) != 0) seconds = 0;
      store_number(v, row, static_cast<double>(seconds), seconds);
    }
  }
}

void copy_field_text(const XbaseField* field, char* dest, int room) {
  if (!dest || room <= 0) return;
  const char* p = xbase_field_ptr(field);
  int begin = 0, end = xbase_field_width(field);
  while (end > begin && p[end - 1] == ' ') --end;
  if (xbase_field_type(field) != 'C')
    while (begin < end && p[begin] == ' ') ++begin;
  const int n = std::min(end - begin, room - 1);
  std::memcpy(dest, p + begin, static_cast<std::size_t>(n));
  dest[n] = 0;
}

void fetch_record(XbaseData* data, SVDA& result, int32_t row) {
  for (int32_t i = 0; i < result.count; ++i) {
    svda_var& v = result.var[i];
    svda_ind_set(&result, v, row, 0);
    XbaseField* field = xbase_field_at(data, v.word[1] + 1);
    if (!field || !v.data) continue;
    char* text_dest = v.conv ? date_text_at(v, row) : reinterpret_cast<char*>(svda_value_at(v, row));
    const char type = xbase_field_type(field);
    if (type == 'D') {
      const int room = v.conv ? v.sql_len : (v.type == SVDA_MESSAGE ? v.width : v.sql_len);
      copy_field_text(field, text_dest, room);
      if (text_dest[0] == 0) svda_ind_set(&result, v, row, -1);
      continue;
    }
    if (type == 'L') {
      const char c = xbase_field_ptr(field)[0];
      // A blank or '?' is no value, as WHERE and other readers of the file take it.
      if (logical_unknown(c)) {
        svda_ind_set(&result, v, row, -1);
        if (v.type == SVDA_MESSAGE) {
          if (v.width >= 1) text_dest[0] = 0;
        } else {
          store_number(v, row, 0, 0);
        }
        continue;
      }
      const bool truth = !(c == 'F' || c == 'N' || c == 'f' || c == 'n');
      if (v.type == SVDA_MESSAGE) {
        if (v.width >= 2) std::memcpy(text_dest, truth ? "T" : "F", 2);
      } else {
        store_number(v, row, truth ? 1.0 : 0.0, truth ? 1 : 0);
      }
      continue;
    }
    switch (v.type) {
      case SVDA_DIGITAL: store_number(v, row, 0, xbase_field_long(field) != 0 ? 1 : 0); break;
      case SVDA_ANALOG: store_number(v, row, 0, xbase_field_int(field)); break;
      case SVDA_FLOAT: store_number(v, row, xbase_field_double(field), 0); break;
      case SVDA_MESSAGE: copy_field_text(field, text_dest, v.width); break;
      case SVDA_LONG_ANALOG: store_number(v, row, 0, xbase_field_long(field)); break;
      default: break;
    }
  }
}
