// Open tables: their records' helpers, the column rows and SQL types of their fields, and the
// opening and closing of their data and index files.
#include "backends/xbase/engine/open_table.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "backends/xbase/engine/column_types.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_options.h"
#include "lib/path_obj.h"
#include "platform/os/os.h"

bool open_table::tagged(const char* t) const { return std::strncmp(tag, t, sizeof tag) == 0; }
// The whole buffer is zeroed first, so the bytes after the name are zero. snprintf cuts a longer
// name to sizeof tag minus one characters.
void open_table::set_tag(const char* t) {
  std::memset(tag, 0, sizeof tag);
  std::snprintf(tag, sizeof tag, "%s", t);
}

// Names are cut to 11 characters, and the SQL type is derived from the field's type, width and
// decimals.
column_row column_row_of(XbaseField* field) {
  column_row c;
  c.name = std::string(xbase_field_name(field)).substr(0, 11);
  c.type = xbase_field_type(field);
  c.width = xbase_field_width(field);
  c.decimals = xbase_field_decimals(field);
  c.sql_type = field_sql_type(c.type, c.width, c.decimals);
  c.field = field;
  return c;
}

// Example: type N with width 5 and decimals 0 gives SQL_SMALLINT. Width 10 gives SQL_INTEGER, and
// any decimals give SQL_DECIMAL. An unlisted type letter gives -1.
int16_t field_sql_type(char type, int width, int decimals) {
  switch (type) {
    case 'N':
      if (decimals > 0) return SQL_DECIMAL;
      return width > 6 ? SQL_INTEGER : SQL_SMALLINT;
    case 'L': return SQL_SMALLINT;
    case 'F': return SQL_FLOAT;
    case 'C': return SQL_CHAR;
    case 'D': return SQL_DATE;
    default: return -1;
  }
}

std::string database_path(const db_context* ctx, const std::string& file) {
  std::string path = path_join(ctx->directory.c_str(), file.c_str());
  // A join that memory refused gives the name alone or nothing, which would name a file outside
  // the database directory: refused as memory is.
  if (path.size() <= file.size()) throw std::bad_alloc();
  return path;
}

// The name is cut at its first dot, so data.v1.dbf gives data.mdx, while a name with no dot simply
// gains .mdx.
std::string index_file_name(const std::string& data_file) {
  size_t dot = data_file.find('.');
  return (dot == std::string::npos ? data_file : data_file.substr(0, dot)) + ".mdx";
}

// A nonzero result from os_exists or os_can_write is taken as failure. A file the library opens
// with no fields counts as a library failure and is closed again.
open_table* open_data_file(const std::string& path) {
  if (os_exists(path.c_str()) != 0) {
    sv_last_error = XB_ERR_NODBFILE;
    return nullptr;
  }
  if (os_can_write(path.c_str()) != 0) {
    sv_last_error = XB_ERR_NODBPERM;
    return nullptr;
  }
  XbaseData* d = xbase_open(engine_kit(), path.c_str());
  if (!d || xbase_field_count(d) == 0) {
    sv_latch_kit_error();
    if (d) xbase_close(d);
    return nullptr;
  }
  // Openings are numbered from 1 upward across the process, which leaves 0 free to mean no table
  // in xb_errors.last_table.
  static uint64_t openings = 0;
  // The file goes with the record when memory refuses it.
  std::unique_ptr<open_table> t;
  try {
    t = std::make_unique<open_table>();
    t->columns.reserve(size_t(xbase_field_count(d)));
    for (int i = 1; i <= xbase_field_count(d); ++i) t->columns.push_back(column_row_of(xbase_field_at(d, i)));
  } catch (const std::bad_alloc&) {
    xbase_close(d);
    throw;
  }
  // The number is assigned only after every column is built, so an opening that ran out of memory
  // uses no number.
  t->opening = ++openings;
  t->set_tag(TABLE_TAG_USER);
  t->data = d;
  return t.release();
}

// Only the first tag is selected, and indexes is replaced by that single row.
int open_index_file(const std::string& path, open_table* t) {
  if (os_exists(path.c_str()) != 0) {
    sv_last_error = XB_ERR_NOIDXFILE;
    return -1;
  }
  if (os_can_write(path.c_str()) != 0) {
    sv_last_error = XB_ERR_NODBPERM;
    return -1;
  }
  XbaseIndex* index = xbase_index_open(t->data, path.c_str());
  if (!index) {
    sv_latch_kit_error();
    return -1;
  }
  XbaseTag* first = xbase_tag_first(t->data);
  if (!first) {
    sv_latch_kit_error();
    // The library's code stays latched in xb_errors.sv_kit_code, but the reported error becomes
    // XB_ERR_IDXNOTFOUND.
    sv_last_error = XB_ERR_IDXNOTFOUND;
    return -1;
  }
  xbase_tag_select(t->data, first);
  index_row row;
  row.index = index;
  row.key_type = xbase_tag_key_type(first);
  t->indexes.assign(1, row);
  return 0;
}

// The unlock's failure code is read before the close. The file is closed and data nulled even when
// the unlock failed, so a second call returns 0.
int close_data_file(open_table* t) {
  if (!t->data) return 0;
  const int code = xbase_unlock(t->data) != 0 ? last_xbase_error_code : 0;
  xbase_close(t->data);
  t->data = nullptr;
  return code;
}
