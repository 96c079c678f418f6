// Binding a cursor's parameters and result columns onto their buffers, and the date/time
// structures the driver reads and writes.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "backends/odbc/odbc_backend.h"

// Binds each parameter or result column onto its buffers by its SQL class and value type; a date
// or time entry gets its heap buffer of ODBC structures here. 0; -1 when a call or an entry's type
// failed (its code the last error, for the caller to report); ODBC_BIND_NO_MEMORY when memory
// refused (reported). The binding stops at the first failure. A null descriptor binds nothing,
// nor does a parameter descriptor without row buffers.
inline constexpr int ODBC_BIND_NO_MEMORY = -2;
int bind_parameters(odbc_session* session, odbc_cursor* cursor, SVDA* params);
int bind_result_columns(odbc_cursor* cursor, SVDA* results);
// The column size a date or time parameter is bound with: 10, 8, or for a timestamp 23, with 3
// digits of fraction: a driver that formats the value by its size (SQLite ODBC) keeps the
// milliseconds only so.
SQLULEN odbc_datetime_column_size(const svda_var& v);
// The C structure's bytes of a date/time entry's SQL type (0 for another type).
size_t odbc_datetime_struct_bytes(int32_t sql_type);
// A driver reads and writes an array of date/time structures (several parameter rows in one
// execution, a rowset of several rows in one fetch) at the structure's own size apart, while a
// descriptor keeps them SQL length apart: pack moves rows 1 to rows - 1 together for the driver
// before it reads them, spread moves them back to their places after it wrote them.
void odbc_pack_datetime_rows(SVDA* d, int32_t rows);
void odbc_spread_datetime_rows(SVDA* d, int32_t rows);
