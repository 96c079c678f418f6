// Fetch: the rows Oracle brings into the defined buffers, back in the historian's forms.
#pragma once

#include "backends/oracle/oci_backend.h"

// The fetched or returned rows of the output entries in the historian's forms: dates from their
// 7-byte values, CHAR and output texts without trailing blanks (NULL as the empty text).
void sv_convert_outputs(SVDA* d);
