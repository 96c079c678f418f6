// DSN_ARCV's cursors: sv_prepare_ex and sv_close_cursor of core/backend/backend.h, with nothing
// else of the file called from outside it.
#pragma once

#include "backends/odbc/odbc_backend.h"
