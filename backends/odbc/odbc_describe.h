// Describes: an entry's value type from its ODBC SQL type, a SELECT's result columns and a
// procedure call's parameters.
#pragma once

#include <cstdint>

#include "backends/odbc/odbc_backend.h"

// Fills an entry's value type, width, SQL class, SQL length, scale and SQL type from an ODBC SQL
// type, column size and decimal digits.
void sql_type_to_var(svda_var& v, int16_t sql_type, uint64_t column_size, int16_t digits);
// The result columns of one SELECT prepared on the connection's own statement, reported with
// function; a new descriptor, or null (a text that is not a single SELECT is refused).
SVDA* sv_describe_text(SVSESS* session, const char* text, int function);
// sv_describe_text with the table describe's function code.
SVDA* sv_describe_select(SVSESS* session, char* text);
// The parameters of a procedure-call escape: "RETURN_VALUE" for a leading "?=", "Var<n>" for the
// others; null when it has none or on failure.
SVDA* sv_describe_proc(SVSESS* session, const char* text);
