// CREATE TABLE, DROP TABLE, CREATE [UNIQUE] INDEX and DROP INDEX: the data file, the table's one
// ".mdx" rebuilt whole from the catalogue's index rows, and the catalogue rows kept in step.
#include "backends/xbase/exec/exec_define.h"

#include <cstring>

#include "backends/xbase/engine/catalogue_table.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_options.h"
#include "backends/xbase/engine/engine_settings.h"
#include "backends/xbase/exec/exec_define_names.h"
#include "backends/xbase/sql/sql_messages.h"
#include "backends/xbase/sql/sql_parser.h"
#include "backends/xbase/sql/sql_reader.h"
#include "backends/xbase/sql/sql_values.h"
#include "lib/sql_text.h"
#include "platform/os/os.h"
#include "platform/xbase/dbf_format.h"

namespace {

constexpr int CHAR_WIDTH_MAX = 254;

// A name refused before it reaches a file name, a catalogue field or a tag: the parser's message
// for a name of that kind, naming it.
int refuse_name(int32_t code, const std::string& name) {
  sv_last_error = code;
  if (engine_config().parser_message_level >= 0) sql_format_error(code, name);
  return -1;
}

void assign(XbaseData* d, const char* field, const std::string& text) {
  if (XbaseField* f = xbase_field(d, field)) xbase_assign(f, text);
}

std::string text_of(XbaseData* d, const char* field) {
  XbaseField* f = xbase_field(d, field);
  return f ? xbase_field_text(f) : std::string();
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Closes a data file opened for a rebuild without letting its close overwrite a failure already
// taken over.
void close_direct(XbaseData* d) {
  const int prev = xbase_error_code_swap(engine_kit(), 0);
  xbase_close(d);
  xbase_error_code_swap(engine_kit(), prev);
}

db_context* system_ready(db_context* ctx) {
  if (!ctx->system && !open_system_table(ctx, false)) return nullptr;
  return ctx;
}

bool other_cursors(const open_table* t, const cursor_state* own) {
  for (const table_link* c : t->cursors)
    if (c != own) return true;
  return false;
}

// A table that may not be dropped or lose or gain an index: another cursor on it, or one of the
// engine's own tables (the serial requests rely on SERIAL_TABLE and its tag, open or not).
bool table_busy(db_context*, const open_table* t, const cursor_state* own) {
  return other_cursors(t, own) || table_is_catalogue(t);
}

// The CREATE TABLE column definitions as fields, with the sizes that no dBASE IV field holds
// refused here rather than cut or left to the library.
int definitions_to_fields(const std::vector<sql_entry>& defs, std::vector<XbaseFieldDef>* fields) {
  for (const sql_entry& def : defs) {
    // A field holds 10 characters of a name: a longer one would name no column once created.
    if (!dbf_valid_field_name(def.name)) return refuse_name(SQLERR_EXPCOLNAME, def.name);
    if (def.type_code == SQL_CHAR && (def.length < 1 || def.length > CHAR_WIDTH_MAX)) return xb_fail(XB_ERR_INVDATATYPE);
    if (def.type_code == SQL_DECIMAL && (def.length < 1 || def.scale > def.length)) return xb_fail(XB_ERR_DECWIDTH);
    XbaseFieldDef field;
    if (const int rc = column_def_to_field(def, field); rc != 0) return xb_fail(rc);
    fields->push_back(std::move(field));
  }
  return 0;
}

// Writes the tag list into the table's ".mdx" through a direct open of its data file; no tags
// removes the file. The old file stays until the new one is complete.
int write_index_file(db_context* ctx, const std::string& data_file, const std::string& index_file,
                     const std::vector<XbaseTagDef>& tags) {
  XbaseData* d = xbase_open(engine_kit(), database_path(ctx, data_file).c_str());
  if (!d) {
    if (last_xbase_error_code < 0) sv_latch_kit_error();
    else sv_last_error = XB_ERR_NODBFILE;
    return -1;
  }
  const std::string path = database_path(ctx, index_file);
  const bool ok = tags.empty() ? xbase_index_remove(d, path.c_str()) == 0
                               : xbase_index_create(d, path.c_str(), tags) != nullptr;
  if (!ok) sv_latch_kit_error();
  close_direct(d);
  return ok ? 0 : -1;
}

// Marks the catalogue records deleted and writes them together (one change of the catalogue).
int delete_catalogue_rows(open_table* sys, const std::vector<long>& records) {
  for (long record : records) {
    if (xbase_go(sys->data, record) != XBASE_OK) {
      sv_latch_kit_error();
      xbase_unlock(sys->data);
      return -1;
    }
    xbase_delete(sys->data);
    if (xbase_write(sys->data, record) != 0) {
      sv_latch_kit_error();
      xbase_unlock(sys->data);
      return -1;
    }
  }
  int rc = xbase_flush(sys->data);
  if (rc != 0) sv_latch_kit_error();
  xbase_unlock(sys->data);
  return rc == 0 ? 0 : -1;
}

int pack_catalogue(db_context* ctx) {
  if (!system_ready(ctx)) return -1;
  const int rc = xbase_pack(ctx->system->data);
  if (rc != 0) sv_latch_kit_error();
  catalogue_unlock(ctx);
  return rc == 0 ? 0 : -1;
}

void close_catalogue(db_context* ctx) {
  catalogue_unlock(ctx);
  if (ctx->system) close_table(ctx, ctx->system, CLOSE_DEFINITION);
}

const std::string* index_name_of(const cursor_state& c) {
  const sql_statement* st = c.statement.get();
  if (!st || st->literals.empty() || !st->literals.front()) return nullptr;
  return &st->literals.front()->text;
}

}  // namespace

int refuse_catalogue_change(const std::string& table) {
  if (table == SERIAL_TABLE_NAME)
    return xb_fail_with_text(XB_ERR_NODBPERM, "SERIAL_TABLE is the engine's serial-number table: clients may "
                                              "only UPDATE and DELETE its rows.");
  return xb_fail_with_text(XB_ERR_NODBPERM, "SYSTEM_TABLE is the engine's catalogue: its rows name the tables' "
                                            "files and only the engine changes them.");
}

int table_accepts_client_writes(const open_table* table, client_change change) {
  if (!table_is_catalogue(table)) return 0;
  const bool serial = table->tagged(TABLE_TAG_SERIAL) || table->name == SERIAL_TABLE_NAME;
  if (serial && change == client_change::rows) return 0;
  return refuse_catalogue_change(serial ? SERIAL_TABLE_NAME : SYSTEM_TABLE_NAME);
}

// ---- Catalogue rows ----------------------------------------------------------------------------

std::vector<catalogue_index_entry> catalogue_index_rows(db_context* ctx, const std::string& table) {
  std::vector<catalogue_index_entry> rows;
  if (!system_ready(ctx)) return rows;
  open_table* sys = ctx->system;
  for (int rc = find_index_row(ctx, table, nullptr); rc == 0; rc = next_index_row(ctx, table)) {
    if (xbase_go(sys->data, sys->remembered) != XBASE_OK) break;
    catalogue_index_entry e;
    e.record = sys->remembered;
    e.name = rtrim(text_of(sys->data, "INAME"));
    e.tag = catalogue_word(sys, "IFILE");
    e.columns = rtrim(text_of(sys->data, "INDX_COL"));
    e.expression = catalogue_word(sys, "INDX_EXP");
    XbaseField* flag = xbase_field(sys->data, "UNIQFLAG");
    e.unique = flag && xbase_field_true(flag);
    rows.push_back(std::move(e));
  }
  catalogue_unlock(ctx);
  return rows;
}

std::vector<XbaseTagDef> tag_list_from_catalogue(db_context* ctx, const std::string& table) {
  std::vector<XbaseTagDef> tags;
  for (const catalogue_index_entry& e : catalogue_index_rows(ctx, table))
    tags.push_back({e.tag, e.expression, "", e.unique ? XB_ERR_DUPLICATE_KEY : 0, false});
  return tags;
}

int table_file_names(db_context* ctx, const std::string& table, std::string* data_file,
                     std::string* index_file) {
  if (!system_ready(ctx)) return -1;
  if (find_table_row(ctx, table) != 0) return xb_fail(XB_ERR_TBLNOTFOUND);
  open_table* sys = ctx->system;
  if (xbase_go(sys->data, sys->remembered) != XBASE_OK) {
    sv_latch_kit_error();
    return -1;
  }
  const std::string file = catalogue_word(sys, "TFILE");
  catalogue_unlock(ctx);
  if (!catalogue_file_name_ok(file)) return xb_fail(XB_ERR_NODBFILE);
  *data_file = file;
  *index_file = index_file_name(file);
  return 0;
}

int rebuild_index_file(db_context* ctx, open_table* table, const std::string& name) {
  if (!system_ready(ctx)) return -1;
  const std::vector<XbaseTagDef> tags = tag_list_from_catalogue(ctx, name);
  std::string data_file, index_file;
  const int found = table_file_names(ctx, name, &data_file, &index_file);
  if (table) close_table(ctx, table, CLOSE_DEFINITION);
  if (found != 0) return -1;
  return write_index_file(ctx, data_file, index_file, tags);
}

// ---- Executors ---------------------------------------------------------------------------------

int exec_create_table(db_context* ctx, cursor_state& c, const SVDA*) {
  if (!ctx || !c.statement) return xb_fail(XB_ERR_INVARGS);
  if (c.table) return xb_fail(XB_ERR_TBLEXISTS);
  const sql_statement& st = *c.statement;
  // Only plain names reach a file name: no two tables share a stem's ".mdx" by a '.', and no
  // name leaves the directory.
  if (!is_sql_identifier(st.table.c_str(), CAT_TNAME_WIDTH)) return refuse_name(SQLERR_EXPTBLNAME, st.table);
  if (!system_ready(ctx)) return -1;
  // SERIAL_TABLE is the engine's own even before its first set-up made it.
  if (st.table == SERIAL_TABLE_NAME || find_table_row(ctx, st.table) == 0) return xb_fail(XB_ERR_TBLEXISTS);
  if (!st.params || st.params->empty()) return xb_fail(XB_ERR_INVDATATYPE);
  std::vector<XbaseFieldDef> fields;
  if (definitions_to_fields(*st.params, &fields) != 0) return -1;
  const std::string file = make_unique_file_name(ctx, st.table);
  if (file.empty()) return -1;

  XbaseData* d = xbase_create(engine_kit(), database_path(ctx, file).c_str(), fields);
  if (!d) {
    sv_latch_kit_error();
    return -1;
  }
  close_direct(d);

  if (!system_ready(ctx)) return -1;
  XbaseData* sys = ctx->system->data;
  xbase_blank(sys);
  assign(sys, "TNAME", st.table);
  assign(sys, "TFILE", file);
  int rc = xbase_append(sys);
  if (rc == 0) rc = xbase_flush(sys);
  if (rc != 0) sv_latch_kit_error();  // the data file stays; its name is taken no more
  close_catalogue(ctx);
  return rc == 0 ? 0 : -1;
}

int exec_create_index(db_context* ctx, cursor_state& c, const SVDA*) {
  if (!ctx || !c.statement) return xb_fail(XB_ERR_INVARGS);
  const sql_statement& st = *c.statement;
  const std::string* index_name = index_name_of(c);
  if (!index_name) return xb_fail(XB_ERR_INVARGS);
  // The catalogue keeps 32 characters of a name; a longer one could never be found again.
  if (!is_sql_identifier(index_name->c_str(), CAT_INAME_WIDTH)) return refuse_name(SQLERR_EXPIDXNAME, *index_name);
  if (!system_ready(ctx)) return -1;
  std::string owner;
  if (find_index_by_name(ctx, *index_name, &owner) == 0) return xb_fail(XB_ERR_IDXEXISTS);

  if (activate_cursor(ctx, &c) != 0) return -1;
  open_table* t = c.table;
  // The catalogue's own index is built in, never from its rows; the serial table keeps its one tag.
  if (table_busy(ctx, t, &c)) return xb_fail(XB_ERR_OPNCURSOR);
  const std::string table_name = t->name;
  std::string data_file, index_file;
  if (table_file_names(ctx, table_name, &data_file, &index_file) != 0) return -1;

  const std::vector<catalogue_index_entry> rows = catalogue_index_rows(ctx, table_name);
  std::vector<std::string> tags_taken;
  for (const catalogue_index_entry& e : rows) {
    if (e.name == *index_name) return xb_fail(XB_ERR_IDXEXISTS);
    tags_taken.push_back(e.tag);
  }
  if (rows.size() >= size_t(MAX_TABLE_INDEXES)) return xb_fail(XB_ERR_IDXFILES);
  std::string tag;
  if (make_tag_name(tags_taken, *index_name, &tag) != 0) return xb_fail(XB_ERR_IDXFILES);

  std::vector<std::string> columns;
  if (st.params)
    for (const sql_entry& e : *st.params) columns.push_back(e.name);
  if (columns.size() > size_t(MAX_KEY_COLUMNS)) return xb_fail(XB_ERR_IDXEXPR);
  const std::string expr = build_index_expr(t, columns);
  if (expr.empty()) return -1;
  const std::string column_text = join_index_columns(columns);
  if (column_text.empty()) return -1;

  std::vector<XbaseTagDef> old_tags = tag_list_from_catalogue(ctx, table_name);
  std::vector<XbaseTagDef> tags = old_tags;
  const bool unique = st.kind == SQLK_CREATE_UNIQUE_INDEX;
  tags.push_back({tag, expr, "", unique ? XB_ERR_DUPLICATE_KEY : 0, false});

  close_table(ctx, t, CLOSE_DEFINITION);
  // The new file replaces the old only once complete: a unique tag over duplicate data (-340)
  // leaves the table's indexes as they were.
  if (write_index_file(ctx, data_file, index_file, tags) != 0) return -1;

  int rc = -1;
  if (system_ready(ctx) && find_table_row(ctx, table_name) == 0) {
    XbaseData* sys = ctx->system->data;
    rc = xbase_go(sys, ctx->system->remembered);
    if (rc == 0) {
      assign(sys, "INAME", *index_name);
      assign(sys, "IFILE", tag);
      assign(sys, "INDX_COL", column_text);
      assign(sys, "INDX_EXP", expr);
      assign(sys, "UNIQFLAG", unique ? "T" : "F");
      rc = xbase_append(sys);
    }
    if (rc == 0) rc = xbase_flush(sys);
    if (rc != 0) sv_latch_kit_error();
  }
  if (rc != 0) {
    // The index file goes back to what the catalogue lists.
    const int32_t code = sv_last_error, kit = xb_errors.sv_kit_code;
    write_index_file(ctx, data_file, index_file, old_tags);
    sv_last_error = code;
    xb_errors.sv_kit_code = kit;
  }
  close_catalogue(ctx);
  return rc == 0 ? 0 : -1;
}

int exec_drop_index(db_context* ctx, cursor_state& c, const SVDA*) {
  if (!ctx || !c.statement) return xb_fail(XB_ERR_INVARGS);
  const std::string* index_name = index_name_of(c);
  if (!index_name) return xb_fail(XB_ERR_INVARGS);
  if (activate_cursor(ctx, &c) != 0) return -1;
  open_table* t = c.table;
  if (table_busy(ctx, t, &c)) return xb_fail(XB_ERR_OPNCURSOR);
  const std::string table_name = t->name;
  if (!system_ready(ctx)) return -1;

  const std::vector<catalogue_index_entry> rows = catalogue_index_rows(ctx, table_name);
  std::vector<XbaseTagDef> tags;
  for (const catalogue_index_entry& e : rows)
    tags.push_back({e.tag, e.expression, "", e.unique ? XB_ERR_DUPLICATE_KEY : 0, false});
  size_t at = 0;
  while (at < rows.size() && rows[at].name != *index_name) ++at;
  if (at == rows.size()) return xb_fail(XB_ERR_IDXNOTFOUND);
  const long record = rows[at].record;
  // The last tag takes the dropped one's place.
  tags[at] = tags.back();
  tags.pop_back();
  std::string data_file, index_file;
  if (table_file_names(ctx, table_name, &data_file, &index_file) != 0) return -1;

  close_table(ctx, t, CLOSE_DEFINITION);
  if (!system_ready(ctx)) return -1;
  // The catalogue row goes first: an index file that keeps an extra tag after a failed rebuild
  // is still a file the table opens, while a row without its tag is not.
  if (delete_catalogue_rows(ctx->system, {record}) != 0) return -1;
  int rc = write_index_file(ctx, data_file, index_file, tags);
  const int32_t code = sv_last_error, kit = xb_errors.sv_kit_code;
  if (pack_catalogue(ctx) != 0) rc = -1;
  else if (rc != 0) sv_last_error = code, xb_errors.sv_kit_code = kit;
  return rc;
}

int exec_drop_table(db_context* ctx, cursor_state& c, const SVDA*) {
  if (!ctx || !c.statement) return xb_fail(XB_ERR_INVARGS);
  if (activate_cursor(ctx, &c) != 0) return -1;
  open_table* t = c.table;
  if (table_busy(ctx, t, &c)) return xb_fail(XB_ERR_OPNCURSOR);
  const std::string table_name = t->name;
  std::string data_file, index_file;
  if (table_file_names(ctx, table_name, &data_file, &index_file) != 0) return -1;
  close_table(ctx, t, CLOSE_DEFINITION);

  if (!system_ready(ctx)) return -1;
  const long table_record = table_row_record(ctx, table_name);
  if (table_record < 0) return xb_fail(XB_ERR_TBLNOTFOUND);
  const std::vector<catalogue_index_entry> rows = catalogue_index_rows(ctx, table_name);

  // The rows go first, all in one change of the catalogue, then the files: a crash in between leaves
  // files that no row names (a later CREATE TABLE takes another file name), never a row whose data
  // file is gone, which no statement could open or drop any more. Whether the files can be removed
  // is asked first, so that a refusal leaves the table whole.
  const std::string data_path = database_path(ctx, data_file);
  if (os_exists(data_path.c_str()) == 0 && os_can_write(ctx->directory.c_str()) != 0) return xb_fail(XB_ERR_NODBPERM);
  std::vector<long> records{table_record};
  for (const catalogue_index_entry& e : rows) records.push_back(e.record);
  if (delete_catalogue_rows(ctx->system, records) != 0) return -1;
  if (os_exists(data_path.c_str()) == 0) os_delete_file(data_path.c_str());
  // One ".mdx" serves all the table's indexes: removed once.
  const std::string index_path = database_path(ctx, index_file);
  if (os_exists(index_path.c_str()) == 0) os_delete_file(index_path.c_str());
  return pack_catalogue(ctx);
}
