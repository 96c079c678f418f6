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
// Ends a change set of the data file: once the journal is emptied, the incomplete flag is written
// 0, with the header's date and count when they are still to be written.
int dbf_change_end(XbaseData& data);
// Makes the table agree with itself after a cut-off change set (dbf_file.cc).
int dbf_recover(XbaseData& data);
