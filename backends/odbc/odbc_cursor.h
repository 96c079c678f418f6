// DSN_ARCV's cursors (sv_prepare_ex, sv_close_cursor) and the session's commit and rollback
// (sv_commit, sv_rollback), the entries of core/backend/backend.h: nothing else of the file is
// called from outside it.
#pragma once

#include "backends/odbc/odbc_backend.h"
