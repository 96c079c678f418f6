// The records of the last batch read ahead, held for the reads that follow it (dbf_batch_read.cc).
#pragma once

#include "platform/xbase/xbase_data.h"

// The records of the last batch read ahead (dbf_batch_read.cc): copied to out (when set) if held;
// a stored record's new bytes replace its held ones.
bool dbf_batch_holds(XbaseData& data, long record, char* out);
void dbf_batch_update(XbaseData& data, long record, const char* bytes);
