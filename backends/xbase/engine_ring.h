// XBS_ARCV's ring tables: the most records a table keeps, written to its catalogue row.
#pragma once

#include <cstdint>

#include "core/backend/backend.h"

// The layout's MAXR hook: the table's maximum record count set, in its catalogue row and in every
// open copy of the table. 0, or -1 with the code (a catalogue table keeps every row: refused).
int sv_set_maxrec(SVSESS* session, char* table, uint32_t max_records);
