// Readers of names, values, numbers and expected tokens for the statement parsers.
#include "backends/xbase/sql/sql_reader.h"

#include "backends/xbase/engine/engine_errors.h"

// Reads the pieces the statement parsers need from the cursor and turns each failure into a parser
// code through xb_fail, so a caller only tests for nothing. Names and values come back as owned
// copies, while the expect readers return the pointer sql_read_token gives. The literal helpers
// tag a SET or VALUES literal with its column after a '$', read that name back and strip it again.
std::unique_ptr<sql_token> sql_read_name(sql_cursor& cur) {
  std::unique_ptr<sql_token> tok = sql_read_token_new(cur);
  if (!tok) return xb_fail(SQLERR_EXPCOLNAME, nullptr);
  if (tok->code == SQL_IDENT) return tok;
  // NULL, the token classes from SQLC_TYPE through SQLC_FOR and the codes 403 to 423 count as
  // reserved (-1530); every other non-identifier gives -1524.
  const bool reserved = tok->code == SQL_NULL || (tok->cls >= SQLC_TYPE && tok->cls <= SQLC_FOR) ||
                        (tok->code >= 403 && tok->code <= 423);
  return xb_fail(reserved ? SQLERR_RESERVED : SQLERR_EXPCOLNAME, nullptr);
}

std::unique_ptr<sql_token> sql_read_value(sql_cursor& cur) {
  sql_token* tok = sql_read_token(cur);
  if (!tok) return xb_fail(SQLERR_EXPPARAM, nullptr);
  char sign = 0;
  // The sign is kept aside and the next token read; it is put back only in front of a number, so
  // before `?`, NULL or a quoted text it is dropped.
  if (tok->code == SQL_PLUS || tok->code == SQL_MINUS) {
    sign = tok->code == SQL_MINUS ? '-' : '+';
    tok = sql_read_token(cur);
    if (!tok) return xb_fail(SQLERR_EXPPARAM, nullptr);
  }
  switch (tok->code) {
    case SQL_PARAM:
    case SQL_NULL:
      return sql_token_copy(tok);
    case SQL_QUOTED:
      // A quote that the text never closes would swallow the rest of the statement into a value.
      if (tok->open_quote) return xb_fail(SQLERR_SYNTAX, nullptr);
      return sql_token_copy(tok);
    case SQL_NUMBER: {
      // sql_check_number sets the code itself. For "-3.5" the token checked is "3.5" and the copy
      // becomes "-3.5".
      if (!sql_check_number(tok->text, number_mode::value)) return nullptr;
      std::unique_ptr<sql_token> value = sql_token_copy(tok);
      if (sign) value->text.insert(value->text.begin(), sign);
      return value;
    }
    default:
      return xb_fail(tok->cls == SQLC_UNSUPPORTED ? SQLERR_UNSUPP : SQLERR_EXPPARAM, nullptr);
  }
}

bool sql_check_number(std::string_view text, number_mode mode) {
  for (char c : text) {
    if (c >= '0' && c <= '9') continue;
    if (mode == number_mode::value && c == '.') continue;
    sv_last_error = mode == number_mode::value ? SQLERR_INVNUMBER : SQLERR_EXPNUMBER;
    return false;
  }
  return true;
}

sql_token* sql_expect_token(sql_cursor& cur, int16_t code) {
  struct expected { int16_t code; int32_t error; };
  static constexpr expected codes[] = {
      {SQL_AND, SQLERR_EXPAND},       {SQL_BY, SQLERR_EXPBY},        {SQL_RPAREN, SQLERR_EXPCLSPAREN},
      {SQL_COMMA, SQLERR_EXPCOMMA},   {SQL_EQ, SQLERR_EXPEQUAL},     {SQL_FROM, SQLERR_EXPFROM},
      {SQL_NULL, SQLERR_EXPNULL},     {SQL_ON, SQLERR_EXPON},        {SQL_LPAREN, SQLERR_EXPOPNPAREN},
      {SQL_ORDER, SQLERR_EXPORDER},   {SQL_SET, SQLERR_EXPSET},      {SQL_WHERE, SQLERR_EXPWHERE},
      {SQL_INTO, SQLERR_EXPINTO},     {SQL_TABLE, SQLERR_EXPTABLE},  {SQL_INDEX, SQLERR_EXPINDEX},
      {SQL_VALUES, SQLERR_EXPVALUES},
  };
  // The whole table is searched; a code with no entry reports the general -1500.
  int32_t error = SQLERR_SYNTAX;
  for (const expected& e : codes)
    if (e.code == code) error = e.error;
  // A code left from an earlier read is cleared, so a success leaves sv_last_error at 0.
  sv_last_error = 0;
  sql_token* tok = sql_read_token(cur);
  // The end of the text and a token of another code give the same failure.
  if (!tok || tok->code != code) return xb_fail(error, nullptr);
  return tok;
}

sql_token* sql_expect_type(sql_cursor& cur) {
  sv_last_error = 0;
  sql_token* tok = sql_read_token(cur);
  if (!tok || tok->cls != SQLC_TYPE) return xb_fail(SQLERR_EXPDATATYPE, nullptr);
  return tok;
}

sql_token* sql_expect_size(sql_cursor& cur) {
  sv_last_error = 0;
  sql_token* tok = sql_read_token(cur);
  if (!tok || tok->code != SQL_NUMBER) return xb_fail(SQLERR_EXPNUMBER, nullptr);
  if (!sql_check_number(tok->text, number_mode::size)) return nullptr;
  return tok;
}

// Only the first '.' is cut: "t.custname" gives "custname", "a.b.c" gives "b.c", and a longer name
// keeps its first 11 characters.
std::string sql_column_name(std::string_view written) {
  const std::size_t dot = written.find('.');
  if (dot != std::string_view::npos) written.remove_prefix(dot + 1);
  return std::string(written.substr(0, 11));
}

void sql_literal_attach_column(sql_token& literal, std::string_view column) {
  literal.text += '$';
  literal.text += column;
}

std::string_view sql_literal_column(const sql_token& literal) {
  // For "'a$b'$NAME" the last '$' splits off "NAME", and detaching leaves "'a$b'".
  const std::size_t mark = literal.text.rfind('$');
  if (mark == std::string::npos) return {};
  return std::string_view(literal.text).substr(mark + 1);
}

void sql_literal_detach_column(sql_token& literal) {
  const std::size_t mark = literal.text.rfind('$');
  if (mark != std::string::npos) literal.text.resize(mark);
}

// 'abc' gives abc; a lone opening quote, as in 'abc, is dropped, and a text of just ' gives an
// empty content.
std::string_view sql_literal_content(std::string_view text) {
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
    return text.substr(1, text.size() - 2);
  if (!text.empty() && text.front() == '\'') return text.substr(1);
  return text;
}
