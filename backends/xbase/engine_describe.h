// XBS_ARCV's describes: a table's columns (sv_describe), a statement's parameters and results
// (sv_describe_sql), both declared by the contract, and the select list of a SELECT text.
#pragma once

#include "core/backend/backend.h"

// A new result descriptor of the select list of a SELECT text, without buffers, or nullptr.
SVDA* sv_describe_select(SVSESS* session, char* text);
