// Texts of the local clock: the time of day, the date in two-digit fields and a long date, the
// regional date order and separators, and the clock source behind them (replaceable for tests).
// The regional and long date texts, registry_date_format and the local clock parts are kept for
// the library's other users; none of the historians calls them (the log uses the other two texts).
#pragma once

#include <cstddef>

#include "platform/os/os.h"

// The source of the local time for every text here; none restores the system's local clock.
using clock_source = os_time_fields (*)();
void clock_set_source(clock_source source);
os_time_fields clock_now();

// "HH:MM:SS" into output (at least 9 bytes).
void clock_text(char* output);

// The date as three two-digit fields: length 6 gives them run together, any other length with the
// separator between them. output must hold length + 1 bytes (at least 9).
void date_text_ymd(char* output, int length);       // year, month, day; separator "/"
void date_text_regional(char* output, int length);  // order and separator of the regional settings
void date_text(char* output, int length, int regional);

// "Sun Jan  5 2026" (weekday, month, day of month in two places, year); output at least 16 bytes.
int date_long_text(char* output);

// The regional time separator into output[0], the date separator into output[1]; returns the date
// order: 0 month-day-year, 1 day-month-year, 2 year-month-day. This host has no registry: the
// values are the suite's defaults ':' , '-' and 0 unless registry_set_date_format set others.
int registry_date_format(char* output);
void registry_set_date_format(char time_separator, char date_separator, int order);

void local_time_hms(int* hour, int* minute, int* second);
// weekday 0 is Sunday; month counts from 0 (January).
void local_date_parts(int* weekday, int* day, int* month, int* year);
