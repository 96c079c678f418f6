// The catalogue table SYSTEM_TABLE of a database directory ("sys_file.cdb" with its tag in
// "sys_file.mdx"): its layout and creation, the opening of its files, the searches for a table's
// rows, and the writing of a row.
#include "backends/xbase/engine/catalogue_table.h"

#include <algorithm>
#include <cstdlib>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_options.h"
#include "backends/xbase/engine/open_table.h"
#include "core/backend/backend_kit.h"
#include "lib/path_obj.h"
#include "platform/os/os.h"

namespace {

// Only blanks are removed: character fields are stored blank-padded to their width.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}


// Cuts to width, then pads with blanks. For example, "ORDERS" at width 32 becomes "ORDERS"
// followed by 26 blanks, which is how TNAME holds it, so the seek key and field compare whole.
std::string padded(const std::string& s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, ' ');
  return out;
}


// A field the table lacks is skipped without error.
void assign(open_table* t, const char* name, const std::string& text) {
  if (XbaseField* f = xbase_field(t->data, name)) xbase_assign(f, text);
}

}  // namespace

// Empty when the table has no such field; otherwise the field's whole width.
std::string catalogue_field(open_table* t, const char* name) {
  XbaseField* f = xbase_field(t->data, name);
  return f ? xbase_field_text(f) : std::string();
}

// The live catalogue rows of a table, in tag order: record numbers.
std::string catalogue_field_trimmed(open_table* t, const char* name) { return rtrim(catalogue_field(t, name)); }

// Selects the first tag (keyed on TNAME) and seeks the padded name. It then walks forward while
// TNAME still matches, collecting the records that are not deleted. A seek error latches the kit
// error and returns no rows; a plain miss returns none with no error. A failed skip latches the
// error and keeps the rows found so far. The current record is left wherever the walk stopped.
std::vector<long> catalogue_rows(db_context* ctx, const std::string& name) {
  std::vector<long> rows;
  open_table* sys = ctx->system;
  XbaseData* d = sys->data;
  xbase_tag_select(d, xbase_tag_first(d));
  const std::string key = padded(name, CAT_TNAME_WIDTH);
  int rc = xbase_seek(d, key);
  if (rc < 0) sv_latch_kit_error();
  if (rc != XBASE_OK) return rows;
  while (!xbase_eof(d)) {
    if (catalogue_field(sys, CAT_TNAME) != key) break;
    if (!xbase_deleted(d)) rows.push_back(xbase_recno(d));
    rc = xbase_skip(d, 1);
    if (rc < 0) {
      sv_latch_kit_error();
      break;
    }
    if (rc != XBASE_OK) break;
  }
  return rows;
}

// Index rows carry an INAME; a table row's INAME is empty or starts with a blank.
bool catalogue_row_is_table(open_table* sys) {
  std::string iname = catalogue_field(sys, CAT_INAME);
  return iname.empty() || iname[0] == ' ';
}

int catalogue_write_table_row(db_context* ctx, const std::string& name, const char* flag, const std::string* ring) {
  if (!ctx) return 0;
  // A table with no catalogue row counts as success.
  if (find_table_row(ctx, name) != 0) return 0;
  open_table* sys = ctx->system;
  // find_table_row left the row in remembered but moved off it while searching, so the write goes
  // back to it first.
  if (xbase_go(sys->data, sys->remembered) != XBASE_OK) return -1;
  if (flag) assign(sys, CAT_UNIQFLAG, flag);
  if (ring) assign(sys, CAT_INDX_EXP, *ring);
  return catalogue_write_current(sys);
}

// Builds the seven-field layout and a single tag on TNAME. It then appends two rows:
// SYSTEM_TABLE's table row and its index row. Both files are closed before returning.
int create_system_table(const std::string& dir) {
  const std::string data_path = path_join(dir.c_str(), SYSTEM_DATA_FILE);
  const std::string index_path = path_join(dir.c_str(), SYSTEM_INDEX_FILE);
  const std::vector<XbaseFieldDef> fields = {
      {CAT_TNAME, 'C', CAT_TNAME_WIDTH, 0},       {CAT_TFILE, 'C', CAT_TFILE_WIDTH, 0},
      {CAT_INAME, 'C', CAT_INAME_WIDTH, 0},       {CAT_IFILE, 'C', CAT_IFILE_WIDTH, 0},
      {CAT_INDX_COL, 'C', CAT_INDX_COL_WIDTH, 0}, {CAT_UNIQFLAG, 'L', 1, 0},
      {CAT_INDX_EXP, 'C', CAT_INDX_EXP_WIDTH, 0},
  };
  XbaseData* d = xbase_create(engine_kit(), data_path.c_str(), fields);
  bool ok = d != nullptr;
  bool index_made = false;
  if (ok) {
    index_made = xbase_index_create(d, index_path.c_str(), {{SYSTEM_TAG, CAT_TNAME, "", 0, false}}) != nullptr;
    ok = index_made;
  }
  if (ok) {
    open_table view;
    view.data = d;
    // Nothing blanks the record between the two appends. The index row therefore keeps the TNAME
    // and TFILE assigned for the table row.
    xbase_blank(d);
    assign(&view, CAT_TNAME, SYSTEM_TABLE_NAME);
    assign(&view, CAT_TFILE, SYSTEM_DATA_FILE);
    assign(&view, CAT_UNIQFLAG, "F");
    ok = xbase_append(d) == 0;
    if (ok) {
      assign(&view, CAT_INAME, SYSTEM_INDEX_NAME);
      assign(&view, CAT_IFILE, SYSTEM_TAG);
      assign(&view, CAT_INDX_COL, CAT_TNAME);
      assign(&view, CAT_UNIQFLAG, "F");
      assign(&view, CAT_INDX_EXP, CAT_TNAME);
      ok = xbase_append(d) == 0;
    }
    if (ok) ok = xbase_flush(d) == 0;
    view.data = nullptr;
  }
  if (!ok) sv_latch_kit_error();
  if (d) {
    xbase_unlock(d);
    // The kit's error code is put back after the close, so the close cannot replace the code the
    // creation left.
    int prev = xbase_error_code_swap(engine_kit(), 0);
    xbase_close(d);
    xbase_error_code_swap(engine_kit(), prev);
  }
  if (!ok) {
    // A failed creation leaves no catalogue behind.
    if (d) os_delete_file(data_path.c_str());
    if (index_made || os_exists(index_path.c_str()) == 0) os_delete_file(index_path.c_str());
    return -1;
  }
  return 0;
}

// Opens the data file. If it is missing (XB_ERR_NODBFILE) and creation is allowed, it creates the
// catalogue and tries once more. Then it opens the index, describes its first index entry, tags
// the table as the system table, and registers it as ctx->system at the front of ctx->tables.
open_table* open_system_files(db_context* ctx, bool create_allowed) {
  const std::string data_path = database_path(ctx, SYSTEM_DATA_FILE);
  open_table* t = open_data_file(data_path);
  if (!t && sv_last_error == XB_ERR_NODBFILE && create_allowed) {
    sv_report_clear();
    if (create_system_table(ctx->directory) != 0) return nullptr;
    t = open_data_file(data_path);
  }
  if (!t) return nullptr;
  if (open_index_file(database_path(ctx, SYSTEM_INDEX_FILE), t) != 0) {
    // Ensures the failure carries an error code even when the index open set none.
    if (sv_last_error == 0) sv_latch_kit_error();
    close_data_file(t);  // a table of no context yet: no catalogue row to mark
    delete t;
    return nullptr;
  }
  index_row& row = t->indexes.front();
  row.name = SYSTEM_INDEX_NAME;
  row.tag = SYSTEM_TAG;
  row.file = SYSTEM_INDEX_FILE;
  // Key column 0 is TNAME, the first field in the catalogue's layout.
  row.columns = {0};
  t->set_tag(TABLE_TAG_SYSTEM);
  t->name = SYSTEM_TABLE_NAME;
  t->data_file = SYSTEM_DATA_FILE;
  t->context = ctx;
  ctx->system = t;
  ctx->tables.insert(ctx->tables.begin(), t);
  return t;
}

bool catalogue_file_name_ok(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string::npos;
}

// For example, max 100 and cur 7 give "MAXREC 100 7 " followed by blanks out to 255 characters.
std::string ring_text(unsigned long max, unsigned long cur) {
  return padded("MAXREC " + std::to_string(max) + " " + std::to_string(cur) + " ", CAT_INDX_EXP_WIDTH);
}

// Both outputs are zeroed before the prefix check. strtoul skips leading blanks, and a number that
// is missing reads as 0. For example, "MAXREC 100 7" followed by padding gives 100 and 7.
bool parse_ring_text(const std::string& text, unsigned long* max, unsigned long* cur) {
  *max = 0;
  *cur = 0;
  if (text.compare(0, 6, "MAXREC") != 0) return false;
  const char* p = text.c_str() + 6;
  char* end = nullptr;
  *max = std::strtoul(p, &end, 10);
  *cur = std::strtoul(end, nullptr, 10);
  return true;
}

// For example, "ORDERS" followed by blanks gives "ORDERS"; a field that starts with a blank gives
// "".
std::string catalogue_word(open_table* system, const char* field) {
  std::string text = catalogue_field(system, field);
  size_t blank = text.find(' ');
  return blank == std::string::npos ? text : text.substr(0, blank);
}

// The name test also catches a catalogue table opened without its tag.
bool table_is_catalogue(const open_table* t) {
  if (!t) return false;
  return t->tagged(TABLE_TAG_SYSTEM) || t->tagged(TABLE_TAG_SERIAL) || is_catalogue_name(t->name);
}

bool is_catalogue_name(const std::string& name) { return name == SYSTEM_TABLE_NAME || name == SERIAL_TABLE_NAME; }

// ---- Searches ----------------------------------------------------------------------------------

int find_table_row(db_context* ctx, const std::string& name) {
  // last_table is reset on every search, even one rejected for bad arguments.
  xb_errors.last_table = 0;
  if (!ctx || !ctx->system) return XB_ERR_INVARGS;
  open_table* sys = ctx->system;
  // catalogue_rows moved the record, so each candidate is reached again with xbase_go; the first
  // table row wins.
  for (long rec : catalogue_rows(ctx, name)) {
    if (xbase_go(sys->data, rec) == XBASE_OK && catalogue_row_is_table(sys)) {
      sys->remembered = rec;
      catalogue_unlock(ctx);
      return 0;
    }
  }
  catalogue_unlock(ctx);
  return XB_NOTFOUND;
}

int find_index_row(db_context* ctx, const std::string& name, const char* index_name) {
  xb_errors.last_table = 0;
  if (!ctx || !ctx->system) return XB_ERR_INVARGS;
  open_table* sys = ctx->system;
  for (long rec : catalogue_rows(ctx, name)) {
    // Table rows are skipped. A null index_name takes the table's first index row.
    if (xbase_go(sys->data, rec) != XBASE_OK || catalogue_row_is_table(sys)) continue;
    if (index_name && rtrim(catalogue_field(sys, CAT_INAME)) != index_name) continue;
    sys->remembered = rec;
    catalogue_unlock(ctx);
    return 0;
  }
  catalogue_unlock(ctx);
  return XB_NOTFOUND;
}

// Rebuilds the table's row list and continues after remembered. For example, with rows 3, 8 and 12
// and remembered 8, only 12 is tried. If remembered is not in the list, the result is not found.
int next_index_row(db_context* ctx, const std::string& name) {
  xb_errors.last_table = 0;
  if (!ctx || !ctx->system) return XB_ERR_INVARGS;
  open_table* sys = ctx->system;
  const std::vector<long> rows = catalogue_rows(ctx, name);
  auto at = std::find(rows.begin(), rows.end(), sys->remembered);
  if (at != rows.end()) {
    for (++at; at != rows.end(); ++at) {
      if (xbase_go(sys->data, *at) == XBASE_OK && !catalogue_row_is_table(sys)) {
        sys->remembered = *at;
        catalogue_unlock(ctx);
        return 0;
      }
    }
  }
  catalogue_unlock(ctx);
  return XB_NOTFOUND;
}

int find_index_by_name(db_context* ctx, const std::string& index_name, std::string* table_name) {
  xb_errors.last_table = 0;
  if (!ctx || !ctx->system || !table_name) return XB_ERR_INVARGS;
  open_table* sys = ctx->system;
  // INAME has no tag, so every record is read by number; the first live match wins.
  const long count = xbase_record_count(sys->data);
  for (long rec = 1; rec <= count; ++rec) {
    if (xbase_go(sys->data, rec) != XBASE_OK || xbase_deleted(sys->data)) continue;
    if (rtrim(catalogue_field(sys, CAT_INAME)) != index_name) continue;
    sys->remembered = rec;
    *table_name = rtrim(catalogue_field(sys, CAT_TNAME)).substr(0, CAT_TNAME_WIDTH);
    catalogue_unlock(ctx);
    return 0;
  }
  catalogue_unlock(ctx);
  return XB_NOTFOUND;
}

// -1 for a missing row and for a missing context or catalogue alike.
long table_row_record(db_context* ctx, const std::string& name) {
  if (find_table_row(ctx, name) != 0) return -1;
  return ctx->system->remembered;
}

int catalogue_write_current(open_table* sys) {
  // The flush runs only if the write succeeded. The unlock runs either way.
  int rc = xbase_write(sys->data, xbase_recno(sys->data));
  if (rc == 0) rc = xbase_flush(sys->data);
  if (rc != 0) sv_latch_kit_error();
  xbase_unlock(sys->data);
  return rc == 0 ? 0 : -1;
}

void catalogue_unlock(db_context* ctx) {
  if (ctx && ctx->system) xbase_unlock(ctx->system->data);
}
