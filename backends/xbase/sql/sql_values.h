// Column values of the dBASE engine: values taken from literals and bound parameters, the
// comparison of a record field with a value and the storing of a value into a field by xBase
// field type, and the mappings between SQL types and xBase fields. The column rows of an open
// table are the engine's (open_table.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backends/xbase/engine/open_table.h"
#include "platform/xbase/xbase.h"

struct SVDA;
struct svda_var;
struct sql_token;
struct sql_entry;

// A value to compare or store. kind: for a bound parameter the entry's value type (0 digital and
// 1 analog 16-bit, 2 float, 3 text, 4 long analog 32-bit); for a literal its token code (191
// quoted text, 192 number, 193 NULL). A date parameter arrives as text in its conversion buffer
// with its own type as the kind.
struct sql_value {
  int16_t kind = 0;
  bool null = false;       // kind 193 or an indicator of -1
  bool has_text = false;   // text holds the value (kinds 3, 191, 192, converted dates)
  std::string_view text;   // a quoted literal still has its quotes
  int64_t integer = 0;     // kinds 0, 1, 4
  double real = 0;         // kind 2
};

sql_value value_of_literal(const sql_token& literal);
// The value of a parameter entry at the row (NULL for a row outside the descriptor's capacity).
sql_value value_of_param(const SVDA& descriptor, const svda_var& entry, int32_t row);
// The NULL of IS NULL and IS NOT NULL.
sql_value value_null();

// A logical field's character that holds no value: a blank (a record stored without one) or '?'.
inline bool logical_unknown(char c) { return c == ' ' || c == '?'; }

// 0 when the field equals the value, 1 when the field is less, -1 when it is greater.
int field_compare(const column_row& column, const sql_value& value);

// Stores the value into the record buffer's field; 0, or -1 when sv_last_error is set (a code set
// earlier is reported too). NULL stores an empty text, which the library blank-fills.
int field_assign(const column_row& column, const sql_value& value);
// field_assign for a value that is kept (INSERT, UPDATE): a number that does not fit the field's
// width once rounded to its decimals is refused with -1231 and a text naming the column, where the
// library would have stored asterisks; a text longer than a character field (blanks beyond it
// aside), where the library would have cut it, with -1232 and such a text.
int field_store(const column_row& column, const sql_value& value);

// Compares a value text with a field of width places: a leading apostrophe opens a quoted value,
// whose closing apostrophe is not part of it; trailing blanks of the field are ignored, and a
// value longer than the field is equal when all the field's places match. 0 equal, 1 when the
// value is greater, -1 when it is less.
int text_compare_padded(std::string_view value, const char* field, int width);

// At most n characters of source up to its first blank.
std::string copy_first_word(std::string_view source, std::size_t n);
// At most n characters of source padded with blanks to n.
std::string copy_padded(std::string_view source, std::size_t n);

// The index of the column whose name equals the text exactly, or -1.
int column_index(const std::vector<column_row>& columns, std::string_view name);

// The xBase field of a CREATE TABLE column definition: 0, -1228 for a DECIMAL of 20 places or
// more, -1219 for an unknown type code.
int column_def_to_field(const sql_entry& definition, XbaseFieldDef& field);

// The descriptor entry of a column: SQL class, value type and width.
struct descriptor_shape {
  int16_t sql_class;
  uint16_t type;
  uint16_t width;
};
descriptor_shape column_descriptor_shape(const column_row& column);
