// The undo journal of records overwritten in place ("<data file>.jnl"), so that a change set cut
// off in the middle of a write can be undone at the next open.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/xbase/xbase_data.h"

// Saves the old bytes of a range about to be overwritten (the part already in the file).
int dbf_journal_save(XbaseData& data, std::uint64_t offset, std::size_t n);
// Empties the journal once a change set is complete.
int dbf_journal_reset(XbaseData& data);
// Writes back what the journal holds (recovery), newest entry first, and empties it.
int dbf_journal_restore(XbaseData& data);
// Closes the journal with its data file (removing it when no change set is open).
void dbf_journal_close(XbaseData& data);
