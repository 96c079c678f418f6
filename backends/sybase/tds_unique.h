// A table's first unique index from the server's system tables: the contract's
// sv_describe_unique_index (core/backend/backend.h).
#pragma once

#include "core/backend/backend.h"
