// The record buffer: fields by name or number, their texts, assignments in each field type's stored
// form, reads as numbers and logicals, blanking, the deletion byte and the record as last read.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/xbase/xbase_data.h"

namespace {

char* field_bytes(XbaseField* f) { return f->data->record.data() + f->offset; }
const char* field_bytes(const XbaseField* f) { return f->data->record.data() + f->offset; }

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Text left-aligned and blank padded (cut to the width).
void put_left(XbaseField* f, std::string_view text) {
  char* p = field_bytes(f);
  std::size_t n = std::min<std::size_t>(text.size(), std::size_t(f->width));
  if (n) std::memcpy(p, text.data(), n);
  std::memset(p + n, ' ', std::size_t(f->width) - n);
}

// Text right-aligned; asterisks when it does not fit.
void put_right(XbaseField* f, std::string_view text) {
  char* p = field_bytes(f);
  std::size_t w = std::size_t(f->width);
  if (text.size() > w) {
    std::memset(p, '*', w);
    return;
  }
  std::memset(p, ' ', w - text.size());
  std::memcpy(p + (w - text.size()), text.data(), text.size());
}

}  // namespace

// Rounds half away from zero on the number's 15 significant decimal digits (what was typed), as dBASE
// does, so that 0.125 with 2 decimals gives "0.13" and 1.005 gives "1.01" whatever the binary value.
std::string xbase_number_text(double v, int decimals) {
  if (!std::isfinite(v)) return std::string(64, '*');
  // d.dddddddddddddde+XX, as "%.14e" prints it (both round the exact binary value), at a fraction
  // of printf's cost: a FLOAT column of every logged row comes through here.
  char buf[64];
  *std::to_chars(buf, buf + sizeof buf - 1, std::fabs(v), std::chars_format::scientific, 14).ptr = 0;
  std::string digits;
  digits += buf[0];
  digits.append(buf + 2, 14);
  int point = std::atoi(std::strchr(buf, 'e') + 1) + 1;  // digits before the decimal point
  if (point <= 0) {
    digits.insert(0, std::size_t(1 - point), '0');
    point = 1;
  }
  std::size_t keep = std::size_t(point + decimals);
  if (digits.size() < keep + 1) digits.append(keep + 1 - digits.size(), '0');
  bool up = digits[keep] >= '5';
  digits.resize(keep);
  for (std::size_t i = keep; up && i-- > 0;) {
    if (digits[i] == '9') {
      digits[i] = '0';
    } else {
      ++digits[i];
      up = false;
    }
  }
  if (up) {
    digits.insert(0, 1, '1');
    ++point;
  }
  std::string whole = digits.substr(0, std::size_t(point));
  std::size_t lead = whole.find_first_not_of('0');
  whole = lead == std::string::npos ? "0" : whole.substr(lead);
  std::string text = whole;
  if (decimals > 0) text += "." + digits.substr(std::size_t(point), std::size_t(decimals));
  if (v < 0 && digits.find_first_not_of('0') != std::string::npos) text.insert(0, 1, '-');
  return text;
}

namespace {

std::string_view trimmed(const char* p, int width) {
  std::string_view s(p, std::size_t(width));
  std::size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  std::size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

// Parses a whole decimal number (leading and trailing blanks allowed). False when it is not one.
bool parse_number(std::string_view s, double* out) {
  std::size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return false;
  std::size_t b = s.find_last_not_of(' ');
  std::string t(s.substr(a, b - a + 1));
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || *end != 0) return false;
  *out = v;
  return true;
}

}  // namespace

int xbase_field_count(const XbaseData* d) { return d ? int(d->fields.size()) : 0; }

XbaseField* xbase_field(XbaseData* d, std::string_view name) {
  if (!d) return nullptr;
  std::size_t end = name.find_last_not_of(' ');
  name = end == std::string_view::npos ? std::string_view{} : name.substr(0, end + 1);
  for (XbaseField& f : d->fields)
    if (iequal(f.name, name)) return &f;
  if (d->settings->report_field_name) xbase_error(d->settings, E4FIELD_NAME, {d->path, name});
  return nullptr;
}

XbaseField* xbase_field_at(XbaseData* d, int number) {
  if (!d || number < 1 || number > int(d->fields.size())) return nullptr;
  return &d->fields[std::size_t(number - 1)];
}

const char* xbase_field_name(const XbaseField* f) { return f->name.c_str(); }
char xbase_field_type(const XbaseField* f) { return f->type; }
int xbase_field_width(const XbaseField* f) { return f->width; }
int xbase_field_decimals(const XbaseField* f) { return f->decimals; }
int xbase_field_number(const XbaseField* f) { return f->number; }
const char* xbase_field_ptr(const XbaseField* f) { return field_bytes(f); }
std::string xbase_field_text(const XbaseField* f) { return std::string(field_bytes(f), std::size_t(f->width)); }

void xbase_assign(XbaseField* f, std::string_view text) {
  f->data->changed = true;
  if (f->type == 'N' || f->type == 'F') {
    double v;
    if (parse_number(text, &v))
      put_right(f, xbase_number_text(v, f->decimals));
    else
      put_left(f, {});
    return;
  }
  put_left(f, text);
}

void xbase_assign_char(XbaseField* f, char c) {
  f->data->changed = true;
  put_left(f, std::string_view(&c, 1));
}

void xbase_assign_long(XbaseField* f, long v) {
  f->data->changed = true;
  switch (f->type) {
    case 'N':
    case 'F':
      if (f->decimals == 0)
        put_right(f, std::to_string(v));
      else
        put_right(f, xbase_number_text(double(v), f->decimals));
      return;
    case 'D': put_left(f, xbase_date_text(v)); return;
    case 'L': put_left(f, v ? "T" : "F"); return;
    default: put_left(f, std::to_string(v)); return;
  }
}

void xbase_assign_int(XbaseField* f, int v) { xbase_assign_long(f, v); }

void xbase_assign_double(XbaseField* f, double v) {
  f->data->changed = true;
  switch (f->type) {
    case 'N':
    case 'F': put_right(f, xbase_number_text(v, f->decimals)); return;
    case 'D': put_left(f, xbase_date_text(long(v))); return;
    case 'L': put_left(f, v != 0 ? "T" : "F"); return;
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", v);
      put_left(f, buf);
      return;
    }
  }
}

double xbase_field_double(const XbaseField* f) {
  switch (f->type) {
    case 'D': return double(xbase_date_day(std::string_view(field_bytes(f), 8)));
    case 'L': return xbase_field_true(f) ? 1.0 : 0.0;
    default: {
      const std::string_view t = trimmed(field_bytes(f), f->width);
      if (t.empty()) return 0.0;
      // A plain decimal text, the stored form of every number field, read without a copy; any
      // other text is read as strtod reads it (a sign, hexadecimal, a prefix before other bytes).
      double v = 0;
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec == std::errc{} && end == t.data() + t.size()) return v;
      return std::strtod(std::string(t).c_str(), nullptr);
    }
  }
}

long xbase_field_long(const XbaseField* f) {
  if (f->type == 'D') return xbase_date_day(std::string_view(field_bytes(f), 8));
  if (f->type == 'L') return xbase_field_true(f) ? 1 : 0;
  double v = xbase_field_double(f);
  if (!(v > double(std::numeric_limits<long>::min()) && v < double(std::numeric_limits<long>::max()))) return 0;
  return long(v);
}

int xbase_field_int(const XbaseField* f) {
  long v = xbase_field_long(f);
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return 0;
  return int(v);
}

bool xbase_field_true(const XbaseField* f) {
  char c = field_bytes(f)[0];
  return c == 'T' || c == 'Y' || c == 't' || c == 'y';
}

void xbase_blank(XbaseData* d) {
  std::fill(d->record.begin(), d->record.end(), ' ');
  d->changed = true;
}

char* xbase_record(XbaseData* d) { return d->record.data(); }
const char* xbase_record_old(const XbaseData* d) { return d->record_old.data(); }
void xbase_record_restore(XbaseData* d) { d->record = d->record_old; }
int xbase_record_width(const XbaseData* d) { return int(d->record.size()); }

void xbase_delete(XbaseData* d) {
  d->record[0] = kDbfDeleted;
  d->changed = true;
}

void xbase_recall(XbaseData* d) {
  d->record[0] = kDbfLive;
  d->changed = true;
}

bool xbase_deleted(const XbaseData* d) { return d->record[0] == kDbfDeleted; }
bool xbase_changed(const XbaseData* d) { return d->changed; }
void xbase_set_changed(XbaseData* d, bool changed) { d->changed = changed; }
