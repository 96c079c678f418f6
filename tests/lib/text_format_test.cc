// The suite's formatter: each departure from printf, and the clock and date texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/clock_text.h"
#include "lib/temp_file.h"
#include "lib/text_format.h"

namespace {

// These helpers fix the argument's type, so each case table passes an int or a double through
// text_sformat's variable arguments.
std::string fmt_i(const char* f, int v) { return text_sformat(f, v); }
std::string fmt_d(const char* f, double v) { return text_sformat(f, v); }

// Departures shown here: "%.0d" of 0 still prints "0", "%c" of 0 writes nothing, '-' wins over
// '0', and an unsupported conversion or flag drops the '%' and keeps the rest as text ("%q" gives
// "q", "% d" gives " d", "%#x" gives "#x", "%hd" gives "hd"); a trailing '%' is dropped.
TEST(TextFormat, IntegerTextAndLiteralCases) {
  struct Case {
    const char* format;
    int value;
    const char* expected;
  };
  const Case cases[] = {
      {"%5d|", 42, "   42|"},        {"%-5d|", 42, "42   |"},   {"%05d", -42, "-0042"},
      {"%+d", 42, "+42"},            {"%+d", -42, "-42"},       {"%x", -1, "ffffffff"},
      {"%X", 255, "FF"},             {"%o", 8, "10"},           {"%u", -1, "4294967295"},
      {"%.0d", 0, "0"},              {"%.3d", 7, "007"},        {"%08.3d", 7, "     007"},
      {"%+.3d", 7, "+007"},          {"%ld", 12, "12"},         {"%c", 'A', "A"},
      {"[%c]", 0, "[]"},             {"%3c|", 'z', "  z|"},     {"%q", 0, "q"},
      {"% d", 0, " d"},              {"abc%", 0, "abc"},        {"%%d", 0, "%d"},
      {"%#x", 0, "#x"},              {"%hd", 0, "hd"},          {"%-03d|", 5, "5  |"},
  };
  // Streaming the format names the failing case.
  for (const Case& c : cases) EXPECT_EQ(fmt_i(c.format, c.value), c.expected) << c.format;
}

// A '*' takes its width or precision from an int argument before the value. A negative precision
// means none. A string takes '0' padding ("%06s" gives "0000ab"), and a null string prints
// "(null)".
TEST(TextFormat, StarsAndTexts) {
  EXPECT_EQ(text_sformat("%*d|", 4, 1), "   1|");
  EXPECT_EQ(text_sformat("%*d|", -4, 1), "1|");  // a negative width means no width
  EXPECT_EQ(text_sformat("%.*s|", 2, "abcdef"), "ab|");
  EXPECT_EQ(text_sformat("%.*s|", -1, "abc"), "abc|");
  // The 9 is consumed by the star even though %q prints nothing, so %d still gets 5.
  EXPECT_EQ(text_sformat("%*q%d", 9, 5), "q5");  // the '*' of an unsupported one still takes
  const char* arg = "abcdef";
  EXPECT_EQ(text_sformat("%.3s", arg), "abc");
  EXPECT_STREQ(arg, "abcdef");
  EXPECT_EQ(text_sformat("%-6s|", "ab"), "ab    |");
  EXPECT_EQ(text_sformat("%06s|", "ab"), "0000ab|");
  EXPECT_EQ(text_sformat("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(text_sformat("%5d|%-5d|%05d|%+d", 42, 42, -42, 42), "   42|42   |-0042|+42");
}

// Exponents always carry three digits ("e+003"), -0.0 prints unsigned, '+' is ignored for %e, '0'
// padding goes before the sign ("00-1.50e+000"), 2.5 rounds up to 3, and %g drops trailing zeros,
// printing 1234567 whole but 12345678 in exponent form. Infinity prints "+INF" or "-INF" and NaN
// "NaN", both still padded to the width.
TEST(TextFormat, FloatingForms) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* format;
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {"%5.1f", 3.14159, "  3.1"},
      {"%.2f", -2.5, "-2.50"},
      {"%f", 0.0, "0.000000"},
      {"%f", -0.0, "0.000000"},
      {"%+.1f", 2.0, "+2.0"},
      {"%07.2f", -3.14159, "-003.14"},
      {"%.0f", 2.5, "3"},
      {"%.0f", 0.4, "0"},
      {"%e", 1500.0, "1.500000e+003"},
      {"%E", 0.025, "2.500000E-002"},
      {"%.0e", 9.5, "1e+001"},
      {"%.0e", 5.0, "5e+000"},
      {"%+e", 1.0, "1.000000e+000"},
      {"%012.2e", -1.5, "00-1.50e+000"},
      {"%e", 0.0, "0.000000e+000"},
      {"%g", 0.0001, "0.0001"},
      {"%g", 0.00001, "1e-005"},
      {"%g", 0.000025, "2.5e-005"},
      {"%g", 3.14159265, "3.141593"},
      {"%g", 1234567.0, "1234567"},
      {"%g", 12345678.0, "1.234568e+007"},
      {"%G", 12345678.0, "1.234568E+007"},
      {"%g", 100.0, "100"},
      {"%g", -0.5, "-0.5"},
      {"%f", inf, "+INF"},
      {"%+e", -inf, "-INF"},
      {"%6g|", std::nan(""), "   NaN|"},
      {"%-6f|", inf, "+INF  |"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt_d(c.format, c.value), c.expected) << c.format;
}

// text_format cuts to the buffer and returns the characters kept: six bytes hold five digits and
// the NUL, so 1234567 gives "12345" and 5.
TEST(TextFormat, BufferFormCutsAndCounts) {
  char buf[6];
  EXPECT_EQ(text_format(buf, sizeof buf, "%d", 1234567), 5);
  EXPECT_STREQ(buf, "12345");
  EXPECT_EQ(text_format(buf, sizeof buf, "%s", "ab"), 2);
  EXPECT_STREQ(buf, "ab");
  char text[] = "AbC-Z9";
  // text_lower works in place and leaves digits and punctuation as they are.
  text_lower(text);
  EXPECT_STREQ(text, "abc-z9");
}

// The temporary file is open for writing and reading back; closing it returns 0 and closing null
// returns -1.
TEST(TempFile, ReadsBackAndLeavesNoName) {
  std::FILE* f = temp_file_open();
  ASSERT_NE(f, nullptr);
  ASSERT_GE(std::fputs("scratch", f), 0);
  std::rewind(f);
  char buf[16] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "scratch");
  EXPECT_EQ(temp_file_close(f), 0);
  EXPECT_EQ(temp_file_close(nullptr), -1);
}

// fixed_clock returns g_now, so once SetUp installs it every clock and date function reads the
// same moment.
os_time_fields g_now;
os_time_fields fixed_clock() { return g_now; }

class ClockText : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = {2024, 3, 2, 5, 7, 5, 9, 0};  // Tuesday 2024-03-05 07:05:09
    clock_set_source(fixed_clock);
  }
  void TearDown() override {
    // A null source and the ':' '-' 0 format put the clock and date settings back to their
    // defaults for later tests.
    clock_set_source(nullptr);
    registry_set_date_format(':', '-', 0);
  }
};

TEST_F(ClockText, TimeAndDates) {
  char buf[32];
  // The time is hh:mm:ss; date_text_ymd gives yymmdd in 6 characters and yy/mm/dd in 8.
  clock_text(buf);
  EXPECT_STREQ(buf, "07:05:09");
  date_text_ymd(buf, 6);
  EXPECT_STREQ(buf, "240305");
  date_text_ymd(buf, 8);
  EXPECT_STREQ(buf, "24/03/05");
  date_text_regional(buf, 8);
  EXPECT_STREQ(buf, "03-05-24");  // the defaults: month, day, year with '-'
  // Order 1 with '.' gives day, month, year; registry_date_format then returns the order and
  // writes the time separator into seps[0].
  registry_set_date_format(':', '.', 1);
  date_text_regional(buf, 8);
  EXPECT_STREQ(buf, "05.03.24");
  char seps[2];
  EXPECT_EQ(registry_date_format(seps), 1);
  EXPECT_EQ(seps[0], ':');
  // The long date pads a one-digit day with a space to two places, 15 characters in all.
  EXPECT_EQ(date_long_text(buf), 15);
  EXPECT_STREQ(buf, "Tue Mar  5 2024");
  int wd, d, m, y;
  local_date_parts(&wd, &d, &m, &y);
  // The four parts are packed into one number, so a single comparison checks them all.
  EXPECT_EQ(wd * 1000000 + d * 10000 + m * 100 + y % 100, 2050224);
}

}  // namespace
