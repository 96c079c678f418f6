// Dates between the historian's forms and the server's: the texts a call's date parameters are
// converted from, and a fetched DBDATETIME in the entry's form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "backends/sybase/tds_backend.h"

// A date value as the text "YYYYMMDD hh:mm:ss:mmm" that the server's datetime conversion reads.
void sv_date_text(const uint8_t* value, uint16_t type, char* text, size_t size);
// A message date of exactly 14 digits YYYYMMDDhhmmss; false for another text (a longer one, with
// milliseconds, goes through the display format).
bool tds_is_digits_date(const char* value, size_t width);
// The 14 digits as "YYYYMMDD HH:MM:SS" in text (18 bytes at least), or false when they name no
// date and time (February 30, hour 24, minute 60): the server's conversion would carry such a
// field over into the next and store another time.
bool tds_digits_date_text(const char* value, char* text);
// A bound DBDATETIME into the entry's row: as the display format's text, or as seconds since
// 1980 for a number entry. 0, 1 for a date that has no seconds-since-1980 form (before 1980 or
// past the last year), which a number entry cannot hold, or -1.
int sv_date_from_server(DBPROCESS* dbproc, const uint8_t* bound, uint8_t* to, const svda_var& v);
