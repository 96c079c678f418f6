// The dBASE engine's SQL lexer: cuts a statement text into tokens, gives each a code and a class
// from the reserved-word table, and keeps the one shared current token record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "backends/xbase/engine/column_types.h"

// Token codes of the dialect. Reserved words and marks carry their table code; everything else
// is a quoted text, a number or an identifier. The type words carry the column types' codes
// (column_types.h: SQL_INTEGER to SQL_DECIMAL, 380 to 385).
enum sql_code : int16_t {
  SQL_FOR = 20,
  SQL_COMMA = 30, SQL_LPAREN = 32, SQL_RPAREN = 33, SQL_STAR = 34,
  SQL_WHERE = 40, SQL_BETWEEN = 41, SQL_NOT = 42, SQL_OR = 43, SQL_AND = 44,
  SQL_VALUES = 60, SQL_INTO = 61,
  SQL_SET = 80,
  SQL_ORDER = 90, SQL_BY = 91, SQL_DESC = 92, SQL_ASC = 93,
  SQL_INDEX = 100, SQL_UNIQUE = 101, SQL_ON = 102,
  SQL_TABLE = 140,
  SQL_FROM = 150, SQL_CREATE = 151, SQL_DROP = 152,
  SQL_LT = 170, SQL_LE = 171, SQL_NE = 172, SQL_EQ = 173, SQL_GT = 174, SQL_GE = 175,
  SQL_IS = 176, SQL_IS_NOT = 177,
  SQL_PARAM = 190, SQL_QUOTED = 191, SQL_NUMBER = 192, SQL_NULL = 193,
  SQL_SELECT = 260, SQL_UPDATE = 261, SQL_INSERT = 262, SQL_DELETE = 263,
  SQL_PLUS = 400, SQL_MINUS = 401, SQL_SLASH = 402,
  SQL_IDENT = 500,
};

// Token classes, computed from the code.
enum sql_class : int16_t {
  SQLC_IDENT = 800, SQLC_PARAM = 801, SQLC_LITERAL = 802, SQLC_EXTENSION = 803,
  SQLC_TYPE = 804, SQLC_STATEMENT = 805, SQLC_RELOP = 806, SQLC_VERB = 807, SQLC_TABLE = 808,
  SQLC_INDEX = 809, SQLC_ORDER = 810, SQLC_SET = 811, SQLC_VALUES = 812, SQLC_BOOL = 813,
  SQLC_FOR = 814, SQLC_PUNCT = 815, SQLC_UNSUPPORTED = 816,
};

// The longest token text kept; further characters of a token are passed over and dropped.
inline constexpr std::size_t sql_token_max = 256;

struct sql_token {
  int16_t code = 0;
  int16_t cls = 0;
  // Parameter entry of a `?`, or column number of a literal or a column name; the lexer never
  // sets it.
  int16_t param = -1;
  // Set by the lexer when the token opened a quote that the text never closed.
  bool open_quote = false;
  std::string text;
};

// A statement text being read. The lexer writes into the text only to rewrite quote characters
// to apostrophes and to end the text at a ';' that stands where a token would begin.
struct sql_cursor {
  std::string* text = nullptr;
  std::size_t pos = 0;
};

enum class sql_move { advance, peek };
enum class sql_case { upper, raw };

// Cuts the next token into the current record's text and returns that text, or nullptr at the
// end of the text.
const std::string* sql_cut_token(sql_cursor& cur, sql_move move, sql_case casing);

// The shared current token record; every read writes into it.
sql_token& sql_current_token();

// Read modes of the parsers. The plain reads return the current record (nullptr at the end);
// sql_read_token_new returns a record that the caller owns.
sql_token* sql_read_token(sql_cursor& cur);
sql_token* sql_first_token(sql_cursor& cur);
sql_token* sql_peek_token(sql_cursor& cur);
std::unique_ptr<sql_token> sql_read_token_new(sql_cursor& cur);
sql_token* sql_read_raw_token(sql_cursor& cur);

std::unique_ptr<sql_token> sql_token_new(std::string_view text);
std::unique_ptr<sql_token> sql_token_copy(const sql_token* token);

int16_t sql_token_code(std::string_view text);
int16_t sql_token_class(int16_t code);

struct sql_reserved_word {
  const char* word;
  int16_t code;
};
// Index of the word's row in a table sorted by byte order, or -1.
int sql_reserved_lookup(std::string_view word, const sql_reserved_word* table, int rows);
// The dialect's reserved-word table and its row count.
const sql_reserved_word* sql_reserved_table();
int sql_reserved_count();
