// Calendar arithmetic of dt_record: leap years, days of the year, seconds since 1980.
#include "lib/dt_record.h"

namespace {

// Days before the first of each month in a common year; the leap day is added separately.
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kDaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr dt_seconds kDay = 86400;
constexpr int kYearMax = 9999;  // the year token prints four positions

dt_seconds year_seconds(int year) { return (is_leap_year(year) ? 366 : 365) * kDay; }

}  // namespace

// 2000 is a leap year; 1900 is not.
int is_leap_year(int year) { return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0; }

int days_in_month(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return kDaysIn[month - 1] + (month == 2 ? is_leap_year(year) : 0);
}

int day_of_year(int year, int month, int day) {
  // A month outside 1-12 leaves the day as it is.
  if (month < 1 || month > 12) return day;
  // The leap day counts only from March on: 2024-03-01 gives 59 + 1 + 1 = 61.
  return kDaysBefore[month - 1] + day + ((month > 2) ? is_leap_year(year) : 0);
}

// The millisecond is cleared before the negative check, so a refused count also sets it to 0.
int dt_from_seconds(dt_seconds s, dt_record& r) {
  r.millisecond = 0;
  if (s < 0) return -1;
  int year = DT_FIRST_YEAR;
  while (s >= year_seconds(year)) {
    s -= year_seconds(year);
    if (++year > kYearMax) return -1;
  }
  const int d = static_cast<int>(s / kDay);
  const int leap = is_leap_year(year);
  int month = 1;
  while (month < 12 && kDaysBefore[month] + (month >= 2 ? leap : 0) <= d) ++month;
  const int before = kDaysBefore[month - 1] + (month > 2 ? leap : 0);
  const int rest = static_cast<int>(s % kDay);
  r.year = static_cast<uint16_t>(year);
  r.month = static_cast<uint16_t>(month);
  r.day = static_cast<uint16_t>(d + 1 - before);
  r.hour = static_cast<uint16_t>(rest / 3600);
  r.minute = static_cast<uint16_t>(rest % 3600 / 60);
  r.second = static_cast<uint16_t>(rest % 60);
  return 0;
}

int dt_to_seconds(const dt_record& r, dt_seconds& out) {
  out = 0;
  if (r.year < DT_FIRST_YEAR || r.year > DT_LAST_YEAR || r.month < 1 || r.month > 12 || r.hour > 23 ||
      r.minute > 59 || r.second > 59 || r.day < 1 || r.day > days_in_month(r.year, r.month))
    return -1;
  dt_seconds days = 0;
  for (int y = DT_FIRST_YEAR; y < r.year; ++y) days += 365 + is_leap_year(y);
  days += day_of_year(r.year, r.month, r.day) - 1;
  // 1980-01-02 00:00:01 gives 1 * 86400 + 1 = 86401.
  out = days * kDay + r.hour * 3600 + r.minute * 60 + r.second;
  return 0;
}
