// The data file's buffers inside the data layer: the write-behind run, the read cache and the header
// rewrite (dbf_io.cc).
#pragma once

#include "platform/xbase/xbase_data.h"

int dbf_write_pending(XbaseData& data);   // the pending run and the header's date and count
void dbf_drop_cache(XbaseData& data);
void dbf_touch_header(XbaseData& data);   // today's date, count to be written
int dbf_store_record(XbaseData& data, long record, const char* bytes);  // buffered unless write-through
int dbf_refresh_count(XbaseData& data);   // the header's count when another process appended
