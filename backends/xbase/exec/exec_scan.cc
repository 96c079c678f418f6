// Start and stop keys of a scan over one tag, positioning and the per-record bound test.
#include "backends/xbase/exec/exec_scan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

enum class side { start, stop };

struct record_guard {
  // Key building writes values into the shared record buffer; the cursor that owns the record
  // must find it as it was.
  XbaseData* data;
  std::string saved;
  bool changed;
  explicit record_guard(XbaseData* d)
      : data(d), saved(xbase_record(d), static_cast<std::size_t>(xbase_record_width(d))),
        changed(xbase_changed(d)) {}
  ~record_guard() {
    std::memcpy(xbase_record(data), saved.data(), saved.size());
    xbase_set_changed(data, changed);
  }
};

bool bounds_side(int16_t code, side s) {
  if (code == SQL_EQ || code == SQL_IS) return true;
  if (s == side::start) return code == SQL_GT || code == SQL_GE;
  return code == SQL_LT || code == SQL_LE;
}

bool has_or_or_not(const where_list& where) {
  return std::any_of(where.begin(), where.end(),
                     [](const where_node& n) { return n.code == SQL_OR || n.code == SQL_NOT; });
}

// Width of a column's part in a character key: the field itself (DTOS keeps a date's whole text),
// IIF's one place.
int key_part_width(XbaseField* field) {
  return xbase_field_type(field) == 'L' ? 1 : xbase_field_width(field);
}

int expression_width(XbaseData* data, XbaseTag* tag) {
  XbaseExpr* expr = xbase_expr_parse(data, xbase_tag_expression(tag));
  if (!expr) return -1;
  const int width = xbase_expr_width(expr);
  xbase_expr_free(expr);
  return width;
}

// One candidate part of a character key for a text or date column: the part as full-width bytes
// and whether later columns may still add to the key after it.
struct key_part {
  std::string bytes;
  bool more = false;
};

// The part that bounds every value the predicate admits. A text shorter than the field compares
// below any field that goes on with a non-blank byte, whatever byte that is, so a lower bound
// keeps only the value's own bytes and fills the rest with the lowest byte.
bool text_part(const where_node& p, XbaseField* field, side s, const key_value_fn& value_of, key_part* out) {
  key_bound_value v;
  xbase_assign(field, "");
  if (value_of(p, field, &v) != 0 || v.number) return false;
  std::string text = xbase_field_text(field);
  const bool exact = p.code == SQL_EQ || p.code == SQL_IS;
  if (s == side::stop) {
    out->bytes = text;
    out->more = exact;
    return true;
  }
  if (exact) {
    out->bytes = text;
    out->more = true;
    return true;
  }
  std::size_t used = text.find_last_not_of(' ');
  used = used == std::string::npos ? 0 : used + 1;
  out->bytes = text.substr(0, used) + std::string(text.size() - used, '\0');
  out->more = false;
  return true;
}

scan_key character_key(XbaseData* data, const std::vector<XbaseField*>& fields, const where_list& where,
                       side s, const key_value_fn& value_of, int total_width) {
  scan_key key;
  std::string bytes;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    XbaseField* field = fields[i];
    const char type = xbase_field_type(field);
    // Numbers in a character key are STR() texts: blanks before a minus sign do not sort as the
    // numbers do, so the key is bounded only by the columns before such a part.
    if (type != 'C' && type != 'D') break;
    const int column = xbase_field_number(field) - 1;
    bool found = false;
    key_part best;
    for (const where_node& p : where) {
      if (!p.is_predicate() || !p.column || p.column->param != column || !bounds_side(p.code, s)) continue;
      key_part part;
      if (!text_part(p, field, s, value_of, &part)) continue;
      // Of several bounds the loosest stands; the whole condition is tested on every record.
      const bool looser = s == side::start ? part.bytes < best.bytes : part.bytes > best.bytes;
      if (!found || looser || (part.bytes == best.bytes && !part.more)) best = part;
      found = true;
    }
    if (!found) break;
    bytes += best.bytes;
    if (!best.more) break;
  }
  if (bytes.empty()) return key;
  (void)data;
  bytes.resize(static_cast<std::size_t>(total_width), s == side::start ? '\0' : '\xff');
  key.kind = 2;
  key.text = std::move(bytes);
  return key;
}

// A bare numeric or date column's key: a double (the day number for dates).
scan_key number_key(XbaseField* field, const where_list& where, side s, const key_value_fn& value_of) {
  scan_key key;
  const char type = xbase_field_type(field);
  const int column = xbase_field_number(field) - 1;
  for (const where_node& p : where) {
    if (!p.is_predicate() || !p.column || p.column->param != column || !bounds_side(p.code, s)) continue;
    key_bound_value v;
    xbase_assign(field, "");
    if (value_of(p, field, &v) != 0) continue;
    double bound;
    if (type == 'D') {
      if (v.number) continue;
      bound = xbase_field_double(field);
    } else {
      // A number field is never equal to NULL, and a text is no number bound.
      if (v.null || !v.number || !std::isfinite(v.real)) continue;
      // Whole-number columns may compare as integers, which cuts the value's fraction.
      bound = xbase_field_decimals(field) == 0 ? std::trunc(v.real) : v.real;
    }
    const bool looser = s == side::start ? bound < key.number : bound > key.number;
    if (key.kind == 0 || looser) key.number = bound;
    key.kind = 1;
  }
  return key;
}

int key_compare(const XbaseValue& value, const scan_key& key) {
  if (key.kind == 2) {
    const int c = value.text.compare(key.text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return value.number < key.number ? -1 : (value.number > key.number ? 1 : 0);
}

// The current record's key against the bound: 1 beyond it, 0 not, -1 when it cannot be read.
int beyond(table_scan& scan, const scan_key& bound, int direction) {
  XbaseValue& value = scan.key_value;
  if (!scan.key || xbase_expr_eval(scan.key.get(), &value) != 0) return -1;
  const int c = key_compare(value, bound);
  return (direction < 0 ? c < 0 : c > 0) ? 1 : 0;
}

int take_position(table_scan& scan, int rc) {
  if (rc == XBASE_OK) {
    scan.current = xbase_recno(scan.data);
    return 0;
  }
  if (rc > 0) {
    scan.current = -1;
    return 0;
  }
  scan.current = 0;
  return -1;
}

}  // namespace

key_range plan_key_range(XbaseData* data, XbaseTag* tag, const std::vector<int>& key_columns,
                         const where_list& where, const key_value_fn& value_of) {
  key_range range;
  if (!data || !tag || key_columns.empty() || where.empty() || has_or_or_not(where)) return range;
  std::vector<XbaseField*> fields;
  int total = 0;
  for (int column : key_columns) {
    XbaseField* field = xbase_field_at(data, column + 1);
    if (!field) return range;
    fields.push_back(field);
    total += key_part_width(field);
  }
  record_guard guard(data);
  const char key_type = xbase_tag_key_type(tag);
  if (key_type == 'C') {
    // Offsets of the parts are known only when the expression is the plain join of the columns.
    if (expression_width(data, tag) != total) return range;
    range.start = character_key(data, fields, where, side::start, value_of, total);
    range.stop = character_key(data, fields, where, side::stop, value_of, total);
  } else if ((key_type == 'N' || key_type == 'D') && fields.size() == 1) {
    const char type = xbase_field_type(fields[0]);
    const bool fits = key_type == 'D' ? type == 'D' : (type == 'N' || type == 'F');
    if (!fits) return range;
    range.start = number_key(fields[0], where, side::start, value_of);
    range.stop = number_key(fields[0], where, side::stop, value_of);
  }
  return range;
}

void scan_select(const table_scan& scan) {
  xbase_tag_select(scan.data, scan.tag);
  const scan_key& stop = scan.keys.stop;
  if (!scan.tag || scan.direction < 0 || stop.kind == 0) return;
  if (stop.kind == 2) xbase_read_ahead_until(scan.data, stop.text);
  else xbase_read_ahead_until_double(scan.data, stop.number);
}

int scan_start(table_scan& scan) {
  XbaseData* data = scan.data;
  scan_select(scan);
  scan.key.reset();
  if (scan.tag) {
    XbaseExpr* expr = xbase_expr_parse(data, xbase_tag_expression(scan.tag));
    if (!expr) {
      scan.current = 0;
      return -1;
    }
    scan.key.reset(expr, xbase_expr_free);
  }
  const bool backward = scan.direction < 0;
  const scan_key& seek = backward ? scan.keys.stop : scan.keys.start;
  if (!scan.tag || seek.kind == 0) return take_position(scan, backward ? xbase_bottom(data) : xbase_top(data));
  int rc = seek.kind == 2 ? xbase_seek(data, seek.text) : xbase_seek_double(data, seek.number);
  if (rc < 0) return take_position(scan, rc);
  if (!backward) return take_position(scan, rc == XBASE_EOF ? XBASE_EOF : XBASE_OK);
  // Backward: from the first key not below the stop key, go on past every key equal to it, then
  // start on the record before.
  while (rc == XBASE_OK || rc == XBASE_AFTER) {
    const int past = beyond(scan, seek, 1);
    if (past < 0) return take_position(scan, -1);
    if (past) break;
    rc = xbase_skip(data, 1);
    if (rc < 0) return take_position(scan, rc);
  }
  if (rc == XBASE_EOF) return take_position(scan, xbase_bottom(data));
  return take_position(scan, xbase_skip(data, -1));
}

int scan_check(table_scan& scan) {
  if (scan.current <= 0) return -1;
  scan.current = xbase_recno(scan.data);
  const scan_key& bound = scan.direction < 0 ? scan.keys.start : scan.keys.stop;
  if (scan.tag && bound.kind != 0) {
    const int past = beyond(scan, bound, scan.direction);
    if (past != 0) return -1;
  }
  return xbase_deleted(scan.data) ? 1 : 0;
}

int scan_step(table_scan& scan) {
  const int rc = xbase_skip(scan.data, scan.direction < 0 ? -1 : 1);
  if (rc < 0) {
    scan.current = 0;
    return -1;
  }
  take_position(scan, rc);
  return rc == XBASE_OK ? 0 : 1;
}
