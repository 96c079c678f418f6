// The data file's buffers inside the data layer: the write-behind run, the read cache and the header
// rewrite (dbf_io.cc).
#pragma once

#include "platform/xbase/xbase_data.h"

// Where record n (1-based) starts in the file.
inline std::uint64_t dbf_record_offset(const XbaseData& d, long record) {
  return std::uint64_t(d.header.header_length) + std::uint64_t(record - 1) * d.header.record_length;
}
int dbf_write_pending(XbaseData& data);   // the pending run and the header's date and count
int dbf_write_run(XbaseData& data);       // the pending run alone (the header goes with dbf_change_end)
void dbf_drop_cache(XbaseData& data);
// The records of the last batch read ahead (dbf_batch_read.cc): copied to out (when set) if held;
// a stored record's new bytes replace its held ones.
bool dbf_batch_holds(XbaseData& data, long record, char* out);
void dbf_batch_update(XbaseData& data, long record, const char* bytes);
void dbf_touch_header(XbaseData& data);   // today's date, count to be written
int dbf_store_record(XbaseData& data, long record, const char* bytes);  // buffered unless write-through
int dbf_refresh_count(XbaseData& data);   // the header's count when another process appended
// The undo journal of records overwritten in place (dbf_journal.cc): saves the old bytes of a range
// about to be overwritten (the part already in the file), empties the journal once a change set is
// complete, writes back what it holds (recovery), and closes it with its file.
int dbf_journal_save(XbaseData& data, std::uint64_t offset, std::size_t n);
int dbf_journal_reset(XbaseData& data);
int dbf_journal_restore(XbaseData& data);
void dbf_journal_close(XbaseData& data);
// Makes the table agree with itself after a cut-off change set (dbf_file.cc).
int dbf_recover(XbaseData& data);
// Commits a rename in the file's directory to the disk.
void dbf_sync_directory(const std::string& path);
