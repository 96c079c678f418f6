// DSN_ARCV's fetch entry, sv_fetch of core/backend/backend.h: a query that waits for its first
// fetch runs, then the rows come (odbc_rows).
#pragma once

#include "backends/odbc/odbc_backend.h"
