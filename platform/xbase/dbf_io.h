// The data file's buffers inside the data layer: the write-behind run, the read cache and the header
// rewrite (dbf_io.cc).
#pragma once

#include "platform/xbase/xbase_data.h"

int dbf_write_pending(XbaseData& data);   // the pending run and the header's date and count
int dbf_write_run(XbaseData& data);       // the pending run alone (the header goes with dbf_change_end)
void dbf_drop_cache(XbaseData& data);
void dbf_touch_header(XbaseData& data);   // today's date, count to be written
int dbf_store_record(XbaseData& data, long record, const char* bytes);  // buffered unless write-through
int dbf_refresh_count(XbaseData& data);   // the header's count when another process appended
// Ends a change set of the data file: once the journal is emptied, the incomplete flag is written
// 0, with the header's date and count when they are still to be written.
int dbf_change_end(XbaseData& data);
// Makes the table agree with itself after a cut-off change set (dbf_file.cc).
int dbf_recover(XbaseData& data);
