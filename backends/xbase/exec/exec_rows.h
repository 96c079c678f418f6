// Values between descriptor rows and records of the dBASE engine: DATE record texts of 8, 14 or
// 17 digits and their conversion from and to descriptor values, and the copy of the current
// record into a result row. Rows are addressed by their number: no buffer pointer of a
// descriptor is ever moved.
#pragma once

#include <cstdint>
#include <string>

#include "core/backend/svda.h"
#include "lib/dt_record.h"
#include "platform/xbase/xbase.h"

// Reads a record text by the SQL length (missing parts are 0): 0, or -1 when it is no date.
int date_record_parse(const char* text, int sql_len, dt_record* date);

// The row's value of a DATE entry (a display text, or seconds since 1980) as record text in
// dest, which holds sql_len + 1 bytes and is never the entry's own data: 0, or -1 with -1223.
int date_value_to_text(const SVDA& d, const svda_var& v, int32_t row, char* dest, int sql_len);
// Where the row's record text of a DATE entry lies: its conversion buffer, else its data.
char* date_text_at(const svda_var& v, int32_t row);
// Converts every DATE entry's record text of the row, unless NULL, into its conversion buffer:
// 0, or -1 with -1223. Entries without a conversion buffer (text entries) keep their text.
int date_row_to_texts(SVDA& d, int32_t row);

// After a fetch: the DATE record texts of rows 0..rows-1 into the entries' own value types.
void date_texts_to_values(SVDA& d);

// The field's text without trailing blanks and, unless the field is C, without leading ones, cut
// to room - 1 characters and NUL-terminated.
void copy_field_text(const XbaseField* field, char* dest, int room);
// Copies the data file's current record into the result row: each entry takes the column that
// its second back-end word names.
void fetch_record(XbaseData* data, SVDA& result, int32_t row);
