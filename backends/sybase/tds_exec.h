// The result buffering of a call: the result columns bound and the rows read ahead into
// DB-Library's row buffer, which fetches refill.
#pragma once

#include "backends/sybase/tds_backend.h"

// Binds each result column onto its entry's bind buffer; 0, or -1 reported.
int sv_bind_results(tds_session* s, tds_cursor* c);
// Reads rows into the row buffer, on a refill after clearing the oldest ones (an empty buffer has
// nothing to clear, and DB-Library must not be asked to); 0, or -1.
int sv_row_buffer_fill(tds_session* s, bool refill);
