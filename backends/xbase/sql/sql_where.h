// WHERE clauses of the dBASE engine: the postfix list that a condition parses into, the parser
// that builds it, and its evaluation on the current record of a table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "backends/xbase/sql/sql_lexer.h"

// One node of a postfix list: an operator (NOT, OR, AND; an unmatched `(` may be left in a list)
// or a predicate (code 170..177) with its column and value tokens. The value of IS NULL and IS
// NOT NULL is a text-less NULL token; the value of a `?` carries its parameter entry in `param`.
struct where_node {
  int16_t code = 0;
  std::unique_ptr<sql_token> column;
  std::unique_ptr<sql_token> value;

  bool is_predicate() const { return code >= SQL_LT && code <= SQL_IS_NOT; }
};
using where_list = std::vector<where_node>;

// The modes of parse_where: a SELECT's condition may end before a token that cannot continue it.
enum class where_mode { select, other };

// Parses the condition after WHERE into list. Returns the number of `?` markers in it, or -1
// with the code in sv_last_error and list emptied.
int parse_where(sql_cursor& cur, where_list& list, where_mode mode);
