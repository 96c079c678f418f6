// Prepare: the statement rewritten into Oracle's form, parsed on a cursor data area of the
// session's login, its results defined and its parameters bound; and the parse and close of a
// cursor data area that the describes and the unique-index lookup share.
#pragma once

#include "backends/oracle/oci_backend.h"

// oparse of the text on the cursor data area of the session's login (retried); its return code,
// also sv_last_error.
int sv_parse(SVSESS* session, cda_def* cda, const char* text);
// oclose of a cursor data area (retried); a failure is reported aside and logged, closing goes on.
void oci_close_area(SVSESS* session, cda_def* cda, int function, const char* text);
