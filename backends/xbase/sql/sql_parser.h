// The dBASE engine's statement parsers: one statement text in, a sql_statement out (or nothing,
// with the parser's code in sv_last_error and its message in sv_last_text).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/xbase/sql/sql_lexer.h"
#include "backends/xbase/sql/sql_where.h"

// Statement kinds.
enum sql_kind : int32_t {
  SQLK_SELECT = 260, SQLK_UPDATE = 261, SQLK_INSERT = 262, SQLK_DELETE = 263,
  SQLK_DROP_TABLE = 264, SQLK_DROP_INDEX = 265, SQLK_CREATE_TABLE = 266,
  SQLK_CREATE_INDEX = 267, SQLK_CREATE_UNIQUE_INDEX = 268, SQLK_LOG_INTO = 269,
  SQLK_PACK_TABLE = 271, SQLK_PURGE = 272,
};

// One descriptor entry as the parser fills it: a column name (up to 11 characters) and, for
// CREATE TABLE, the type code, the size or precision and the scale.
struct sql_entry {
  std::string name;
  int16_t type_code = 0;
  int16_t length = 0;
  int16_t scale = 0;
  // For a `?` of an INSERT without a column list: its place in the VALUES list, which names
  // the column it binds to (-1 elsewhere).
  int16_t position = -1;
};

inline constexpr std::size_t sql_table_name_max = 32;

struct sql_statement {
  int32_t kind = 0;
  // The SELECT column list; none for `*`.
  std::optional<std::vector<sql_entry>> select;
  // One entry per `?` marker in marker order (SET or VALUES markers first, then the WHERE's);
  // for CREATE TABLE the column definitions, for CREATE INDEX the key columns. None when empty.
  std::optional<std::vector<sql_entry>> params;
  int32_t set_count = 0;
  // The literals of SET and VALUES lists in text order, each "value$column"; for CREATE INDEX
  // and DROP INDEX the single token of the index name.
  std::vector<std::unique_ptr<sql_token>> literals;
  where_list where;
  // Column names, each followed by any direction words, in text order.
  std::vector<std::unique_ptr<sql_token>> order_by;
  std::string table;  // up to 32 characters
};

// Parses a statement whose first token is a reserved word, or (parse_extension) a plain word:
// LOG, PURGE, PACK. prepare peeks at the first token to choose; text is rewritten in place as
// the lexer does.
std::unique_ptr<sql_statement> parse_statement(std::string& text);
std::unique_ptr<sql_statement> parse_extension(std::string& text);

// Either of the two by the first token; a text without a token is refused with -1500.
std::unique_ptr<sql_statement> sql_parse(std::string& text);

// Names the parameter entries from first on after the columns of the WHERE's `?` predicates, in
// list order, and gives each `?` value token its entry's number.
void sql_number_where_params(std::vector<sql_entry>& params, where_list& where, std::size_t first);
