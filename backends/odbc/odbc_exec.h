// A cursor's execution steps: the report of a failed one, closing an open result, and the
// parameter rows made ready for the driver and read back after it.
#pragma once

#include <cstdint>

#include "backends/odbc/odbc_backend.h"

// The report of a failed execution step: 0 when the last code is a success, else reported with
// the label and the statement text, -1.
int report_exec_error(odbc_cursor* cursor, const char* label);
// Closes the cursor's open result set before an execution; states 0 and 1 become 0. 0 or -1.
int close_cursor_result(odbc_cursor* cursor);
// Parameter indicators for the driver (SQL_NULL_DATA, SQL_NTS) and date/time structures of rows
// from to to - 1; the first row whose date or time cannot be converted, or to.
int32_t prepare_param_rows(odbc_cursor* cursor, SVDA* params, int32_t from, int32_t to);
// Back from the driver's indicators: output texts cut of trailing blanks, SQL_NTS back to 0.
void restore_param_strings(SVDA* params);
// A parameter value (text in the display format, or seconds since 1980-01-01 as an analog, long
// analog or float) into the DATE, TIME or TIMESTAMP structure of the entry's SQL type. 0 or -1.
int text_to_odbc_datetime(const svda_var& v, const uint8_t* value, uint8_t* structure);
