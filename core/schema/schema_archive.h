// The schema archive "ct/dbschema.ct": its table types and the byte layouts of their headers and
// rows, with one bounded decoder per layout, and the operator-event field names of the column roles.
//
//   type 3  one table schema            header 24: name[20], i32 maximum records; 62-byte column rows
//   type 5  a schema indexed by TMSTAMP header not read (the CT table's name);     62-byte column rows
//   type 4  the index list of a schema  header 20: name[20];                       260-byte index rows
//   type 6  tag-log tables, one a row   header not read;                           52-byte tag-log rows
//
//   column row:  i16 role, name[33], type name[18], size text[9]
//   index row:   column list[256] (names separated by ',' or '+'), u16 number, u16 unique flag
//   tag-log row: i32 maximum records, u16 TAGNAME width, table[20], TAGVALUE type[18], size text[8]
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline constexpr char SCHEMA_ARCHIVE_NAME[] = "ct/dbschema.ct";

inline constexpr uint16_t SCHEMA_CT_TABLE = 3;
inline constexpr uint16_t SCHEMA_CT_INDEX_LIST = 4;
inline constexpr uint16_t SCHEMA_CT_TIMESTAMP_TABLE = 5;
inline constexpr uint16_t SCHEMA_CT_TAG_LOGS = 6;

inline constexpr size_t SCHEMA_HEADER_BYTES = 24;
inline constexpr size_t INDEX_LIST_HEADER_BYTES = 20;
inline constexpr size_t COLUMN_ROW_BYTES = 62;
inline constexpr size_t INDEX_ROW_BYTES = 260;
inline constexpr size_t TAG_LOG_ROW_BYTES = 52;

inline constexpr size_t SCHEMA_NAME_MAX = 19;

// Column roles: which operator-event field a column receives.
inline constexpr int16_t ROLE_DATA = 0;
inline constexpr int16_t ROLE_TIME = 1;
inline constexpr int16_t ROLE_SAMPLE = 2;
inline constexpr int16_t ROLE_BATCH = 3;
inline constexpr int16_t ROLE_TMSTAMP = 5;

struct schema_column {
  int16_t role = 0;
  std::string name;
  std::string type;  // empty: from the role
  std::string size;  // "10" or "10,2"; empty: no size
};

struct schema_index {
  std::string columns;
  uint16_t number = 0;
  uint16_t unique = 0;
};

struct schema_header {
  std::string name;
  int32_t max_records = 0;
};

struct tag_log_row {
  int32_t max_records = 0;
  uint16_t tagname_width = 0;
  std::string table;
  std::string value_type;
  std::string value_size;
};

// Each decoder reads one header or row; false when the bytes are fewer than the layout.
bool decode_schema_header(std::span<const uint8_t> bytes, schema_header* out);
bool decode_index_list_header(std::span<const uint8_t> bytes, std::string* name);
bool decode_column_row(std::span<const uint8_t> bytes, schema_column* out);
bool decode_index_row(std::span<const uint8_t> bytes, schema_index* out);
bool decode_tag_log_row(std::span<const uint8_t> bytes, tag_log_row* out);

// "DATA", "TIME", ... "REASON" for roles 0 to 13; nullptr for any other role.
const char* schema_role_field(int role);
