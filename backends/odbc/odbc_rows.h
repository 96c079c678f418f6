// A cursor's rows from the driver: one row at a time, the first row kept aside, the fetched rows in
// the historian's forms, and the draining of an open result on a single-thread-select source.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "backends/odbc/odbc_backend.h"

// The modes of save_first_row.
inline constexpr int ODBC_RESTORE_ROW = 1;
inline constexpr int ODBC_SAVE_ROW = 2;
// One SQLFetch: 1 when a row came; 0 at the end of the data (last code 0) or on a failure (last
// code the failure's).
int fetch_one_row(SQLHSTMT stmt);
// Keeps row 0 of every buffer (indicator, value, date/time structure) aside, or puts it back.
void save_first_row(SVDA* d, int mode);
// The fetched rows in the historian's forms: indicators 0 for whole values (NULL stays, a cut
// text keeps a positive one), dates and times from their ODBC structures into their values, texts
// without trailing blanks.
void postprocess_fetched(SVDA* d, int32_t rows);
// An ODBC DATE, TIME or TIMESTAMP structure as the entry's value: a text in the display format,
// or seconds since 1980-01-01 (0 for a date they cannot express). Another SQL type leaves the
// value as it is.
void odbc_datetime_to_value(const svda_var& v, const uint8_t* structure, uint8_t* value);

// sv_fetch but for a query that waits for its first fetch to run (a single-thread-select source's
// deferred execution), which it leaves as it is and answers ODBC_FETCH_DEFERRED.
inline constexpr int ODBC_FETCH_DEFERRED = -2;
int odbc_fetch_rows(odbc_cursor* c, int32_t max_rows);

// Leaves the cursor with no result open (its session's open one no longer), as a fetch that told
// the end leaves it.
void odbc_end_result(odbc_cursor* c);

// On a single-thread-select data source: buffers the rows of the result set that another cursor
// of the session still has open, so a new statement can run. Nothing elsewhere, or for except.
void drain_single_thread_select(odbc_session* session, odbc_cursor* except);
