// Creating a table from a schema of the catalogue: one CREATE TABLE, then one CREATE [UNIQUE]
// INDEX per index of the schema; when an index fails, the indexes made before it and the table
// are dropped again, so a failed creation leaves nothing behind.
#pragma once

#include <cstddef>
#include <string>

struct HSOPEN;
struct SVSESS;
struct schema_entry;

// Longest table name a request may give; a name enters SQL text only when it is an identifier
// (letters, digits and '_') of at most this many characters.
inline constexpr size_t SCHEMA_TABLE_NAME_MAX = 33;

// The SQL type of a schema's type name: DATE, FLOAT, CHAR, INTEGER and SMALLINT (in any case)
// have their own words; any other name is used as written.
// date_word stands for DATE where the data source has a type of its own for it.
const char* schema_sql_type(const std::string& type_name, const char* date_word = nullptr);

// The statement texts, exactly as the back-end receives them.
std::string create_table_text(const schema_entry& schema, const std::string& table, const char* date_word = nullptr);
// Also turns every '+' of the index's column list into ',' (in the catalogue).
std::string create_index_text(schema_entry& schema, size_t index, const std::string& table);
std::string drop_index_text(const schema_entry& schema, size_t index, const std::string& table);
std::string drop_table_text(const std::string& table);

// 0 when the table and all its indexes were made; 25 (HSSCHNOMATCH) when no schema has that name
// (any case); -1 when there is no session or connection, the table name is not an identifier, or
// a statement failed. When a statement failed, its back-end error is already in the reply head
// (status and text, taken before anything else ran); the caller sends the reply as it stands.
int create_table_from_schema(HSOPEN* session, const char* schema_name, const char* table_name);

// Drops the first n indexes of the schema on the table, then the table; failures are ignored.
void drop_schema_table(SVSESS* connection, const schema_entry& schema, const std::string& table, size_t n);
