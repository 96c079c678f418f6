// The broken-down date and time record and its conversion to and from seconds since
// 1980-01-01 00:00:00. No time zone or daylight-saving rule applies: the seconds count the
// record's own clock time.
#pragma once

#include <cstdint>

struct dt_record {
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t millisecond;
  uint16_t day;    // 1-31
  uint16_t month;  // 1-12
  uint16_t year;   // for example 2024
};

// Seconds since 1980-01-01. The valid records reach the end of 2097, past what 32 signed bits
// hold, so the count is 64-bit both ways.
using dt_seconds = int64_t;

inline constexpr uint16_t DT_FIRST_YEAR = 1980;
inline constexpr uint16_t DT_LAST_YEAR = 2097;  // last year that dt_to_seconds accepts

// is_leap_year and day_of_year are offered on their own as well; the historians reach them only
// through the conversions below.
int is_leap_year(int year);
int days_in_month(int year, int month);  // 0 for a month outside 1-12
int day_of_year(int year, int month, int day);

// 0, or -1 for a negative count or one past the end of year 9999. The millisecond becomes 0.
int dt_from_seconds(dt_seconds seconds, dt_record& record);
// 0, or -1 (out = 0) for a record outside 1980-01-01 to 2097-12-31 23:59:59 or with an
// impossible field. The millisecond is not looked at.
int dt_to_seconds(const dt_record& record, dt_seconds& out);
