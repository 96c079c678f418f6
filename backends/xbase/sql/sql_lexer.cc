// The dBASE engine's SQL lexer: token cutting, the reserved-word table and token classes.
#include "backends/xbase/sql/sql_lexer.h"

#include <cstring>

namespace {

// Held in ascending byte order: marks sort before letters. A word added here must keep the order,
// which the binary search relies on.
constexpr sql_reserved_word reserved_words[] = {
    {"(", SQL_LPAREN},      {")", SQL_RPAREN},        {"*", SQL_STAR},
    {"+", SQL_PLUS},        {",", SQL_COMMA},         {"-", SQL_MINUS},
    {"/", SQL_SLASH},       {"<", SQL_LT},            {"<=", SQL_LE},
    {"<>", SQL_NE},         {"=", SQL_EQ},            {">", SQL_GT},
    {">=", SQL_GE},         {"?", SQL_PARAM},         {"ALL", 403},
    {"ALTER", 404},         {"AND", SQL_AND},         {"ANY", 405},
    {"ASC", SQL_ASC},       {"ASCENDING", SQL_ASC},   {"AVG", 406},
    {"BETWEEN", SQL_BETWEEN}, {"BY", SQL_BY},         {"CHAR", SQL_CHAR},
    {"CHARACTER", SQL_CHAR}, {"COUNT", 407},          {"CREATE", SQL_CREATE},
    {"CURRENT", 408},       {"DATE", SQL_DATE},       {"DEC", SQL_DECIMAL},
    {"DECIMAL", SQL_DECIMAL}, {"DELETE", SQL_DELETE}, {"DESC", SQL_DESC},
    {"DESCENDING", SQL_DESC}, {"DISTINCT", 409},      {"DROP", SQL_DROP},
    {"EXISTS", 410},        {"FLOAT", SQL_FLOAT},     {"FOR", SQL_FOR},
    {"FROM", SQL_FROM},     {"GROUP", 411},           {"HAVING", 412},
    {"IN", 413},            {"INDEX", SQL_INDEX},     {"INSERT", SQL_INSERT},
    {"INT", SQL_INTEGER},   {"INTEGER", SQL_INTEGER}, {"INTERSECT", 414},
    {"INTO", SQL_INTO},     {"IS", SQL_IS},           {"LIKE", 415},
    {"MAX", 416},           {"MIN", 417},             {"MINUS", 418},
    {"NOT", SQL_NOT},       {"NULL", SQL_NULL},       {"NUMBER", SQL_DECIMAL},
    {"NUMERIC", SQL_DECIMAL}, {"ON", SQL_ON},         {"OR", SQL_OR},
    {"ORDER", SQL_ORDER},   {"SELECT", SQL_SELECT},   {"SET", SQL_SET},
    {"SMALLINT", SQL_SMALLINT}, {"SOME", 419},        {"SUM", 420},
    {"SYNONYM", 421},       {"TABLE", SQL_TABLE},     {"UNION", 422},
    {"UNIQUE", SQL_UNIQUE}, {"UPDATE", SQL_UPDATE},   {"VALUES", SQL_VALUES},
    {"VARCHAR", SQL_CHAR},  {"VIEW", 423},            {"WHERE", SQL_WHERE},
};
// A row added to or removed from the table must also change this count, or the build stops.
constexpr int reserved_rows = sizeof reserved_words / sizeof reserved_words[0];
static_assert(reserved_rows == 75);

// These are the marks that always form a token of their own. The '\0' test is needed because
// strchr matches the terminator of its set when given a zero byte.
bool is_single_mark(char c) { return std::strchr("()*+,-/=?", c) != nullptr && c != '\0'; }

// Upper-casing covers ASCII letters only and does not depend on the locale; every other byte
// passes through unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Cuts the next token and fills in the shared record's code and class. With classify false, every
// token is marked an identifier, reserved words included; the raw read relies on this to take a
// name as written.
sql_token* read_into_current(sql_cursor& cur, sql_move move, sql_case casing, bool classify) {
  const std::string* text = sql_cut_token(cur, move, casing);
  sql_token& tok = sql_current_token();
  // At the end of the text the record's text is cleared, but its code and class stay as they were.
  if (!text) return nullptr;
  if (classify) {
    tok.code = sql_token_code(tok.text);
    tok.cls = sql_token_class(tok.code);
  } else {
    tok.code = SQL_IDENT;
    tok.cls = SQLC_IDENT;
  }
  return &tok;
}

}  // namespace

namespace {
// The token the lexer cut last: the parsers read it in place.
sql_token current_token;
}  // namespace

sql_token& sql_current_token() { return current_token; }

const std::string* sql_cut_token(sql_cursor& cur, sql_move move, sql_case casing) {
  sql_token& tok = sql_current_token();
  tok.text.clear();
  tok.open_quote = false;
  if (!cur.text) return nullptr;
  std::string& s = *cur.text;
  std::size_t pos = cur.pos;
  while (pos < s.size() && s[pos] == ' ') ++pos;
  // The cursor moves past the spaces even for a peek, so the peek's restart point is the token's
  // first character.
  cur.pos = pos;
  if (pos < s.size() && s[pos] == ';') {
    // The statement ends here: every later read finds no token.
    s.resize(pos);
    return nullptr;
  }
  const std::size_t start = pos;
  bool in_quotes = false;
  char quote = 0;
  bool first = true;
  // Characters past sql_token_max are dropped but still passed over, so the cursor still ends
  // after the whole token.
  auto copy = [&](char c) {
    if (tok.text.size() >= sql_token_max) return;
    tok.text.push_back(casing == sql_case::upper && !in_quotes ? upper(c) : c);
  };
  while (pos < s.size()) {
    const char c = s[pos];
    if (c == ' ') {
      if (!in_quotes) break;
      copy(c);
      ++pos;
    } else if (is_single_mark(c) || c == '<' || c == '>') {
      if (in_quotes) {
        copy(c);
        ++pos;
      } else {
        if (first) {
          copy(c);
          ++pos;
          // `<` and `>` take one more of `<`, `>` or `=` with them.
          const bool relation = c == '<' || c == '>';
          if (relation && pos < s.size() && (s[pos] == '<' || s[pos] == '>' || s[pos] == '='))
            copy(s[pos++]);
        }
        break;
      }
    } else if (c == '"' || c == '\'') {
      // The first quote character met decides the quote, and the other kind then counts as an
      // ordinary character. For example, "it's" gives the text 'it's'.
      if (quote == 0) quote = c;
      if (c != quote) {
        copy(c);
        ++pos;
      } else if (!in_quotes && !first) {
        break;
      } else if (in_quotes && pos + 1 < s.size() && s[pos + 1] == quote) {
        // A doubled quote inside quotes stands for one quote character of the text.
        copy(quote);
        // Both characters of the doubled quote are passed over: 'it''s' gives the text 'it's'.
        pos += 2;
      } else {
        // The opening or closing quote is rewritten to an apostrophe, both in the statement text
        // and in the token. This way sql_token_code sees every quoted token start with an
        // apostrophe.
        in_quotes = !in_quotes;
        s[pos] = '\'';
        // The quote itself is never upper-cased, so its place in or out of quotes is irrelevant.
        copy('\'');
        ++pos;
        if (!in_quotes) break;
      }
    } else {
      copy(c);
      ++pos;
    }
    first = false;
  }
  // An unclosed quote runs to the end of the text, spaces and marks included.
  tok.open_quote = in_quotes;
  // A peek leaves the cursor at the token's first character, so the next read cuts the same token
  // again.
  cur.pos = move == sql_move::advance ? pos : start;
  // The text is empty only when the cursor stood at the end of the text, since any character
  // reached is copied.
  if (tok.text.empty()) return nullptr;
  return &tok.text;
}

sql_token* sql_read_token(sql_cursor& cur) {
  return read_into_current(cur, sql_move::advance, sql_case::upper, true);
}
sql_token* sql_first_token(sql_cursor& cur) { return sql_read_token(cur); }
sql_token* sql_peek_token(sql_cursor& cur) {
  return read_into_current(cur, sql_move::peek, sql_case::upper, true);
}
sql_token* sql_read_raw_token(sql_cursor& cur) {
  return read_into_current(cur, sql_move::advance, sql_case::raw, false);
}

// Copies the shared record so that the token survives the next read; the result is nullptr at the
// end of the text.
std::unique_ptr<sql_token> sql_read_token_new(sql_cursor& cur) {
  return sql_token_copy(sql_read_token(cur));
}

// The new token has only its text, cut to sql_token_max; its code and class stay 0 and its param
// -1.
std::unique_ptr<sql_token> sql_token_new(std::string_view text) {
  auto tok = std::make_unique<sql_token>();
  tok->text.assign(text.substr(0, sql_token_max));
  return tok;
}

std::unique_ptr<sql_token> sql_token_copy(const sql_token* token) {
  if (!token) return nullptr;
  return std::make_unique<sql_token>(*token);
}

// Binary search in the byte order that std::string_view::compare uses. With rows of 0, hi starts
// at -1 and the result is -1 at once.
int sql_reserved_lookup(std::string_view word, const sql_reserved_word* table, int rows) {
  int lo = 0, hi = rows - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int cmp = word.compare(table[mid].word);
    if (cmp == 0) return mid;
    if (cmp < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return -1;
}

const sql_reserved_word* sql_reserved_table() { return reserved_words; }
int sql_reserved_count() { return reserved_rows; }

// Reserved words and marks are looked up first. Otherwise the first character decides: a digit or
// '.' gives a number, an apostrophe gives a quoted text, and anything else an identifier. A sign
// is cut as its own mark, so -5 arrives as '-' and then 5.
int16_t sql_token_code(std::string_view text) {
  const int row = sql_reserved_lookup(text, reserved_words, reserved_rows);
  if (row >= 0) return reserved_words[row].code;
  if (text.empty()) return SQL_IDENT;
  const char c = text[0];
  if ((c >= '0' && c <= '9') || c == '.') return SQL_NUMBER;
  if (c == '\'') return SQL_QUOTED;
  return SQL_IDENT;
}

// The class comes from the first range that holds the code. For example, SQL_IS_NOT (177) falls in
// 170..177 and is a relational operator, and SQL_PLUS (400) falls in 400..499 and is unsupported.
// Code 0 gives -1.
int16_t sql_token_class(int16_t code) {
  struct range { int16_t lo, hi, cls; };
  static constexpr range ranges[] = {
      {500, 500, SQLC_IDENT},    {190, 190, SQLC_PARAM},     {191, 193, SQLC_LITERAL},
      {269, 272, SQLC_EXTENSION}, {380, 385, SQLC_TYPE},     {260, 268, SQLC_STATEMENT},
      {170, 177, SQLC_RELOP},    {150, 152, SQLC_VERB},      {140, 140, SQLC_TABLE},
      {100, 102, SQLC_INDEX},    {90, 93, SQLC_ORDER},       {80, 80, SQLC_SET},
      {60, 61, SQLC_VALUES},     {40, 44, SQLC_BOOL},        {20, 20, SQLC_FOR},
      {30, 34, SQLC_PUNCT},      {400, 499, SQLC_UNSUPPORTED},
  };
  for (const range& r : ranges)
    if (code >= r.lo && code <= r.hi) return r.cls;
  return -1;
}
