// XBS_ARCV's report of a failure: the message of a code (sv_errmsg), the operation it failed in
// (sv_error_line) and the duplicate-key detail (sv_error_detail), all declared by the contract.
#pragma once

#include <string>

#include "core/backend/backend.h"

// After a duplicate-key failure (status 19) on the last table: the unique indexes' columns and
// their values, in buffer; nullptr otherwise. sv_error_detail gives the core this line.
std::string* sv_duplicate_detail(std::string* buffer);
