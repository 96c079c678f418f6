// Locks of a data file at the dBASE IV offsets: record, append (with the header) and whole file. Each
// is kept until xbase_unlock, which writes everything pending (data and index) before giving any up.
#include <algorithm>

#include "platform/xbase/dbf_io.h"
#include "platform/xbase/xbase_data.h"

int xbase_lock_record(XbaseData* d, long record) {
  if (xbase_latched()) return -1;
  if (d->file_locked) return 0;
  if (std::find(d->locked_records.begin(), d->locked_records.end(), record) != d->locked_records.end()) return 0;
  if (int rc = xbase_lock_bytes(d->settings, d->fd, dbf_record_lock_offset(record), 1, d->path.c_str()); rc != 0)
    return rc;
  d->locked_records.push_back(record);
  return 0;
}

int xbase_lock_append(XbaseData* d) {
  if (xbase_latched()) return -1;
  if (d->file_locked || d->append_locked) return 0;
  // The header byte and the append byte together: the count in the header changes with an append.
  if (int rc = xbase_lock_bytes(d->settings, d->fd, kDbfLockHeader, 2, d->path.c_str()); rc != 0) return rc;
  d->append_locked = true;
  return dbf_refresh_count(*d);
}

int xbase_lock_file(XbaseData* d) {
  if (xbase_latched()) return -1;
  if (d->file_locked) return 0;
  if (int rc = xbase_lock_bytes(d->settings, d->fd, kDbfLockFileStart, kDbfLockFileLength, d->path.c_str());
      rc != 0)
    return rc;
  d->file_locked = true;
  return dbf_refresh_count(*d);
}

int xbase_unlock(XbaseData* d) {
  if (!d) return E4PARM;
  // Unlocking is clean-up: it runs under a latched error too, which then stays latched.
  int saved = xbase_error_code_swap(d->settings, 0);
  int rc = dbf_write_run(*d);  // the header goes out with the end of the change set
  // No key goes out for a record that did not reach the file.
  if (rc == 0 && d->index) rc = xbase_index_flush(d->index);
  // The change set ends while the locks still keep other processes from recovering it.
  if (rc == 0) rc = dbf_change_end(*d);
  if (rc != 0) {  // keep the locks, the index's too: what they protect is not yet in the files
    if (saved != 0) xbase_error_code_swap(d->settings, saved);
    return rc;
  }
  if (d->index) xbase_index_unlock(d->index);
  bool failed = false;
  for (long r : d->locked_records) failed |= xbase_unlock_bytes(d->fd, dbf_record_lock_offset(r), 1) != 0;
  d->locked_records.clear();
  if (d->append_locked) failed |= xbase_unlock_bytes(d->fd, kDbfLockHeader, 2) != 0;
  if (d->file_locked) failed |= xbase_unlock_bytes(d->fd, kDbfLockFileStart, kDbfLockFileLength) != 0;
  d->append_locked = d->file_locked = false;
  // Another process may change the file once the locks are gone (the mapping shows the file itself).
  dbf_drop_cache(*d);
  xbase_map_trim(d->map);
  if (failed) rc = xbase_error(d->settings, E4UNLOCK, {d->path});
  if (saved != 0) xbase_error_code_swap(d->settings, saved);
  return rc;
}
