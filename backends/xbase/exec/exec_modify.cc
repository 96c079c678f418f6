// UPDATE, DELETE, PURGE and PACK TABLE: walks over the records a condition selects, each record
// changed once; a deleted record has no keys in the tags (DELETE and PURGE alike: the write of its
// deletion mark takes them out), so a program that recalls one must reindex the table; PURGE
// and PACK close the table so that the other cursors on it must execute again before fetching.
#include "backends/xbase/exec/exec_modify.h"

#include <unordered_set>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_settings.h"
#include "backends/xbase/exec/exec_define.h"
#include "backends/xbase/exec/exec_insert.h"
#include "backends/xbase/exec/exec_walk.h"

namespace {

enum class change { update, erase, purge };

int latched() {
  sv_latch_kit_error();
  return -1;
}

// Removes the current record's key from every tag of the table's index.
int remove_keys(XbaseData* data) {
  if (!xbase_index(data)) return 0;
  for (XbaseTag* tag = xbase_tag_first(data); tag; tag = xbase_tag_next(data, tag))
    if (xbase_tag_remove_key(tag) < 0) return -1;
  return 0;
}

// Changes one matching record. 0, or -1 with the code.
int change_record(cursor_state& c, const SVDA* params, change how, long record) {
  XbaseData* data = c.table->data;
  if (xbase_go(data, record) != XBASE_OK) return latched();
  if (how == change::update) {
    if (assign_values(c, params) != 0) return -1;
  } else {
    xbase_delete(data);
  }
  if (xbase_write(data, record) != 0) return latched();
  if (how == change::erase && remove_keys(data) != 0) return latched();
  return 0;
}

// The walk of UPDATE, DELETE and PURGE. 0 at its normal end, or -1 with the code.
int change_walk(cursor_state& c, const SVDA* params, change how) {
  if (walk_start(c, params) != 0) return -1;
  XbaseData* data = c.table->data;
  // A record whose key the change moves further along the walk is met again: it is changed once.
  std::unordered_set<long> changed;
  for (;;) {
    const int test = scan_test(c, params);
    if (sv_last_error != 0) return -1;
    if (test < 0) return 0;
    const long record = xbase_recno(data);
    if (test == 1 || changed.count(record)) {
      const int step = walk_step(c);
      if (step < 0) return -1;
      if (step > 0) return 0;
      continue;
    }
    // Step first: the write may move the record within the index order.
    const int step = walk_step(c);
    const long next = step == 0 ? xbase_recno(data) : 0;
    const int32_t step_code = sv_last_error;
    sv_last_error = 0;
    if (change_record(c, params, how, record) != 0) return -1;
    changed.insert(record);
    ++c.rows_done;
    if (step < 0) {
      sv_last_error = step_code;
      return -1;
    }
    if (next == 0) return 0;
    if (xbase_go(data, next) != XBASE_OK) return latched();
    c.scan.current = next;
  }
}

int finish_changes(cursor_state& c, int rc) {
  open_table* t = c.table;
  hold_table(c);
  if (rc != 0) {
    c.current = 0;
    t->remembered = 0;
    return -1;
  }
  c.current = -1;
  t->remembered = -1;
  if (c.rows_done == 0) {
    sv_last_error = XB_NOTFOUND;
    return -1;
  }
  return 0;
}

// A tag that lacks the key of a live record it was changing is damaged: the index is rebuilt
// from the records as the file holds them (the failed record's old contents), and the request
// still fails with the library's report, which then says so.
void repair_damaged_index(cursor_state& c) {
  if (sv_last_error != XB_ERR_KIT || xb_errors.sv_kit_code != E4ENTRY) return;
  XbaseData* data = c.table->data;
  xbase_error_report report = last_xbase_error_report;
  const std::string report_text = last_xbase_error_text;
  if (xbase_reindex(xbase_index(data)) != 0) {
    sv_latch_kit_error();
    return;
  }
  for (index_row& row : c.table->indexes) row.index = xbase_index(data);
  report.pieces.push_back("(the index is rebuilt from the records)");
  last_xbase_error_report = report;
  last_xbase_error_text = report_text + " (the index is rebuilt from the records)";
}

int run_changes(db_context* ctx, cursor_state& c, const SVDA* params, change how) {
  if (activate_cursor(ctx, &c) != 0) return -1;
  if (table_accepts_client_writes(c.table, client_change::rows) != 0) {
    c.current = 0;
    return -1;
  }
  const int rc = change_walk(c, params, how);
  if (rc != 0) repair_damaged_index(c);
  return finish_changes(c, rc);
}

}  // namespace

int exec_update(db_context* ctx, cursor_state& c, const SVDA* params) {
  return run_changes(ctx, c, params, change::update);
}

int exec_delete(db_context* ctx, cursor_state& c, const SVDA* params) {
  return run_changes(ctx, c, params, change::erase);
}

int exec_purge(db_context* ctx, cursor_state& c, const SVDA* params) {
  if (activate_cursor(ctx, &c) != 0) return -1;
  if (table_accepts_client_writes(c.table, client_change::records) != 0) {
    c.current = 0;
    return -1;
  }
  open_table* t = c.table;
  change_walk(c, params, change::purge);
  t->remembered = 0;
  // The close below writes the table out; a failure there is the request's (its write-out).
  hold_table(c);
  // Every cursor of the table, this one included, executes again before it fetches.
  close_table(ctx, t, CLOSE_PACKED);
  if (sv_last_error != 0) {
    c.current = 0;
    return -1;
  }
  c.current = -1;
  if (c.rows_done == 0) {
    sv_last_error = XB_NOTFOUND;
    return -1;
  }
  return 0;
}

int exec_pack(db_context* ctx, cursor_state& c, const SVDA*) {
  if (activate_cursor(ctx, &c) != 0) return -1;
  if (table_accepts_client_writes(c.table, client_change::records) != 0) return -1;
  open_table* t = c.table;
  XbaseData* data = t->data;
  const long count = xbase_record_count(data);
  if (count < 0) return latched();
  // A ring's current record counts among the live records before it once the deleted ones go.
  bool counted = false;
  unsigned long live = 0;
  if (static_cast<long>(t->ring_cur) < count) {
    xbase_tag_select(data, nullptr);
    for (long r = 1; r <= static_cast<long>(t->ring_cur); ++r) {
      if (xbase_go(data, r) != XBASE_OK) {
        unlock_table(c);
        return latched();
      }
      if (!xbase_deleted(data)) ++live;
    }
    counted = true;
  }
  unlock_table(c);
  close_table(ctx, t, CLOSE_PACKED);
  if (activate_cursor(ctx, &c) != 0) return -1;
  t = c.table;
  const int rc = xbase_pack(t->data);
  if (rc != 0) {
    sv_latch_kit_error();
  } else {
    const long after = xbase_record_count(t->data);
    t->ring_cur = counted ? live : static_cast<unsigned long>(after < 0 ? 0 : after);
  }
  unlock_table(c);
  close_table(ctx, t, CLOSE_PACKED);
  return rc == 0 ? 0 : -1;
}
