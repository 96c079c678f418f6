// The walk of a prepared cursor over its table: keys planned from the current parameter values,
// the tag of the chosen index, and the test of each record against the whole condition.
#include "backends/xbase/exec/exec_walk.h"

#include <cstdlib>

#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/sql/sql_eval.h"
#include "backends/xbase/sql/sql_parser.h"

namespace {

// The value a predicate compares with: a NULL for IS [NOT] NULL, the parameter at the row, or
// the literal.
bool predicate_value(const where_node& p, const SVDA* params, int32_t row, sql_value* out) {
  if (p.code == SQL_IS || p.code == SQL_IS_NOT || !p.value) {
    *out = value_null();
    return true;
  }
  if (p.value->code == SQL_PARAM) {
    const int entry = p.value->param;
    if (!params || entry < 0 || entry >= params->count) return false;
    *out = value_of_param(*params, params->var[entry], row);
    return true;
  }
  *out = value_of_literal(*p.value);
  return true;
}

// Stores the predicate's value into its field as the comparison would see it; a value that
// cannot be stored gives no bound and leaves the statement's error state as it was.
int key_value(const where_node& p, XbaseField* field, key_bound_value* bound, const SVDA* params, int32_t row) {
  sql_value v;
  if (!predicate_value(p, params, row, &v)) return -1;
  bound->null = v.null;
  if (!v.null) {
    switch (v.kind) {
      case SVDA_DIGITAL:
      case SVDA_ANALOG:
      case SVDA_LONG_ANALOG: bound->number = true; bound->real = static_cast<double>(v.integer); break;
      case SVDA_FLOAT: bound->number = true; bound->real = v.real; break;
      case SQL_NUMBER: bound->number = true; bound->real = std::strtod(std::string(v.text).c_str(), nullptr); break;
      default: break;
    }
  }
  const column_row column = column_row_of(field);
  if (column.type == 'D' && bound->number) return -1;
  const int32_t saved = sv_last_error;
  sv_last_error = 0;
  const int rc = field_assign(column, v);
  sv_last_error = saved;
  return rc;
}

const index_row* chosen_index(const cursor_state& c) {
  if (!c.table || c.index < 0 || static_cast<std::size_t>(c.index) >= c.table->indexes.size()) return nullptr;
  return &c.table->indexes[static_cast<std::size_t>(c.index)];
}

}  // namespace

SVDA* cursor_params(xb_cursor* cursor) {
  return cursor->params ? cursor->params : cursor->state.own_params.get();
}

void walk_rebind(cursor_state& c) {
  table_scan& s = c.scan;
  XbaseData* data = c.table->data;
  s.data = data;
  s.direction = c.direction < 0 ? -1 : 1;
  // Tags and parsed key expressions belong to one open index: after a reopen or a rebuilt
  // index the old ones are gone.
  const index_row* row = chosen_index(c);
  s.tag = row ? xbase_tag(data, row->tag) : nullptr;
  s.key.reset();
  if (s.tag)
    if (XbaseExpr* e = xbase_expr_parse(data, xbase_tag_expression(s.tag))) s.key.reset(e, xbase_expr_free);
  if (last_xbase_error_code < 0 && !s.key) s.tag = nullptr;  // walk in record order, unbounded
  if (last_xbase_error_code < 0) last_xbase_error_code = 0;
  if (!s.tag) s.keys = key_range{};
  scan_select(s);
}

int walk_start(cursor_state& c, const SVDA* params) {
  c.walk_row = c.param_row;
  c.scan = table_scan{};
  walk_rebind(c);
  table_scan& s = c.scan;
  if (const index_row* row = chosen_index(c); row && s.tag) {
    const int32_t at = c.param_row;
    s.keys = plan_key_range(s.data, s.tag, row->columns, c.statement->where,
                            [params, at](const where_node& p, XbaseField* f, key_bound_value* v) {
                              return key_value(p, f, v, params, at);
                            });
  }
  if (scan_start(s) != 0) {
    sv_latch_kit_error();
    c.current = 0;
    return -1;
  }
  c.current = s.current;
  return 0;
}

int scan_test(cursor_state& c, const SVDA* params) {
  const int rc = scan_check(c.scan);
  if (rc != 0) return rc;
  const int match = eval_where(c.statement->where, c.table->columns, params, c.walk_row);
  return match ? 0 : 1;
}

int walk_step(cursor_state& c) {
  const int rc = scan_step(c.scan);
  if (rc < 0) sv_latch_kit_error();
  return rc;
}

void unlock_table(cursor_state& c) {
  if (c.table && c.table->data) xbase_unlock(c.table->data);
}

void hold_table(cursor_state& c) {
  if (c.table) hold_changed_table(c.table);
}
