// DSN_ARCV's layout (sv_backend_layout), its start (sv_start) and its options (sv_option,
// sv_read_option), the contract's entries of core/backend/backend.h, with nothing else of the
// file called from outside it.
#pragma once

#include "backends/odbc/odbc_backend.h"
