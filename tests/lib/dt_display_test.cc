// Display formats: options accepted and refused, and records formatted and parsed by them.
#include <gtest/gtest.h>

#include <string>

#include "lib/dt_display.h"

namespace {

// The display formats are global state that dt_set_display_spec changes, so the fixture resets
// them both before and after each test; without the TearDown reset, a spec set by one test would
// leak into the next.
class DtDisplay : public ::testing::Test {
 protected:
  void SetUp() override { dt_reset_display_formats(); }
  void TearDown() override { dt_reset_display_formats(); }
};

// The sample is 2024-02-29, a leap day, so date checks accept it. The single-digit fields show the
// zero padding: 7, 5, 9 and 42 come out as "07", "05", "09" and "042".
dt_record sample() {
  dt_record r{};
  r.year = 2024; r.month = 2; r.day = 29; r.hour = 7; r.minute = 5; r.second = 9; r.millisecond = 42;
  return r;
}

// A non-zero result from dt_format becomes "<refused:...>" around whatever the buffer holds, and
// the refusal tests expect that part to be empty. The default maximum of 40 stays inside the
// 64-byte buffer.
std::string format(const dt_record& r, int which, size_t maximum = 40) {
  char buf[64];
  if (dt_format(r, buf, which, maximum) != 0) return "<refused:" + std::string(buf) + ">";
  return buf;
}

TEST_F(DtDisplay, Defaults) {
  // In the default format, "|" stands between tokens where the formatted text has nothing: year
  // gives 4 digits, mse gives 3 and each other token gives 2, so the output is 2024 02 29 07 05 09
  // 042.
  EXPECT_EQ(dt_display_format(DT_COMBINED), "year|mo|dy|hr|mi|sc|mse");
  EXPECT_EQ(format(sample(), DT_COMBINED), "20240229070509042");
  EXPECT_EQ(format(sample(), DT_DATE), "20240229");
  EXPECT_EQ(format(sample(), DT_TIME), "070509042");
}

TEST_F(DtDisplay, OptionsAcceptedAndRefused) {
  struct { const char* option; int result; } cases[] = {
      {"Time=hr:mi:sc", 0},     {"date=dy.mo.year", 0},   {"DATE=YEAR-MO-DY", 0},
      {"Date=yrmody", 0},       {"Time=hrmisc", 0},        {"Date=/dy/mo/yr", 0},
      {"Time=mi:sc:mse", -1},   // 9 characters: longer than a time format holds
      {"Date=dy.mo.yr.", 0},    // a separator may end the format
      {"Date=dy.mo", -1},       // 2 tokens
      {"Date=dy.mo.year.hr", -1},  // 4 tokens
      {"Date=dy.mo.yyyy", -1},  // unknown token
      {"Date=dy..mo.year", -1}, // two separators in a row
      {"Date=dy.mo.2024", -1},  // digits that are no token
      {"Date=", -1},            {"Date", -1},  {"", -1},
      {"Hour=hr:mi:sc", -1},    // neither date nor time
  };
  for (const auto& c : cases) {
    // Each option is judged from the defaults, and a refused option must leave the combined format
    // exactly as it was.
    dt_reset_display_formats();
    EXPECT_EQ(dt_set_display_spec(c.option), c.result) << c.option;
    if (c.result != 0) {
      EXPECT_EQ(dt_display_format(DT_COMBINED), "year|mo|dy|hr|mi|sc|mse") << c.option;
    }
  }
  EXPECT_EQ(dt_set_display_spec(nullptr), -1);
}

TEST_F(DtDisplay, FormatAndParseTable) {
  struct { const char* option; int which; const char* text; } cases[] = {
      {"Time=hr:mi:sc", DT_COMBINED, "20240229 07:05:09"},
      {"Time=hr:mi:sc", DT_TIME, "07:05:09"},
      {"Date=dy.mo.year", DT_DATE, "29.02.2024"},
      {"Date=dy.mo.year", DT_COMBINED, "29.02.2024 070509042"},
      {"Date=mo/dy/yr", DT_DATE, "02/29/24"},
      {"Time=mi|scmse", DT_TIME, "0509042"},
      {"DATE=YEAR-MO-DY", DT_DATE, "2024-02-29"},
  };
  for (const auto& c : cases) {
    dt_reset_display_formats();
    // Each case is a round trip: the text is parsed into an empty record, and formatting that
    // record again must reproduce the same text.
    ASSERT_EQ(dt_set_display_spec(c.option), 0) << c.option;
    EXPECT_EQ(format(sample(), c.which), c.text) << c.option;
    dt_record back{};
    ASSERT_EQ(dt_parse(c.text, &back, c.which), 0) << c.option;
    EXPECT_EQ(format(back, c.which), c.text) << c.option;
  }
  // Only the last case's spec survives the loop, which is a date spec. The combined format joins
  // that date with the default time by a space.
  EXPECT_EQ(dt_display_format(DT_COMBINED), "year-mo-dy hr|mi|sc|mse");
}

TEST_F(DtDisplay, ParseSeparatorStandsForAnyCharacter) {
  ASSERT_EQ(dt_set_display_spec("Date=dy.mo.year"), 0);
  dt_record r{};
  // When parsing, a separator in the format stands for any one character, so 'x' and '/' are read
  // where '.' is written.
  ASSERT_EQ(dt_parse("01x12/1999", &r, DT_DATE), 0);
  EXPECT_EQ(r.day, 1); EXPECT_EQ(r.month, 12); EXPECT_EQ(r.year, 1999);
}

TEST_F(DtDisplay, TwoDigitYears) {
  ASSERT_EQ(dt_set_display_spec("Date=yr.mo.dy"), 0);
  dt_record r{};
  // Two-digit years split between centuries: 84 reads as 1984 and 79 as 2079. Formatting writes
  // back only the last two digits.
  ASSERT_EQ(dt_parse("84.01.02", &r, DT_DATE), 0);
  EXPECT_EQ(r.year, 1984);
  ASSERT_EQ(dt_parse("79.01.02", &r, DT_DATE), 0);
  EXPECT_EQ(r.year, 2079);
  EXPECT_EQ(format(r, DT_DATE), "79.01.02");
}

TEST_F(DtDisplay, FormatRefusesInvalidRecords) {
  dt_record r = sample();
  r.year = 2023;  // no February 29
  EXPECT_EQ(format(r, DT_DATE), "<refused:>");
  // The date and time parts are checked apart, so a bad date does not stop the time from
  // formatting.
  EXPECT_EQ(format(r, DT_TIME), "070509042");  // the time format does not look at the date
  r = sample();
  r.millisecond = 1000;
  EXPECT_EQ(format(r, DT_TIME), "<refused:>");
  EXPECT_EQ(format(r, DT_DATE), "20240229");
  r = sample();
  r.hour = 24;
  EXPECT_EQ(format(r, DT_COMBINED), "<refused:>");
}

TEST_F(DtDisplay, MaximumEndsBeforeACutToken) {
  ASSERT_EQ(dt_set_display_spec("Time=hr:mi:sc"), 0);
  // The time parts are "07", ":", "05", ":" and "09". With a maximum of 4, "07:" takes 3
  // characters and adding "05" would make 5, so output stops before that token. The separator that
  // was already written is kept.
  EXPECT_EQ(format(sample(), DT_TIME, 4), "07:");    // "05" would pass 4 characters
  EXPECT_EQ(format(sample(), DT_TIME, 5), "07:05");
  EXPECT_EQ(format(sample(), DT_TIME, 6), "07:05:");
  EXPECT_EQ(format(sample(), DT_TIME, 0), "");
}

TEST_F(DtDisplay, ParseRefusals) {
  dt_record r{};
  EXPECT_EQ(dt_parse(nullptr, &r, DT_DATE), -1);
  EXPECT_EQ(dt_parse("20240229", nullptr, DT_DATE), -1);
  EXPECT_EQ(dt_parse("2024ab29", &r, DT_DATE), -1);   // no digits where the month stands
  EXPECT_EQ(dt_parse("20230229", &r, DT_DATE), -1);   // no leap day
  // A failed parse still leaves the fields it read in the record.
  EXPECT_EQ(r.year, 2023);                            // the record keeps what was read
  EXPECT_EQ(dt_parse("2024", &r, DT_DATE), -1);       // text ends early: month 0
  EXPECT_EQ(dt_parse("250961000", &r, DT_TIME), -1);  // hour 25
}

}  // namespace
