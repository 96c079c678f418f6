// DDL type rewriting: the generic type words of a CREATE TABLE or ALTER TABLE statement (CHAR,
// DECIMAL, INTEGER ...) become the names under which the data source lists a type of that kind,
// with the size and scale that type takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One type of the data source, as its type information lists it.
struct odbc_type_entry {
  int16_t sql_type = 0;
  std::string name;
  int16_t param_kind = 0;  // 0 none, 1 one parameter "(size)", 2 two "(size,scale)"
};

// In the driver's order; the first entry of a type wins, and an entry of type 0 ends the table.
using odbc_type_table = std::vector<odbc_type_entry>;

// The parameter kind of a type from its CREATE_PARAMS (absent: none; with a comma: two).
int16_t odbc_param_kind(const char* create_params);

// The text to prepare: a CREATE TABLE or ALTER TABLE statement rewritten, every other text as it
// stands. Empty when the statement cannot be rewritten (parameters that are not numbers, a missing
// ")", a token longer than 256 characters).
std::optional<std::string> rewrite_ddl(const odbc_type_table& types, bool informix, std::string_view text);

// The rewriting itself, on any text.
std::optional<std::string> map_ddl_types(const odbc_type_table& types, bool informix, std::string_view text);

// The next SQL type to try for `type` when the data source lacks it; 0 when there is none.
int16_t substitute_sql_type(int16_t type, const std::vector<int16_t>& tried);
