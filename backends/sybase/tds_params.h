// Parameter values converted into the server's forms for a remote procedure call.
#pragma once

#include <cstdint>

#include "backends/sybase/tds_backend.h"

// One parameter value of the row into the entry's conversion buffer in its server type's form (a
// date through its text); the bytes it takes, or -1 when it cannot be converted.
int sv_param_to_server(DBPROCESS* dbproc, svda_var& v, int32_t row);
// Whether the row's number fits the integer server type it goes to (tinyint, smallint, int), as
// the conversion would keep it; every other entry fits.
bool tds_fits_server_type(svda_var& v, int32_t row);
