// Display formats of dates and times (the -Date= and -Time= options): formats made of tokens
// (dy hr mi mo mse sc year yr) and separators, and formatting and parsing of a dt_record by them.
//
// A separator is one character that is not a letter or digit; "|" stands for nothing, any
// other separator is printed as itself and, when parsing, stands for any one character.
#pragma once

#include <cstddef>
#include <string>

#include "lib/dt_record.h"

// which: the format to use.
inline constexpr int DT_COMBINED = 0;
inline constexpr int DT_TIME = 1;
inline constexpr int DT_DATE = 2;

inline constexpr size_t DT_DATE_FORMAT_MAX = 10;
inline constexpr size_t DT_TIME_FORMAT_MAX = 8;

// The option without its dash: "Date=<format>" or "Time=<format>" (the word in any case).
// 0, or -1 when refused (the formats are then unchanged): the format must hold exactly three
// tokens, no two separators in a row and no unknown letters, and fit the stored limit (10
// characters for a date, 8 for a time).
int dt_set_display_spec(const char* text);
// The process-wide formats back to their defaults (year|mo|dy, hr|mi|sc|mse and
// year|mo|dy|hr|mi|sc|mse).
void dt_reset_display_formats();
const std::string& dt_display_format(int which);

// Writes value in decimal as printf's %<width>d (pad ' ') or %0<width>d (pad '0') does, without a
// NUL; returns the characters written (more than width for a longer number, at most 10 + width).
size_t dt_put_number(char* out, unsigned value, int width, char pad);
// Whether the record is a date and time that exist, for the chosen format's fields: a month of 1
// to 12, a day the month has (February 29 only in a leap year), a year of at most 4 digits; an hour
// below 24, minute and second below 60, a millisecond of at most 999.
bool dt_valid(const dt_record& record, int which);
// Writes at most maximum characters and a NUL (the buffer holds maximum + 1). 0, or -1 with an
// empty text when the record is invalid for the chosen format.
int dt_format(const dt_record& record, char* buffer, int which, size_t maximum);
// 0, or -1 when the text or the record is missing, a token position holds no digits, or the
// result is invalid for the chosen format.
int dt_parse(const char* text, dt_record* record, int which);
