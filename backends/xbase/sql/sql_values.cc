// Comparing record fields with values and storing values into fields, by xBase field type, and
// the mappings between the engine's SQL types and xBase fields.
#include "backends/xbase/sql/sql_values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/sql/sql_lexer.h"
#include "backends/xbase/sql/sql_parser.h"
#include "backends/xbase/sql/sql_reader.h"
#include "core/backend/svda.h"

namespace {

// Builds sql_value records from literal tokens and bound parameter entries, then compares or
// stores them against the xBase fields of a record buffer, choosing the rule by the field's type
// letter. A value views text it does not own, so the token or parameter buffer must outlive it.
// field_store adds width checks around field_assign and reports through sv_last_error and a
// message text. The last functions map CREATE TABLE definitions to xBase fields and columns to
// descriptor entries.
enum : int16_t { KIND_DIGITAL = 0, KIND_ANALOG = 1, KIND_FLOAT = 2, KIND_TEXT = 3, KIND_LONG = 4 };

bool is_integer_kind(int16_t kind) {
  return kind == KIND_DIGITAL || kind == KIND_ANALOG || kind == KIND_LONG;
}

// The text a value stands for: a quoted literal without its quotes.
std::string_view content(const sql_value& v) {
  return v.kind == SQL_QUOTED ? sql_literal_content(v.text) : v.text;
}

// strtod needs a terminated string, so the view is copied; text that does not start with a number
// gives 0.
double text_real(std::string_view text) {
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

// Decimal integer at the start of the text (blanks and one sign allowed), held within 32 bits.
int32_t text_integer(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Once past INT32_MAX the sum is pinned one above it, so it cannot overflow and "-2147483648"
    // negates to exactly INT32_MIN, while "99999999999" gives INT32_MAX.
    if (v > INT32_MAX) v = int64_t(INT32_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int32_t real_to_int32(double d) {
  // NaN, the only value unequal to itself, gives 0; out-of-range reals clamp to the int32 ends,
  // others are truncated (-2.7 gives -2).
  if (!(d == d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(std::trunc(d));
}

double value_real(const sql_value& v) {
  if (is_integer_kind(v.kind)) return static_cast<double>(v.integer);
  if (v.kind == KIND_FLOAT) return v.real;
  return text_real(content(v));
}

int32_t value_int32(const sql_value& v) {
  if (is_integer_kind(v.kind)) {
    if (v.integer > INT32_MAX) return INT32_MAX;
    if (v.integer < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v.integer);
  }
  if (v.kind == KIND_FLOAT) return real_to_int32(v.real);
  // Text kinds read only the leading integer: "12.7" gives 12, and a quoted '42' is read after its
  // quote is dropped.
  return text_integer(content(v));
}

bool false_letter(char c) { return c == 'F' || c == 'f' || c == 'N' || c == 'n'; }

bool value_truth(const sql_value& v) {
  if (is_integer_kind(v.kind)) return v.integer != 0;
  if (v.kind == KIND_FLOAT) return v.real != 0;
  if (v.kind == SQL_NUMBER) return text_real(v.text) != 0;
  const std::string_view t = content(v);
  // Other text is true unless its first character is F, f, N or n; an empty text counts as true,
  // and a number literal such as "0.0" is false by its value.
  return t.empty() || !false_letter(t.front());
}

// 1 when a < b (the field less than the value), 0 equal, -1 greater.
template <class T>
int order(T field, T value) {
  // The sign is from the field's side, matching compare_padded_raw: a value greater than the field
  // gives 1 either way.
  if (field < value) return 1;
  if (field > value) return -1;
  return 0;
}

// The value as text, for date fields: numbers without a text are written out.
std::string value_text(const sql_value& v) {
  if (v.has_text) return std::string(content(v));
  if (v.kind == KIND_FLOAT) {
    char buf[64];
    // to_chars writes the shortest text that reads back to the same double; a failure gives an
    // empty text.
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.real);
    return ec == std::errc() ? std::string(buf, p) : std::string();
  }
  return std::to_string(v.integer);
}

int compare_padded_raw(std::string_view value, const char* field, int width) {
  // A width of zero or less leaves no places, so every value compares equal.
  const std::size_t places = width > 0 ? static_cast<std::size_t>(width) : 0;
  std::size_t i = 0;
  while (i < value.size() && i < places && value[i] == field[i]) ++i;
  // All the field's places matched, so a longer value is still equal: "ABCDEFG" against "ABCDE" of
  // width 5 gives 0.
  if (i == places) return 0;
  // The value ended early: equal only if the rest of the field is blank, so "AB" equals "AB   "
  // but is less than "ABC  ".
  if (i == value.size()) {
    while (i < places && field[i] == ' ') ++i;
    return i == places ? 0 : -1;
  }
  // Bytes order as unsigned, as the index keys do.
  return static_cast<unsigned char>(value[i]) > static_cast<unsigned char>(field[i]) ? 1 : -1;
}

}  // namespace

sql_value value_of_literal(const sql_token& literal) {
  sql_value v;
  // The kind is the token code and text views the token's own string, quotes included; a NULL
  // keeps its text but has_text stays false.
  v.kind = literal.code;
  v.null = literal.code == SQL_NULL;
  v.has_text = !v.null;
  v.text = literal.text;
  return v;
}

sql_value value_null() {
  sql_value v;
  v.kind = SQL_NULL;
  v.null = true;
  return v;
}

sql_value value_of_param(const SVDA& descriptor, const svda_var& entry, int32_t row) {
  sql_value v;
  v.kind = static_cast<int16_t>(entry.type);
  if (row < 0 || row >= descriptor.capacity) {
    v.null = true;
    return v;
  }
  // The indicator marks NULL, but the buffer is still read below, so the value fields are filled
  // either way.
  v.null = svda_ind_get(&descriptor, entry, row) == -1;
  // Buffers are read by their declared widths, never past them.
  if (entry.conv) {
    // A date parameter in its text form, made by the executors.
    const char* text = reinterpret_cast<const char*>(svda_conv_at(entry, row));
    // The conversion buffer turns the entry into text, which is what lets field_assign accept a
    // date parameter.
    v.kind = KIND_TEXT;
    v.has_text = true;
    v.text = std::string_view(text, strnlen(text, entry.sql_len));
    return v;
  }
  if (!entry.data) {
    v.null = true;
    return v;
  }
  const uint8_t* at = svda_value_at(entry, row);
  switch (entry.type) {
    case KIND_DIGITAL:
    case KIND_ANALOG: {
      int16_t x = 0;
      // A buffer narrower than the type leaves the value at 0.
      if (entry.width >= sizeof x) std::memcpy(&x, at, sizeof x);
      v.integer = x;
      break;
    }
    case KIND_LONG: {
      int32_t x = 0;
      if (entry.width >= sizeof x) std::memcpy(&x, at, sizeof x);
      v.integer = x;
      break;
    }
    case KIND_FLOAT: {
      double x = 0;
      if (entry.width >= sizeof x) std::memcpy(&x, at, sizeof x);
      v.real = x;
      break;
    }
    default: {
      const char* text = reinterpret_cast<const char*>(at);
      v.has_text = true;
      // Text ends at the first NUL or at the declared width, whichever comes first.
      v.text = std::string_view(text, strnlen(text, entry.width));
      break;
    }
  }
  return v;
}

int text_compare_padded(std::string_view value, const char* field, int width) {
  return compare_padded_raw(sql_literal_content(value), field, width);
}

int field_compare(const column_row& column, const sql_value& value) {
  const char* field = xbase_field_ptr(column.field);
  switch (column.type) {
    case 'C':
      // NULL compares as an empty text, so it equals a field that is all blanks.
      if (value.null) return compare_padded_raw("", field, column.width);
      if (value.kind == KIND_TEXT || value.kind == SQL_QUOTED)
        return compare_padded_raw(content(value), field, column.width);
      // A number against a character field is compared with the field read as a double.
      return order(xbase_field_double(column.field), value_real(value));
    case 'D':
      if (value.null) return compare_padded_raw("", field, column.width);
      // A text value (a date parameter's text, a literal) is compared in place: no copy per row.
      if (value.has_text) return compare_padded_raw(content(value), field, column.width);
      return compare_padded_raw(value_text(value), field, column.width);
    case 'N':
    case 'F':
      // A numeric field is never equal to NULL.
      if (value.null) return 1;
      // INTEGER and SMALLINT columns compare as 32-bit integers, so a value of 12.7 matches a
      // field of 12; other numeric columns compare as doubles.
      if (column.sql_type == SQL_INTEGER || column.sql_type == SQL_SMALLINT)
        return order(static_cast<int32_t>(xbase_field_int(column.field)), value_int32(value));
      return order(xbase_field_double(column.field), value_real(value));
    case 'L': {
      const char c = field[0];
      // NULL equals only an unknown field character, a blank or '?'.
      if (value.null) return logical_unknown(c) ? 0 : 1;
      const bool field_true = c == 'T' || c == 't' || c == 'Y' || c == 'y';
      // A field holding neither a true nor a false letter equals no value.
      if (!field_true && !false_letter(c)) return 1;
      return field_true == value_truth(value) ? 0 : 1;
    }
    default:
      return 1;
  }
}

int field_assign(const column_row& column, const sql_value& value) {
  // A nonzero code left from an earlier step makes the store fail untouched, so sv_last_error must
  // be cleared before the first store.
  if (sv_last_error != 0) return -1;
  XbaseField* field = column.field;
  if (value.null) {
    xbase_assign(field, "");
    return 0;
  }
  switch (column.type) {
    case 'C':
      // A number into a character field is written by the library as a long or a double; a number
      // literal with a point, like "12.5", goes as a double.
      if (is_integer_kind(value.kind)) xbase_assign_long(field, static_cast<long>(value.integer));
      else if (value.kind == KIND_FLOAT) xbase_assign_double(field, value.real);
      else if (value.kind == SQL_NUMBER && value.text.find('.') != std::string_view::npos)
        xbase_assign_double(field, text_real(value.text));
      else if (value.kind == SQL_NUMBER) xbase_assign_long(field, text_integer(value.text));
      else xbase_assign(field, content(value));
      return 0;
    case 'D':
      // Only text kinds are dates; a date parameter qualifies because value_of_param turns its
      // conversion buffer into KIND_TEXT.
      if (value.kind != KIND_TEXT && value.kind != SQL_QUOTED) {
        sv_last_error = XB_ERR_INVDATE;
        return -1;
      }
      xbase_assign(field, content(value));
      return 0;
    case 'N':
    case 'F':
      if (is_integer_kind(value.kind)) xbase_assign_long(field, static_cast<long>(value.integer));
      else if (value.kind == KIND_FLOAT) xbase_assign_double(field, value.real);
      else if (value.kind == KIND_TEXT) xbase_assign(field, value.text);
      else xbase_assign_double(field, text_real(content(value)));
      return 0;
    case 'L':
      // Every value is stored as T or F; an unknown character is never written.
      xbase_assign(field, value_truth(value) ? "T" : "F");
      return 0;
    default:
      sv_last_error = XB_ERR_INVDATATYPE;
      return -1;
  }
}

int field_store(const column_row& column, const sql_value& value) {
  if (column.type == 'C' && !value.null && (value.kind == KIND_TEXT || value.kind == SQL_QUOTED)) {
    // The library would keep the field's width of it; blanks beyond the width lose nothing.
    const std::string_view text = content(value);
    // Trailing blanks do not count: with width 5, "ABC   " fits and "ABCDEF" is refused.
    const std::size_t end = text.find_last_not_of(' ');
    const std::size_t length = end == std::string_view::npos ? 0 : end + 1;
    if (length > static_cast<std::size_t>(column.width))
      return xb_fail_with_text(XB_ERR_TEXTFIT, "Text value of " + std::to_string(length) +
                                                   " characters does not fit column " + column.name + " (width " +
                                                   std::to_string(column.width) + ").");
  }
  if (field_assign(column, value) != 0) return -1;
  // The library marks a number too wide for the field with a leading '*', which is reported as the
  // -1231 failure.
  if ((column.type != 'N' && column.type != 'F') || xbase_field_ptr(column.field)[0] != '*') return 0;
  return xb_fail_with_text(XB_ERR_NUMFIT, "Numeric value does not fit column " + column.name + " (width " +
                                               std::to_string(column.width) + ", " + std::to_string(column.decimals) +
                                               " decimals).");
}

std::string copy_first_word(std::string_view source, std::size_t n) {
  // The source is cut to n before the blank is sought: ("AB CD", 10) gives "AB", ("ABCDEF", 3)
  // gives "ABC".
  source = source.substr(0, n);
  return std::string(source.substr(0, source.find(' ')));
}

std::string copy_padded(std::string_view source, std::size_t n) {
  // ("AB", 4) gives "AB  "; a longer source is cut to n.
  std::string out(source.substr(0, n));
  out.resize(n, ' ');
  return out;
}

int column_index(const std::vector<column_row>& columns, std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == name) return static_cast<int>(i);
  return -1;
}

int column_def_to_field(const sql_entry& definition, XbaseFieldDef& field) {
  field.name = definition.name;
  // decimals is reset first, so only FLOAT and DECIMAL leave it nonzero.
  field.decimals = 0;
  switch (definition.type_code) {
    case SQL_INTEGER: field.type = 'N'; field.width = 11; return 0;
    case SQL_SMALLINT: field.type = 'N'; field.width = 6; return 0;
    case SQL_FLOAT: field.type = 'F'; field.width = 11; field.decimals = 5; return 0;
    case SQL_CHAR: field.type = 'C'; field.width = definition.length; return 0;
    // CCYYMMDDhhmmssttt: the date, the time of day and its milliseconds (other readers take the
    // first 8 places as the date).
    case SQL_DATE: field.type = 'D'; field.width = 17; return 0;
    case SQL_DECIMAL: {
      const int precision = definition.length;
      const int scale = definition.scale;
      // One place is added for the point when there is a scale and the precision is under 19:
      // DECIMAL(10,2) gives width 11 with 2 decimals, DECIMAL(19,2) stays 19, and DECIMAL(20,0) is
      // refused.
      const int width = precision + (scale > 0 && precision < 19 ? 1 : 0);
      if (width >= 20) return XB_ERR_DECWIDTH;
      field.type = 'N';
      field.width = width;
      field.decimals = scale;
      return 0;
    }
    default: return XB_ERR_INVDATATYPE;
  }
}

descriptor_shape column_descriptor_shape(const column_row& column) {
  const uint16_t width = static_cast<uint16_t>(column.width);
  switch (column.sql_type) {
    case SQL_INTEGER: return {51, 4, 4};
    // SMALLINT takes value type 0 for logical columns and 1 otherwise, both 16-bit entries of
    // width 2.
    case SQL_SMALLINT: return {51, static_cast<uint16_t>(column.type == 'L' ? 0 : 1), 2};
    case SQL_FLOAT:
    case SQL_DECIMAL: return {51, 2, 8};
    // A character entry is one place wider than its field.
    case SQL_CHAR: return {50, 3, static_cast<uint16_t>(width + 1)};
    // Date fields narrower than 14 places get an entry width of 11, wider ones 20.
    case SQL_DATE: return {52, 3, static_cast<uint16_t>(column.width < 14 ? 11 : 20)};
    default: return {0, 0, 0};
  }
}
