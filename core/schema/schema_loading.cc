// Loading the schema archive: pass 1 checks and registers, pass 2 fills the catalogue.
#include "core/schema/schema_loading.h"

#include <vector>

#include "core/base/task_state.h"
#include "core/base/task_status.h"
#include "core/schema/schema_catalogue.h"
#include "lib/ct_archive.h"

namespace {

[[noreturn]] void fatal_read() { fatal_message("F_READ_CT", SCHEMA_ARCHIVE_NAME); }

[[noreturn]] void fatal_size(uint32_t position) {
  fatal_message("F_BAD_CT_SIZE", SCHEMA_ARCHIVE_NAME, static_cast<int>(position));
}

// A schema or column error: reported, and loading goes on with the next table.
template <class... A>
void error_key(const char* key, const A&... args) {
  report_message(key, args...);
}

bool is_blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// A blank size text and "0" both mean that the column has no size.
bool size_is_none(const std::string& size) { return is_blank(size) || size == "0"; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// After its leading blanks: digits and white space with at most one ','.
bool size_is_valid(const std::string& size) {
  size_t at = size.find_first_not_of(' ');
  int commas = 0;
  for (; at < size.size(); ++at) {
    const char c = size[at];
    if (c == ',') {
      if (++commas > 1) return false;
    } else if (!(c >= '0' && c <= '9') && !is_space(c)) {
      return false;
    }
  }
  return true;
}

std::string upper_text(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

struct archive_walk {
  ct_handle h;
  std::vector<bool> passed;  // per table: a table schema that passed pass 1
  int schemas_passed = 0;
};

void select_table(archive_walk& w, uint32_t index) {
  if (ct_select(&w.h, index) != CT_OK) fatal_read();
}

template <size_t N>
void read_header(archive_walk& w, uint8_t (&buffer)[N]) {
  if (ct_read_header(&w.h, std::span<uint8_t>(buffer, N)) != CT_OK) fatal_read();
}

// One row of the selected table through its layout's decoder; the table's record size has been
// checked against the layout before.
template <size_t Bytes, class Row>
Row read_row(archive_walk& w, uint32_t row, bool (*decode)(std::span<const uint8_t>, Row*)) {
  uint8_t bytes[Bytes];
  Row out;
  if (ct_read_record(&w.h, bytes, row) != CT_OK || !decode(std::span<const uint8_t>(bytes, Bytes), &out)) fatal_read();
  return out;
}

schema_column read_column(archive_walk& w, uint32_t row) {
  return read_row<COLUMN_ROW_BYTES>(w, row, decode_column_row);
}

// The schema name of a table schema (the header's, or the CT table's own for type 5) and, for
// type 3, its maximum record count. Sizes are checked first.
schema_header table_schema_header(archive_walk& w, uint32_t index) {
  const ct_entry& t = w.h.table;
  schema_header header;
  if (t.type == SCHEMA_CT_TABLE) {
    if (t.header_length != SCHEMA_HEADER_BYTES || t.record_size != COLUMN_ROW_BYTES) fatal_size(index);
    uint8_t bytes[SCHEMA_HEADER_BYTES];
    read_header(w, bytes);
    decode_schema_header(bytes, &header);
    header.name.resize(std::min(header.name.size(), SCHEMA_NAME_MAX));
  } else {
    // Type 5 rows are read as column rows, so their size is held to that layout as well.
    if (t.record_size != COLUMN_ROW_BYTES) fatal_size(index);
    header.name = ct_entry_name(t);
  }
  return header;
}

void check_table_schema(archive_walk& w, uint32_t index) {
  const uint16_t type = w.h.table.type;
  const schema_header header = table_schema_header(w, index);
  const std::string& name = header.name;
  if (name.empty()) {
    error_key("E_NO_SCHNAME", SCHEMA_ARCHIVE_NAME, static_cast<int>(index + 1));
    return;
  }
  if (schema_name_equal(name, SECURITY_LOG_SCHEMA)) {
    schema_get(name, 0, 0);
  } else {
    const uint32_t rows = w.h.table.record_count;
    bool bad = false;
    for (uint32_t i = 0; i < rows; ++i) {
      const schema_column c = read_column(w, i);
      if (c.name.empty()) {
        error_key("E_NO_SFIELD_NAME", name, static_cast<int>(i + 1));
        bad = true;
      } else if (!size_is_none(c.size) && !size_is_valid(c.size)) {
        error_key("E_BAD_DIM", name, c.name);
        bad = true;
      } else if (c.type.empty() && c.role == ROLE_DATA) {
        error_key("E_BAD_FIELD_TYPE", name, c.name);
        bad = true;
      }
    }
    if (rows == 0) {
      error_key("E_NO_SRECORDS", name);
      return;
    }
    if (bad) {
      error_key("E_BAD_SCHEMA", name);
      return;
    }
    schema_get(name, rows, type == SCHEMA_CT_TIMESTAMP_TABLE ? 1 : 0);
  }
  w.passed[index] = true;
  ++w.schemas_passed;
}

// The defaults a column takes from its role when the schema is loaded.
void apply_role_defaults(schema_column& c) {
  if (size_is_none(c.size)) c.size.clear();
  switch (c.role) {
    case ROLE_TIME:
      if (upper_text(c.type) != "DATE") c.type = "integer";
      break;
    case ROLE_SAMPLE:
      c.type = "integer";
      break;
    case ROLE_BATCH:
      if (c.type.empty()) {
        c.type = "character";
        c.size = "64";
      }
      break;
    default:
      break;
  }
}

void fill_table_schema(archive_walk& w, uint32_t index) {
  const uint16_t type = w.h.table.type;
  const schema_header header = table_schema_header(w, index);
  schema_entry* entry = header.name.empty() ? nullptr : schema_find(header.name);
  if (!entry) return;
  if (schema_name_equal(entry->name, SECURITY_LOG_SCHEMA)) {
    entry->max_records = header.max_records;
    return;
  }
  // Only an index list registered the name: the schema it lists has no columns.
  if (entry->columns.empty()) fatal_read();
  // A table rejected in pass 1 never overwrites the schema of another table of that name.
  if (!w.passed[index]) return;
  entry->max_records = type == SCHEMA_CT_TABLE ? header.max_records : 0;
  const uint32_t rows = std::min<uint32_t>(w.h.table.record_count, static_cast<uint32_t>(entry->columns.size()));
  for (uint32_t i = 0; i < rows; ++i) {
    schema_column c = read_column(w, i);
    apply_role_defaults(c);
    if (type == SCHEMA_CT_TIMESTAMP_TABLE && c.role == ROLE_TMSTAMP && !entry->indexes.empty())
      entry->indexes[0] = schema_index{c.name, 1, 0};
    entry->columns[i] = std::move(c);
  }
}

// Returns the schema name of an index list, or an empty text when the table is to be skipped.
std::string index_list_name(archive_walk& w, uint32_t index, bool first_pass) {
  const ct_entry& t = w.h.table;
  if (t.header_length != INDEX_LIST_HEADER_BYTES || t.record_size != INDEX_ROW_BYTES) fatal_size(index);
  uint8_t bytes[INDEX_LIST_HEADER_BYTES];
  read_header(w, bytes);
  std::string name;
  decode_index_list_header(bytes, &name);
  if (name == SECURITY_LOG_SCHEMA) return {};
  if (name.empty() && first_pass) error_key("E_NO_SCHNAME", SCHEMA_ARCHIVE_NAME, static_cast<int>(index));
  name.resize(std::min(name.size(), SCHEMA_NAME_MAX));
  return name;
}

schema_index read_index(archive_walk& w, uint32_t row) { return read_row<INDEX_ROW_BYTES>(w, row, decode_index_row); }

void check_index_list(archive_walk& w, uint32_t index) {
  const std::string name = index_list_name(w, index, true);
  if (name.empty()) return;
  const uint32_t rows = w.h.table.record_count;
  for (uint32_t i = 0; i < rows; ++i) read_index(w, i);
  schema_get(name, 0, rows);
}

void fill_index_list(archive_walk& w, uint32_t index) {
  const std::string name = index_list_name(w, index, false);
  schema_entry* entry = name.empty() ? nullptr : schema_find(name);
  if (!entry) return;
  const uint32_t rows = std::min<uint32_t>(w.h.table.record_count, static_cast<uint32_t>(entry->indexes.size()));
  for (uint32_t i = 0; i < rows; ++i) entry->indexes[i] = read_index(w, i);
}

// Every row is one table of the fixed tag-log layout: LOGTIME, TAGNAME, TAGVALUE and a unique
// index over TAGNAME,LOGTIME.
void load_tag_logs(archive_walk& w, uint32_t index) {
  if (w.h.table.record_size != TAG_LOG_ROW_BYTES) fatal_size(index);
  for (uint32_t i = 0; i < w.h.table.record_count; ++i) {
    const tag_log_row row = read_row<TAG_LOG_ROW_BYTES>(w, i, decode_tag_log_row);
    schema_entry* entry = schema_get(row.table, 3, 1);
    entry->max_records = row.max_records;
    const std::string value_type = upper_text(row.value_type);
    const bool sized = value_type != "FLOAT" && value_type != "SMALLINT" && value_type != "INTEGER";
    entry->columns[0] = schema_column{ROLE_DATA, "LOGTIME", "DATE", ""};
    entry->columns[1] = schema_column{ROLE_DATA, "TAGNAME", "CHAR", std::to_string(row.tagname_width)};
    entry->columns[2] = schema_column{ROLE_DATA, "TAGVALUE", row.value_type,
                                      sized && !size_is_none(row.value_size) ? row.value_size : ""};
    entry->indexes[0] = schema_index{"TAGNAME,LOGTIME", 1, 1};
    ++w.schemas_passed;
  }
}

void walk(archive_walk& w, bool first_pass) {
  for (uint32_t i = 0; i < w.h.table_count; ++i) {
    select_table(w, i);
    switch (w.h.table.type) {
      case SCHEMA_CT_TABLE:
      case SCHEMA_CT_TIMESTAMP_TABLE:
        first_pass ? check_table_schema(w, i) : fill_table_schema(w, i);
        break;
      case SCHEMA_CT_INDEX_LIST:
        first_pass ? check_index_list(w, i) : fill_index_list(w, i);
        break;
      case SCHEMA_CT_TAG_LOGS:
        if (first_pass) load_tag_logs(w, i);
        break;
      default:
        break;
    }
  }
}

// SECURITY_LOG only carries the maximum record count of the operator-event tables.
void hand_security_log_count() {
  schema_entry* operator_events = schema_find(OPEREVENT_SCHEMA);
  schema_entry* security_log = schema_find(SECURITY_LOG_SCHEMA);
  if (operator_events) operator_events->max_records = security_log ? security_log->max_records : 0;
  if (security_log) schema_free(security_log);
}

}  // namespace

int load_schemas() {
  report_message("S_LOADING", SCHEMA_ARCHIVE_NAME);
  archive_walk w;
  const int rc = ct_open(&w.h, hist_task().ct_directory, SCHEMA_ARCHIVE_NAME);
  if (rc != CT_OK) return rc;
  if (w.h.table_count > 0) {
    w.passed.assign(w.h.table_count, false);
    walk(w, true);
    if (w.schemas_passed > 0) walk(w, false);
    hand_security_log_count();
  }
  return ct_close(&w.h);
}
