// Moving through a data file (record order, or the selected tag's order through the index layer) and
// storing records: append, append blank and write, each keeping the index current.
#include <string>

#include "platform/xbase/dbf_io.h"
#include "platform/xbase/xbase_data.h"

namespace {

// Reads record n for navigation: locks it first when the settings ask for it.
int goto_record(XbaseData& d, long record) {
  // The lock taken here is held until xbase_unlock; if locking fails, nothing is read and the
  // current position stays as it was.
  if (d.settings->lock_before_read)
    if (int rc = xbase_lock_record(&d, record); rc != 0) return rc;
  return dbf_load_record(d, record);
}

}  // namespace

int xbase_top(XbaseData* d) {
  if (xbase_latched()) return -1;
  if (d->selected) return xbase_index_top(*d);
  if (xbase_record_count(d) < 0) return -1;
  // An empty table is both at EOF and at BOF, with recno set to count + 1 (that is, 1).
  if (d->count == 0) {
    dbf_set_eof(*d);
    d->bof = true;
    return XBASE_EOF;
  }
  return goto_record(*d, 1);
}

int xbase_bottom(XbaseData* d) {
  if (xbase_latched()) return -1;
  if (d->selected) return xbase_index_bottom(*d);
  if (xbase_record_count(d) < 0) return -1;
  if (d->count == 0) {
    dbf_set_eof(*d);
    d->bof = true;
    return XBASE_EOF;
  }
  return goto_record(*d, d->count);
}

int xbase_go(XbaseData* d, long record) {
  if (xbase_latched()) return -1;
  // A number past our count may be a record another process appended. The header is reread only
  // without an append or file lock, since taking either lock already refreshed the count and no
  // other process can append while it is held.
  if (record > d->count && !d->append_locked && !d->file_locked)
    if (int rc = dbf_refresh_count(*d); rc != 0) return rc;
  // Out of range is an error only when report_go_missing is set; otherwise XBASE_ENTRY is returned
  // and the position is unchanged.
  if (record < 1 || record > d->count) {
    if (d->settings->report_go_missing)
      return xbase_error(d->settings, E4READ, {d->path, "record", std::to_string(record)});
    return XBASE_ENTRY;
  }
  return goto_record(*d, record);
}

int xbase_skip(XbaseData* d, long n) {
  if (xbase_latched()) return -1;
  if (d->selected) return xbase_index_skip(*d, n);
  // From EOF (recno = count + 1), skipping -1 reaches the last record. From record 5, skipping -7
  // gives target -2, which lands on record 1 with BOF set.
  long target = d->recno + n;
  if (target > d->count && !d->append_locked && !d->file_locked)
    if (int rc = dbf_refresh_count(*d); rc != 0) return rc;
  if (target > d->count) {
    dbf_set_eof(*d);
    return XBASE_EOF;
  }
  if (target < 1) {
    if (d->count == 0) {
      dbf_set_eof(*d);
      d->bof = true;
      return XBASE_BOF;
    }
    if (int rc = goto_record(*d, 1); rc != 0) return rc;
    // dbf_load_record clears BOF, so it is set again after the load.
    d->bof = true;
    return XBASE_BOF;
  }
  return goto_record(*d, target);
}

long xbase_recno(const XbaseData* d) { return d->recno; }
bool xbase_eof(const XbaseData* d) { return d->eof; }
bool xbase_bof(const XbaseData* d) { return d->bof; }

int xbase_append(XbaseData* d) {
  if (xbase_latched()) return -1;
  // Taking the append lock also refreshes the count, so count + 1 lies past any other process's
  // appends.
  if (int rc = xbase_lock_append(d); rc != 0) return rc;
  long record = d->count + 1;
  // A null old record means the new record's keys are only added, with none removed, and this
  // happens before the record is stored.
  if (d->index)
    if (int rc = xbase_index_update_keys(*d, record, nullptr); rc != 0) return rc;
  // Counted before it is stored, so that a write of the run that reaches the end (at once with
  // write-through) carries the end mark.
  d->count = record;
  if (int rc = dbf_store_record(*d, record, d->record.data()); rc != 0) {
    d->count = record - 1;
    return rc;
  }
  dbf_touch_header(*d);
  // The store's own write-through flush ran before the header was marked, so the date and count
  // need this second flush.
  if (d->settings->write_through)
    if (int rc = dbf_write_pending(*d); rc != 0) return rc;
  d->record_old = d->record;
  d->recno = record;
  d->eof = d->bof = false;
  d->changed = false;
  return 0;
}

int xbase_append_blank(XbaseData* d) {
  if (xbase_latched()) return -1;
  xbase_blank(d);
  return xbase_append(d);
}

int xbase_write(XbaseData* d, long record) {
  if (xbase_latched()) return -1;
  if (record > d->count && !d->append_locked && !d->file_locked)
    if (int rc = dbf_refresh_count(*d); rc != 0) return rc;
  if (record < 1 || record > d->count)
    return xbase_error(d->settings, E4WRITE, {d->path, "record", std::to_string(record)});
  if (int rc = xbase_lock_record(d, record); rc != 0) return rc;
  if (d->index) {
    // The old bytes come through the pending run, cache or file, so the index can swap the
    // record's old keys for its new ones.
    std::string old(d->record.size(), ' ');
    if (int rc = dbf_read_record(*d, record, old.data()); rc != 0) return rc;
    if (int rc = xbase_index_update_keys(*d, record, old.data()); rc != 0) return rc;
  }
  if (int rc = dbf_store_record(*d, record, d->record.data()); rc != 0) return rc;
  dbf_touch_header(*d);
  if (d->settings->write_through)
    if (int rc = dbf_write_pending(*d); rc != 0) return rc;
  // record_old is refreshed only when the written record is the current one.
  if (record == d->recno) d->record_old = d->record;
  d->changed = false;
  return 0;
}
