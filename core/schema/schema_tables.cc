// Table creation from a schema, with the exact statement texts and the drop after a failed index.
#include "core/schema/schema_tables.h"

#include <algorithm>
#include <cstdio>

#include "core/aliases/backend_failure.h"
#include "core/backend/backend.h"
#include "core/base/task_options.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/request_traces.h"
#include "core/schema/schema_catalogue.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"
#include "lib/sql_text.h"
#include "lib/string_helpers.h"

namespace {

// The index name: the table name's first 15 characters, '_' and the index number.
std::string index_name(const std::string& table, uint16_t number) {
  return table.substr(0, 15) + "_" + std::to_string(number);
}

void trace_statement(const std::string& text) {
  const hist_settings& o = hist_options();
  if (o.log_on && o.log_level != 0 && log_file()) log_sql_wrapped(log_line_file(), text.c_str(), 79);
}

// Prepares, executes and closes one statement. -1 when it could not be prepared or executed;
// with a reply session, the failure's error is put into the reply head before the cursor is closed
// (closing clears the back-end's last error).
int run_statement(SVSESS* connection, std::string text, HSOPEN* reply_session) {
  trace_statement(text);
  SVSTMT* cursor = sv_prepare(connection, text.data(), nullptr, nullptr);
  if (!cursor) {
    if (reply_session) reply_backend_error(connection, reply_session, FNC_HS_SCHM);
    return -1;
  }
  const int rc = sv_exec(cursor);
  if (rc != 0 && reply_session) reply_backend_error(connection, reply_session, FNC_HS_SCHM);
  sv_close_cursor(cursor);
  return rc == 0 ? 0 : -1;
}

}  // namespace

// The type words are matched whatever their case: a schema written with "date" means the same
// column as one with "DATE", and must not lose its time of day to a data source's own date type.
const char* schema_sql_type(const std::string& type_name, const char* date_word) {
  if (string_equal_nocase(type_name, "DATE")) return date_word ? date_word : "date";
  if (string_equal_nocase(type_name, "FLOAT")) return "float";
  const sv_layout& layout = sv_layout_current();
  if (string_equal_nocase(type_name, "CHAR")) return layout.schema_char_word ? layout.schema_char_word : "character";
  if (string_equal_nocase(type_name, "INTEGER"))
    return layout.schema_integer_word ? layout.schema_integer_word : "integer";
  if (string_equal_nocase(type_name, "SMALLINT")) return "smallint";
  return type_name.c_str();
}

std::string create_table_text(const schema_entry& schema, const std::string& table, const char* date_word) {
  std::string text = "CREATE TABLE " + table + " (";
  for (size_t i = 0; i < schema.columns.size(); ++i) {
    const schema_column& c = schema.columns[i];
    if (i > 0) text += ", ";
    text += c.name + " " + schema_sql_type(c.type, date_word);
    const bool nullable = sv_layout_current().schema_nullable_columns;
    if (!c.size.empty())
      text += " (" + c.size.substr(0, 7) + ")";
    else if (nullable && string_equal_nocase(c.type, "CHAR"))
      text += " (1)";
    if (nullable) text += " NULL";
  }
  return text + ")";
}

std::string create_index_text(schema_entry& schema, size_t index, const std::string& table) {
  schema_index& x = schema.indexes[index];
  std::replace(x.columns.begin(), x.columns.end(), '+', ',');
  return std::string(x.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + index_name(table, x.number) + " ON " +
         table + " (" + x.columns + ")";
}

std::string drop_index_text(const schema_entry& schema, size_t index, const std::string& table) {
  return "DROP INDEX " + index_name(table, schema.indexes[index].number);
}

std::string drop_table_text(const std::string& table) { return "DROP TABLE " + table; }

void drop_schema_table(SVSESS* connection, const schema_entry& schema, const std::string& table, size_t n) {
  for (size_t i = 0; i < n && i < schema.indexes.size(); ++i) {
    run_statement(connection, drop_index_text(schema, i, table), nullptr);
    sv_commit(connection);
  }
  run_statement(connection, drop_table_text(table), nullptr);
  sv_commit(connection);
}

int create_table_from_schema(HSOPEN* session, const char* schema_name, const char* table_name) {
  if (!session || !session->connection) return -1;
  schema_entry* schema = schema_find(schema_name ? schema_name : "");
  if (!schema) return HSSCHNOMATCH;
  if (!table_name || !is_sql_identifier(table_name, SCHEMA_TABLE_NAME_MAX)) return -1;
  SVSESS* connection = session->connection;
  const std::string table = table_name;

  sv_commit(connection);
  const auto date_type = sv_layout_current().date_type;
  const char* date_word = date_type ? date_type(connection) : nullptr;
  if (run_statement(connection, create_table_text(*schema, table, date_word), session) != 0) {
    sv_rollback(connection);
    return -1;
  }
  sv_commit(connection);
  for (size_t i = 0; i < schema->indexes.size(); ++i) {
    if (run_statement(connection, create_index_text(*schema, i, table), session) != 0) {
      sv_rollback(connection);
      drop_schema_table(connection, *schema, table, i);
      return -1;
    }
    sv_commit(connection);
  }
  return 0;
}
