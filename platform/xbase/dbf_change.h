// A change set of the data file opens before its first write: the header's incomplete flag is
// written 1, once, so that a process killed before the set is complete leaves a table that
// xbase_open recovers. Every write of the data file inside a change set goes through here; the end
// of the set (dbf_change_end, dbf_io.h) comes after the journal and the header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/xbase/xbase_data.h"

// Starts a change set of the data file (its incomplete flag written 1, once).
int dbf_change_begin(XbaseData& data);
// Positioned write to the data file inside a change set.
int dbf_write_file(XbaseData& data, std::uint64_t offset, const void* bytes, std::size_t n);
