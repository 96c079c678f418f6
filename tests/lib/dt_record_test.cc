// Date records: seconds since 1980 both ways across the whole valid range, leap years.
#include <gtest/gtest.h>

#include "lib/dt_record.h"

namespace {

// Each argument is cast to uint16_t, and millisecond stays 0 from the value-initialized record.
dt_record make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  dt_record r{};
  r.year = static_cast<uint16_t>(y);
  r.month = static_cast<uint16_t>(mo);
  r.day = static_cast<uint16_t>(d);
  r.hour = static_cast<uint16_t>(h);
  r.minute = static_cast<uint16_t>(mi);
  r.second = static_cast<uint16_t>(s);
  return r;
}

TEST(DtRecord, LeapYears) {
  EXPECT_EQ(is_leap_year(1980), 1);
  EXPECT_EQ(is_leap_year(1900), 0);
  EXPECT_EQ(is_leap_year(2000), 1);
  EXPECT_EQ(is_leap_year(2023), 0);
  EXPECT_EQ(day_of_year(2024, 3, 1), 61);
  EXPECT_EQ(day_of_year(2023, 3, 1), 60);
  EXPECT_EQ(day_of_year(2024, 12, 31), 366);
}

TEST(DtRecord, KnownInstants) {
  dt_record r{};
  // Millisecond is set to 123 beforehand to show that dt_from_seconds overwrites it, setting it to
  // 0.
  r.millisecond = 123;
  ASSERT_EQ(dt_from_seconds(0, r), 0);
  EXPECT_EQ(r.year, 1980); EXPECT_EQ(r.month, 1); EXPECT_EQ(r.day, 1);
  EXPECT_EQ(r.hour, 0); EXPECT_EQ(r.minute, 0); EXPECT_EQ(r.second, 0); EXPECT_EQ(r.millisecond, 0);

  // 366 days times 86400 seconds is 31622400.
  ASSERT_EQ(dt_from_seconds(31622400, r), 0);  // 1980 has 366 days
  EXPECT_EQ(r.year, 1981); EXPECT_EQ(r.month, 1); EXPECT_EQ(r.day, 1);

  ASSERT_EQ(dt_from_seconds(31622400 - 1, r), 0);
  EXPECT_EQ(r.year, 1980); EXPECT_EQ(r.month, 12); EXPECT_EQ(r.day, 31);
  EXPECT_EQ(r.hour, 23); EXPECT_EQ(r.minute, 59); EXPECT_EQ(r.second, 59);

  EXPECT_EQ(dt_from_seconds(-1, r), -1);

  dt_seconds s = 0;
  ASSERT_EQ(dt_to_seconds(make(2097, 12, 31, 23, 59, 59), s), 0);
  // 2097-12-31 23:59:59 lies about 3.7e9 seconds after 1980, which is beyond INT32_MAX
  // (2147483647).
  EXPECT_GT(s, dt_seconds{INT32_MAX});  // past 2038: the reason for 64 bits
  ASSERT_EQ(dt_from_seconds(s, r), 0);
  EXPECT_EQ(r.year, 2097); EXPECT_EQ(r.day, 31); EXPECT_EQ(r.second, 59);
}

TEST(DtRecord, RefusedRecords) {
  struct { dt_record r; const char* why; } cases[] = {
      {make(2100, 2, 28), "year above 2097"},   {make(1900, 2, 29), "year below 1980"},
      {make(1979, 12, 31), "year below 1980"},  {make(2098, 1, 1), "year above 2097"},
      {make(2023, 2, 29), "no leap day"},       {make(2024, 4, 31), "April has 30 days"},
      {make(2024, 0, 1), "month 0"},            {make(2024, 13, 1), "month 13"},
      {make(2024, 1, 0), "day 0"},              {make(2024, 1, 1, 24), "hour 24"},
      {make(2024, 1, 1, 0, 60), "minute 60"},   {make(2024, 1, 1, 0, 0, 60), "second 60"},
  };
  for (const auto& c : cases) {
    // The output starts at 77 to show that a refused record sets it to 0 rather than leaving it
    // untouched.
    dt_seconds s = 77;
    EXPECT_EQ(dt_to_seconds(c.r, s), -1) << c.why;
    EXPECT_EQ(s, 0) << c.why;
  }
  dt_seconds s = 0;
  EXPECT_EQ(dt_to_seconds(make(2000, 2, 29), s), 0);
}

// Every day from 1980 to 2097 (at a varying time of day) goes to seconds and back unchanged,
// and consecutive days are exactly 86400 seconds apart.
TEST(DtRecord, RoundTripWholeRange) {
  // Previous starts one day before the epoch, so the first midnight, 0 seconds, equals previous +
  // 86400.
  dt_seconds previous = -86400;
  int days = 0;
  for (int y = DT_FIRST_YEAR; y <= DT_LAST_YEAR; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= days_in_month(y, m); ++d) {
        // The multiplier spreads the time of day over the loop; t stays in 0..86399. For example,
        // day 1 gives t = 7919, which is 02:11:59.
        const int t = (days * 7919) % 86400;
        const dt_record r = make(y, m, d, t / 3600, t / 60 % 60, t % 60);
        dt_seconds s = 0;
        ASSERT_EQ(dt_to_seconds(r, s), 0) << y << "-" << m << "-" << d;
        // Subtracting t strips the time of day and leaves that day's midnight, which must lie
        // exactly one day after the last one.
        ASSERT_EQ(s - t, previous + 86400) << y << "-" << m << "-" << d;
        previous = s - t;
        dt_record back{};
        ASSERT_EQ(dt_from_seconds(s, back), 0);
        ASSERT_EQ(back.year, r.year);
        ASSERT_EQ(back.month, r.month);
        ASSERT_EQ(back.day, r.day);
        ASSERT_EQ(back.hour, r.hour);
        ASSERT_EQ(back.minute, r.minute);
        ASSERT_EQ(back.second, r.second);
        ++days;
      }
    }
  }
  // 118 years times 365 is 43070, and the leap years from 1980 to 2096, 2000 included, add 30
  // days.
  EXPECT_EQ(days, 43100);  // 118 years, 30 of them leap years
}

}  // namespace
