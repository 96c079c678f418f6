// The SQL types of the dBASE engine's columns: what describe reports for a field, and the codes
// that the dialect's type words carry (the lexer's token codes include them).
#pragma once

#include <cstdint>

enum sql_type_code : int16_t {
  SQL_INTEGER = 380, SQL_SMALLINT = 381, SQL_FLOAT = 382, SQL_CHAR = 383, SQL_DATE = 384,
  SQL_DECIMAL = 385,
};
