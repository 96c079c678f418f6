// Dates of the library: "CCYYMMDD" texts and the day numbers that date keys use (proleptic Gregorian
// days from 0001-01-01 as day 1, plus 1721425).
#include <cstdio>
#include <string>

#include "platform/xbase/xbase.h"

namespace {

constexpr long kDayOffset = 1721425;

bool leap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_days(long y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

long days_before_year(long y) {
  long p = y - 1;
  return 365 * p + p / 4 - p / 100 + p / 400;
}

}  // namespace

long xbase_date_day(std::string_view s) {
  if (s.size() > 8) s = s.substr(0, 8);
  if (s.find_first_not_of(' ') == std::string_view::npos) return 0;
  if (s.size() != 8) return -1;
  for (char c : s)
    if (c < '0' || c > '9') return -1;
  auto num = [&](std::size_t at, std::size_t n) {
    long v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  long y = num(0, 4);
  int m = int(num(4, 2));
  int d = int(num(6, 2));
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > month_days(y, m)) return -1;
  long day = days_before_year(y);
  for (int i = 1; i < m; ++i) day += month_days(y, i);
  return day + d + kDayOffset;
}

std::string xbase_date_text(long day) {
  if (day <= kDayOffset) return std::string(8, ' ');
  long n = day - kDayOffset;  // 1 = 0001-01-01
  long y = (n - 1) / 366 + 1;  // a lower bound; step up to the year that holds day n
  while (days_before_year(y + 1) < n) ++y;
  long left = n - days_before_year(y);
  int m = 1;
  while (left > month_days(y, m)) left -= month_days(y, m++);
  if (y > 9999) return std::string(8, '*');
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04ld%02d%02ld", y, m, left);
  return buf;
}
