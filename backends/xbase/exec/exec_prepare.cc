// Preparing a statement of the dBASE engine: parse, find its table, bind and merge descriptors,
// resolve literals and plan the index that ORDER BY or the WHERE clause walks.
#include "backends/xbase/exec/exec_prepare.h"

#include <cstring>

#include "backends/xbase/engine/catalogue_table.h"
#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/sql/sql_reader.h"
#include "backends/xbase/sql/sql_values.h"
#include "core/backend/zalloc.h"

namespace {

// ORDER BY columns past the tenth are skipped without checks, so only the first ten must be
// leading key columns of an index; an eleventh unknown name does not fail.
constexpr int MAX_ORDER_COLUMNS = 10;

bool is_index_kind(int32_t kind) { return kind == SQLK_CREATE_INDEX || kind == SQLK_CREATE_UNIQUE_INDEX; }

// Only these comparisons can bound a key walk, so only they offer an index in plan_where; any
// other predicate code offers none.
bool bounding_operator(int16_t code) {
  return code == SQL_LT || code == SQL_LE || code == SQL_EQ || code == SQL_IS || code == SQL_GT || code == SQL_GE;
}

bool has_entries(const SVDA* d) { return d && d->count > 0; }

// The position of the first index row whose first key column is the column, or -1.
int index_on_first_column(const open_table& t, int column) {
  if (column < 0) return -1;
  for (std::size_t i = 0; i < t.indexes.size(); ++i)
    if (!t.indexes[i].columns.empty() && t.indexes[i].columns.front() == column) return static_cast<int>(i);
  return -1;
}

// Whether the ORDER BY columns are the leading key columns of the index, in this order.
bool index_prefix_match(const std::vector<int>& key, const std::vector<int>& order) {
  if (order.size() > key.size()) return false;
  for (std::size_t i = 0; i < order.size(); ++i)
    if (key[i] != order[i]) return false;
  return true;
}

// Where the caller brought a descriptor the statement's own is merged into it and dropped; else
// the statement keeps its own when `keep_own` allows.
int merge_side(SVDA* caller, svda_ptr& own, bool keep_own) {
  if (!has_entries(caller)) {
    if (own && !keep_own) return xb_fail(XB_ERR_DESCRIPTOR);
    return 0;
  }
  if (!own) return xb_fail(XB_ERR_DESCRIPTOR);
  if (merge_caller_descriptor(caller, own.get()) != 0) return -1;
  own.reset();
  return 0;
}

}  // namespace

// Null comes back both for no entries and for a refused allocation, so callers tell these apart by
// sv_last_error.
svda_ptr descriptor_of_entries(const std::vector<sql_entry>& entries) {
  if (entries.empty()) return nullptr;
  svda_ptr d(svda_new(static_cast<int32_t>(entries.size())));
  if (!d) {
    sv_memory_refused();
    return nullptr;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) svda_set_name(d.get(), d->var[i], entries[i].name);
  return d;
}

svda_ptr descriptor_of_columns(const open_table* table) {
  svda_ptr d(svda_new(static_cast<int32_t>(table->columns.size())));
  if (!d) sv_memory_refused();
  return d;
}

// A name takes precedence over the VALUES position even when entries are given. Only INTEGER
// through DECIMAL columns reset class, type and width; entries of other columns keep theirs.
int bind_descriptor(const open_table* table, SVDA* d, const std::vector<sql_entry>* entries) {
  if (!d) return 0;
  for (int32_t i = 0; i < d->count; ++i) {
    svda_var& v = d->var[i];
    int column = i;
    if (v.name[0] != 0) {
      column = column_index(table->columns, v.name);
    } else if (entries && static_cast<std::size_t>(i) < entries->size() && (*entries)[i].position >= 0) {
      column = (*entries)[i].position;
    }
    if (column < 0 || static_cast<std::size_t>(column) >= table->columns.size()) return xb_fail(XB_ERR_COLUMN);
    const column_row& c = table->columns[static_cast<std::size_t>(column)];
    if (v.name[0] == 0) svda_set_name(d, v, c.name);
    // The column width is cut to 16 bits here.
    v.sql_len = static_cast<uint16_t>(c.width);
    v.word[0] = c.decimals;
    v.word[1] = column;
    if (c.sql_type >= SQL_INTEGER && c.sql_type <= SQL_DECIMAL) {
      const descriptor_shape shape = column_descriptor_shape(c);
      v.sql_class = shape.sql_class;
      v.type = shape.type;
      v.width = shape.width;
    }
  }
  return 0;
}

// Both descriptors must have the same count, entry for entry, because entry i of one is copied
// into entry i of the other. The caller's entries also take the engine's column names.
int merge_caller_descriptor(SVDA* caller, const SVDA* engine) {
  if (!caller && !engine) return 0;
  if (!caller || !engine || caller->count != engine->count) return xb_fail(XB_ERR_DESCRIPTOR);
  for (int32_t i = 0; i < caller->count; ++i) {
    svda_var& to = caller->var[i];
    const svda_var& from = engine->var[i];
    to.sql_class = from.sql_class;
    to.sql_len = from.sql_len;
    to.word[0] = from.word[0];
    to.word[1] = from.word[1];
    svda_set_name(caller, to, from.name);
    if ((to.sql_class & 0xff) != SVDA_CLASS_DATE) continue;
    // Every DATE entry, text ones included, gets its own buffer for the record texts, so that
    // no conversion ever writes over the caller's values. One more byte per row for the NUL.
    to.sql_len = static_cast<uint16_t>(to.sql_len + 1);
    // Any earlier buffer is freed first. With a capacity of 0 the entry has no buffer, and its
    // texts go to the value area instead.
    mem_free(to.conv);
    to.conv = nullptr;
    if (caller->capacity > 0) {
      to.conv = static_cast<uint8_t*>(zalloc(static_cast<std::size_t>(caller->capacity) * to.sql_len));
      if (!to.conv) {
        sv_memory_refused();
        return -1;
      }
    }
  }
  return 0;
}

// Index statements carry the index name and columns as literals, so they are skipped. Every other
// literal needs a '$' mark. A column name inside it replaces the param number, and the result must
// be a real column before the name is detached.
int resolve_literals(cursor_state& c) {
  sql_statement& st = *c.statement;
  if (is_index_kind(st.kind)) return 0;
  const std::vector<column_row>& columns = c.table->columns;
  for (std::unique_ptr<sql_token>& literal : st.literals) {
    if (literal->text.rfind('$') == std::string::npos) return xb_fail(XB_ERR_COLUMN);
    const std::string_view name = sql_literal_column(*literal);
    if (!name.empty()) literal->param = static_cast<int16_t>(column_index(columns, name));
    if (literal->param < 0 || static_cast<std::size_t>(literal->param) >= columns.size()) return xb_fail(XB_ERR_COLUMN);
    sql_literal_detach_column(*literal);
  }
  return 0;
}

// Mixing ASC and DESC fails. The first index whose leading keys are the ORDER BY columns is walked
// forwards, or backwards under DESC; for example, ORDER BY b, a DESC on an index (b,a,c) gives
// that index with direction -1.
int plan_order_by(cursor_state& c, const SVDA* caller_results) {
  sql_statement& st = *c.statement;
  if (st.order_by.empty()) return 0;
  if (!caller_results) return xb_fail(XB_ERR_ORDER);
  const open_table& t = *c.table;
  if (t.indexes.empty()) return xb_fail(XB_ERR_ORDERIDX);
  bool ascending = false, descending = false;
  std::vector<int> columns;
  for (std::unique_ptr<sql_token>& token : st.order_by) {
    if (token->code == SQL_DESC || token->code == SQL_ASC) {
      bool& mine = token->code == SQL_DESC ? descending : ascending;
      const bool other = token->code == SQL_DESC ? ascending : descending;
      if (other) return xb_fail(XB_ERR_ORDERSRT);
      mine = true;
      continue;
    }
    if (columns.size() >= MAX_ORDER_COLUMNS) continue;
    const int column = column_index(t.columns, sql_column_name(token->text));
    if (column < 0) return xb_fail(XB_ERR_ORDERCOL);
    token->param = static_cast<int16_t>(column);
    columns.push_back(column);
  }
  for (std::size_t i = 0; i < t.indexes.size(); ++i) {
    if (!index_prefix_match(t.indexes[i].columns, columns)) continue;
    c.index = static_cast<int16_t>(i);
    c.direction = descending ? -1 : 1;
    return 0;
  }
  return xb_fail(XB_ERR_ORDERIDX);
}

// A NOT anywhere in the WHERE stops any index from being offered. Only the first bounding
// predicate whose column starts some index is offered, and only when ORDER BY chose none. A
// direction still 0 becomes forwards.
int plan_where(cursor_state& c) {
  sql_statement& st = *c.statement;
  const open_table& t = *c.table;
  int offered = -1;
  bool negated = false;
  for (where_node& node : st.where) {
    if (node.code == SQL_NOT) negated = true;
    if (!node.is_predicate()) continue;
    const int column = column_index(t.columns, sql_column_name(node.column->text));
    if (column < 0) return xb_fail(XB_ERR_WHERECOL);
    node.column->param = static_cast<int16_t>(column);
    if (node.value && node.value->code != SQL_PARAM) node.value->param = -1;
    if (offered < 0 && bounding_operator(node.code)) offered = index_on_first_column(t, column);
  }
  // The keys themselves are built at each execution from the values of the moment; a bound
  // on a column the chosen index does not start with simply gives no key there.
  if (!negated && c.index < 0 && offered >= 0) c.index = static_cast<int16_t>(offered);
  if (c.direction == 0) c.direction = 1;
  return 0;
}

// The order matters: c.index and c.direction are reset before plan_order_by, and plan_where offers
// an index only when plan_order_by left c.index at -1. Literals are resolved last, against the
// found table.
int prepare_cursor(xb_session* session, xb_cursor* cursor) {
  db_context* ctx = session ? session->context : nullptr;
  if (!ctx || !cursor || !cursor->text) return xb_fail(XB_ERR_INVARGS);
  cursor_state& c = cursor->state;
  std::string text = cursor->text;
  std::unique_ptr<sql_statement> st = sql_parse(text);
  if (!st) return -1;

  // DROP INDEX names no table, so its owner is looked up in the system table by index name and cut
  // to the table-name limit. A failed lookup's code is cleared, so an index that is not found is
  // reported as XB_ERR_IDXNOTFOUND.
  if (st->kind == SQLK_DROP_INDEX) {
    st->table.clear();
    std::string owner;
    if (!st->literals.empty() && (ctx->system || open_system_table(ctx, false)) &&
        find_index_by_name(ctx, st->literals.front()->text, &owner) == 0)
      st->table = owner.substr(0, sql_table_name_max);
    sv_last_error = 0;
  }
  c.table_name = st->table;
  open_table* t = st->table.empty() ? nullptr : find_table(&c, ctx, st->table);
  const int32_t kind = st->kind;
  if (kind == SQLK_DROP_INDEX) {
    if (!t) return xb_fail(XB_ERR_IDXNOTFOUND);
    c.statement = std::move(st);
    xb_errors.last_table = 0;
    return 0;
  }
  // CREATE TABLE must not find its table, and it needs no descriptors or plan.
  if (kind == SQLK_CREATE_TABLE) {
    if (t) return xb_fail(XB_ERR_TBLEXISTS);
    sv_last_error = 0;
    c.statement = std::move(st);
    xb_errors.last_table = 0;
    return 0;
  }
  if (!t) {
    // A code that find_table set itself is kept.
    if (sv_last_error == 0) sv_last_error = XB_ERR_TBLNOTFOUND;
    return -1;
  }
  if (is_index_kind(kind) && !st->literals.empty()) {
    for (const index_row& row : t->indexes)
      if (row.name == st->literals.front()->text) return xb_fail(XB_ERR_IDXEXISTS);
  }

  svda_ptr select = st->select ? descriptor_of_entries(*st->select) : nullptr;
  // A SELECT without a list gets one entry per column, each bound by its place.
  if (kind == SQLK_SELECT && !st->select) select = descriptor_of_columns(t);
  // A null descriptor counts as a failure only when the refused allocation set sv_last_error.
  if (sv_last_error != 0) return -1;
  svda_ptr params = st->params ? descriptor_of_entries(*st->params) : nullptr;
  if (sv_last_error != 0) return -1;
  if (bind_descriptor(t, select.get(), nullptr) != 0) return -1;
  if (bind_descriptor(t, params.get(), st->params ? &*st->params : nullptr) != 0) return -1;

  // Without the caller's result descriptor a SELECT keeps its own (it executes; a fetch needs
  // the caller's); CREATE INDEX keeps its key columns.
  if (merge_side(cursor->params, params, is_index_kind(kind)) != 0) return -1;
  if (merge_side(cursor->results, select, true) != 0) return -1;
  // The cursor keeps whichever of its own descriptors were not merged away; merged ones are
  // already null.
  c.own_params = std::move(params);
  c.own_results = std::move(select);

  c.statement = std::move(st);
  c.index = -1;
  c.direction = 0;
  if (plan_order_by(c, has_entries(cursor->results) ? cursor->results : nullptr) != 0) return -1;
  if (plan_where(c) != 0) return -1;
  if (resolve_literals(c) != 0) return -1;
  xb_errors.last_table = 0;
  return 0;
}
