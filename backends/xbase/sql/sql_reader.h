// The statement parsers' readers of names, values, numbers and expected tokens. Each one sets
// sv_last_error and returns nothing on failure, leaving the token it stopped at in the current
// token record (an empty text there means the statement text ended).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "backends/xbase/sql/sql_lexer.h"

// Parser codes.
enum sql_parse_code : int32_t {
  SQLERR_SYNTAX = -1500, SQLERR_UNSUPP = -1501, SQLERR_GARBAGE = -1502,
  SQLERR_EXPCLSPAREN = -1503, SQLERR_EXPON = -1504, SQLERR_EXPOPNPAREN = -1505,
  SQLERR_EXPCOMMA = -1506, SQLERR_NOTABLE = -1507, SQLERR_EXPDATATYPE = -1508,
  SQLERR_EXPNUMBER = -1509, SQLERR_EXPPARAM = -1510, SQLERR_EXPAND = -1511,
  SQLERR_EXPNULL = -1512, SQLERR_EXPWHERE = -1513, SQLERR_EXPFROM = -1514, SQLERR_EXPBY = -1515,
  SQLERR_EXPSET = -1516, SQLERR_EXPEQUAL = -1517, SQLERR_EXPINDEX = -1518,
  SQLERR_EXPINTO = -1519, SQLERR_EXPTABLE = -1520, SQLERR_EXPVALUES = -1521,
  SQLERR_EXPRELOP = -1522, SQLERR_EXPBOOLOP = -1523, SQLERR_EXPCOLNAME = -1524,
  SQLERR_EXPTBLNAME = -1525, SQLERR_EXPIDXNAME = -1526, SQLERR_INVNUMBER = -1527,
  SQLERR_EXPORDER = -1528, SQLERR_EXPSEARCH = -1529, SQLERR_RESERVED = -1530,
};

// Reads one name (an identifier). The end of the text, `?`, punctuation, literals and the marks
// + - / give -1524; NULL, reserved words and unsupported words give -1530.
std::unique_ptr<sql_token> sql_read_name(sql_cursor& cur);

// Reads one value: an optional sign, then `?`, a quoted text, a number (its sign put in front) or
// NULL. An unsupported word gives -1501, an unclosed quote -1500, anything else -1510.
std::unique_ptr<sql_token> sql_read_value(sql_cursor& cur);

enum class number_mode { size, value };
// Size mode accepts decimal digits only; value mode digits and points. -1527 otherwise (value
// mode) or -1509 (size mode).
bool sql_check_number(std::string_view text, number_mode mode);

// Reads the next token and checks that it has the given code (or, for a data type, class): the
// token on success; nothing with the member's code on failure.
sql_token* sql_expect_token(sql_cursor& cur, int16_t code);
sql_token* sql_expect_type(sql_cursor& cur);
// A size or precision: a number of digits only (-1509).
sql_token* sql_expect_size(sql_cursor& cur);

// The part of a written name after its first '.', cut to the 11 characters of a column name.
std::string sql_column_name(std::string_view written);

// A literal of a SET or VALUES list carries "$" and the name of its column after its value; the
// name follows the last '$', so a value holding '$' is kept whole.
void sql_literal_attach_column(sql_token& literal, std::string_view column);
std::string_view sql_literal_column(const sql_token& literal);
void sql_literal_detach_column(sql_token& literal);

// The text of a quoted literal between its quotes ('O'Brien' gives O'Brien); any other text as it
// stands.
std::string_view sql_literal_content(std::string_view text);
