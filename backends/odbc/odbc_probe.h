// The capability probe of a data-source connection.
#pragma once

#include "backends/odbc/odbc_backend.h"

// 1 when the data source has what the historian needs, with the connection's flags, type table and
// product keys learnt; 0 with the failure reported (a driver's own failure written to the log in
// the line after the refusal's).
int odbc_probe(odbc_session* s, odbc_connection* c);
