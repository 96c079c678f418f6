// Scans of the dBASE engine's statements over one tag of a table: the start and stop keys that
// bound the walk, built from an AND-only WHERE list so that they never exclude a record the whole
// condition would select, the positioning at the first record of the walk, and the bound test and
// step of each record after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backends/xbase/sql/sql_where.h"
#include "platform/xbase/xbase.h"

// A bound of the walk: kind 1 a double (N and D keys), 2 a text (C keys), 0 no bound.
struct scan_key {
  int16_t kind = 0;
  double number = 0;
  std::string text;
};

struct key_range {
  scan_key start;  // lowest key of the walk
  scan_key stop;   // highest key of the walk
};

// What a bounding predicate's value is, as the caller found it.
struct key_bound_value {
  bool null = false;    // IS NULL, or a NULL value
  bool number = false;  // a number (literal or numeric parameter), in real
  double real = 0;
};

// Stores the predicate's value into its field of the record buffer (how the comparison would see
// it) and describes the value: 0, or -1 when the value cannot be stored (the predicate then gives
// no bound).
using key_value_fn = std::function<int(const where_node& predicate, XbaseField* field, key_bound_value* value)>;

// The keys of the tag whose key columns (table column numbers, 0-based, in key order) are given,
// from the WHERE list's predicates (their column tokens' param holding the column number). A
// list with OR or NOT, a key whose first column has no usable bound, or a key expression that is
// not the plain join of its columns gives no key. Character keys use only the leading columns
// whose key part sorts as the comparison does (C and D columns compared with text) and fill the
// rest with the lowest byte (start) or the highest (stop). The record buffer is left as it was.
key_range plan_key_range(XbaseData* data, XbaseTag* tag, const std::vector<int>& key_columns,
                         const where_list& where, const key_value_fn& value_of);

// A walk over a table: in tag order between the keys (no tag: record order, no keys), forward
// (direction 1) or backward (-1). current: 0 not positioned, -1 past the end, else the record.
struct table_scan {
  XbaseData* data = nullptr;
  XbaseTag* tag = nullptr;
  int direction = 1;
  key_range keys;
  long current = 0;
  std::shared_ptr<XbaseExpr> key;  // the tag's key expression, parsed by scan_start
  XbaseValue key_value;            // the current record's key, its text's storage kept from row to row
};

// Selects the scan's tag (none: record order) and, for a forward walk with a stop key, bounds the
// library's reading ahead by it.
void scan_select(const table_scan& scan);
// Positions the scan on its first record (current -1 when there is none): 0, or -1 after a
// library failure (current 0; the library's error stands).
int scan_start(table_scan& scan);
// The current record against the bound the walk goes towards: -1 when the walk is over (past the
// bound or past the end), 1 for a deleted record, 0 for a candidate to test against the whole
// condition. The table stands on the current record.
int scan_check(table_scan& scan);
// One step in the scan's direction: 0 on a record (current updated), 1 at an end (current -1),
// -1 after a library failure.
int scan_step(table_scan& scan);
