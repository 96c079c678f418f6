// The schema catalogue: the table schemas loaded from the schema archive at start-up, each with its
// columns and indexes, looked up by name without regard to case. Built once by load_schemas, freed
// on the shutdown road; between the two only table creation changes it (index column lists).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/schema_archive.h"

inline constexpr char OPEREVENT_SCHEMA[] = "OPEREVENT";
inline constexpr char SECURITY_LOG_SCHEMA[] = "SECURITY_LOG";

struct schema_entry {
  std::string name;  // at most SCHEMA_NAME_MAX characters
  int32_t max_records = 0;
  std::vector<schema_column> columns;
  std::vector<schema_index> indexes;
};

// Whether two names are equal without regard to case (ASCII).
bool schema_name_equal(std::string_view a, std::string_view b);

schema_entry* schema_find(std::string_view name);

// The entry of that name, created at the front when missing. A nonzero count that differs from the
// entry's gives it a new array of that many empty rows; a column count that differs from a nonzero
// one already there is fatal (F_DUP_SCHEMA).
schema_entry* schema_get(std::string_view name, uint32_t column_count, uint32_t index_count);

void schema_free(schema_entry* entry);
void schema_free_all();

// The entries, newest first (for traces and tests).
std::vector<const schema_entry*> schema_list();
