// Fetch from DB-Library's row buffer, into which a call's result rows are read ahead: the
// contract's sv_fetch (core/backend/backend.h) and the buffer's filling.
#pragma once

#include "backends/sybase/tds_backend.h"

// Reads rows into the row buffer, on a refill after clearing the oldest ones (an empty buffer has
// nothing to clear, and DB-Library must not be asked to); 0, or -1.
int sv_row_buffer_fill(tds_session* s, bool refill);
