// The unique index's describe, sv_describe_unique_index of core/backend/backend.h, with nothing
// else of the file called from outside it.
#pragma once

#include "backends/odbc/odbc_backend.h"
