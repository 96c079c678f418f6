// Fetched values in the historian's forms.
#pragma once

#include <cstdint>

#include "backends/sybase/tds_backend.h"

// A bound DBDATETIME into the entry's row: as the display format's text, or as seconds since
// 1980 for a number entry. 0, 1 for a date that has no seconds-since-1980 form (before 1980 or
// past the last year), which a number entry cannot hold, or -1.
int sv_date_from_server(DBPROCESS* dbproc, const uint8_t* bound, uint8_t* to, const svda_var& v);
