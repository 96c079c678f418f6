// Plain and ring insertion of one row.
#include "backends/xbase/exec/exec_ring.h"

namespace {

int library_code(int rc) {
  if (last_xbase_error_code < 0) return last_xbase_error_code;
  return rc < 0 ? rc : -1;
}

}  // namespace

int ring_insert(XbaseData* data, ring_state& ring, const std::string& index_path,
                const std::vector<XbaseTagDef>& tags, const row_fill_fn& fill, long* record) {
  // The append lock first: the count is then read once, and stays true until the row is stored.
  if (int rc = xbase_lock_append(data); rc != 0) return library_code(rc);
  const long count = xbase_record_count(data);
  if (count < 0) return library_code(static_cast<int>(count));
  if (ring.max == 0 && ring.cur == 0) ring.cur = static_cast<unsigned long>(count);
  const unsigned long kept = ring.cur;

  if (ring.max == 0 || static_cast<unsigned long>(count) < ring.max) {
    xbase_blank(data);
    if (fill(data) != 0) return -1;
    const int rc = xbase_append(data);
    if (rc != 0) {
      ring.cur = kept;
      return library_code(rc);
    }
    *record = xbase_recno(data);
    ring.cur = static_cast<unsigned long>(*record);
    return 0;
  }

  // The ring is full: the record after the last one written is the oldest.
  const unsigned long next = ring.cur + 1 > ring.max ? 1 : ring.cur + 1;
  if (next == 1 && !tags.empty() && xbase_index(data)) {
    // Each wrap starts the index afresh; the new file replaces the old only once complete.
    if (!xbase_index_create(data, index_path.c_str(), tags)) return library_code(-1);
  }
  int rc = xbase_go(data, static_cast<long>(next));
  if (rc != 0) return library_code(rc);
  xbase_blank(data);
  if (fill(data) != 0) return -1;
  // A refused write (a duplicate key) stores nothing: the old record stays, and the buffer keeps
  // the refused values for the duplicate detail.
  rc = xbase_write(data, static_cast<long>(next));
  if (rc != 0) return library_code(rc);
  *record = static_cast<long>(next);
  ring.cur = next;
  return 0;
}
