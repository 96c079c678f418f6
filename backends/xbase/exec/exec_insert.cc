// INSERT and LOG INTO: one row stored from the current parameter row and the statement's
// literals, appended or, in a table with a maximum record count, written over the oldest row.
#include "backends/xbase/exec/exec_insert.h"

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_settings.h"
#include "backends/xbase/exec/exec_define.h"
#include "backends/xbase/exec/exec_ring.h"
#include "backends/xbase/exec/exec_walk.h"
#include "backends/xbase/sql/sql_parser.h"
#include "backends/xbase/sql/sql_values.h"

namespace {

const column_row* column_at(const open_table& t, int column) {
  if (column < 0 || static_cast<std::size_t>(column) >= t.columns.size()) return nullptr;
  return &t.columns[static_cast<std::size_t>(column)];
}

// The tags of the table's open index, for rebuilding it when a ring wraps.
std::vector<XbaseTagDef> tag_list_for_table(XbaseData* data) {
  std::vector<XbaseTagDef> tags;
  if (!xbase_index(data)) return tags;
  for (XbaseTag* tag = xbase_tag_first(data); tag; tag = xbase_tag_next(data, tag))
    tags.push_back({xbase_tag_name(tag), xbase_tag_expression(tag), "", xbase_tag_unique(tag), false});
  return tags;
}

}  // namespace

int assign_values(cursor_state& c, const SVDA* params) {
  const sql_statement& st = *c.statement;
  const open_table& t = *c.table;
  if (params) {
    const int32_t n = st.kind == SQLK_UPDATE ? std::min(st.set_count, params->count) : params->count;
    for (int32_t i = 0; i < n; ++i) {
      const svda_var& v = params->var[i];
      const column_row* column = column_at(t, v.word[1]);
      if (!column) return xb_fail(XB_ERR_COLUMN);
      if (field_store(*column, value_of_param(*params, v, c.param_row)) != 0) return -1;
    }
  }
  for (const std::unique_ptr<sql_token>& literal : st.literals) {
    const column_row* column = column_at(t, literal->param);
    if (!column) return xb_fail(XB_ERR_COLUMN);
    if (field_store(*column, value_of_literal(*literal)) != 0) return -1;
  }
  return 0;
}

int exec_insert(db_context* ctx, cursor_state& c, const SVDA* params) {
  if (activate_cursor(ctx, &c) != 0) return -1;
  open_table* t = c.table;
  // A client row in the catalogue could name any file as a table's.
  if (table_accepts_client_writes(t, client_change::records) != 0) return -1;
  write_group_before_change(t);
  XbaseData* data = t->data;
  xbase_error_code_swap(xbase_settings(data), 0);
  ring_state ring{t->ring_max, t->ring_cur};
  // Only a full ring can wrap and rebuild its index: the tag list is made for that case alone.
  const bool full = t->ring_max > 0 && xbase_record_count(data) >= static_cast<long>(t->ring_max);
  const std::string index_path = full ? database_path(ctx, index_file_name(t->data_file)) : std::string();
  long record = 0;
  const int rc = ring_insert(data, ring, index_path, full ? tag_list_for_table(data) : std::vector<XbaseTagDef>{},
                             [&c, params](XbaseData*) { return assign_values(c, params); }, &record);
  // A wrap may have rebuilt the index: the rows refer to the open one.
  for (index_row& row : t->indexes) row.index = xbase_index(data);
  t->ring_cur = ring.cur;
  if (rc == 0) {
    ++c.rows_done;
    c.current = record;
    t->remembered = record;
  } else if (sv_last_error == 0) {
    sv_latch_kit_error();
  }
  hold_table(c);
  return rc == 0 ? 0 : -1;
}
