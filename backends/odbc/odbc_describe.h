// Describes: an entry's value type from its ODBC SQL type, a SELECT's result columns and a
// procedure call's parameters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "backends/odbc/odbc_backend.h"

inline constexpr size_t ODBC_NAME_MAX = 128;  // characters of a column or index name

// A failed describe call on the connection's own statement reported with the label and text.
void odbc_report_own(int function, odbc_session* s, const char* label, const char* text);
// Whether the session has a connection with its own statement to describe on; false with an
// invalid handle reported.
bool odbc_can_describe(int function, SVSESS* session);
// A table name from a request enters SQL text only as one identifier, or as identifiers joined by
// '.' (owner or schema, then table), of at most max characters in all.
bool odbc_is_table_name(const char* name, size_t max);
// The refusal of a table name that is not one: ODBCERR_TABLENAME reported; false.
bool odbc_refuse_table_name(int function, odbc_session* s, const char* name);
// Fills an entry's value type, width, SQL class, SQL length, scale and SQL type from an ODBC SQL
// type, column size and decimal digits.
void sql_type_to_var(svda_var& v, int16_t sql_type, uint64_t column_size, int16_t digits);
// The result columns of one SELECT prepared on the connection's own statement, reported with
// function; a new descriptor, or null (a text that is not a single SELECT is refused).
SVDA* sv_describe_text(SVSESS* session, const char* text, int function);
// What a describe that memory refused leaves: the connection's own statement reset; null.
SVDA* odbc_describe_refused(SVSESS* session);
// sv_describe_text with the table describe's function code.
SVDA* sv_describe_select(SVSESS* session, char* text);
// The parameters of a procedure-call escape: "RETURN_VALUE" for a leading "?=", "Var<n>" for the
// others; null when it has none or on failure.
SVDA* sv_describe_proc(SVSESS* session, const char* text);
