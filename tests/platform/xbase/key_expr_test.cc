// Key expressions evaluated on a record fixture, day numbers of dates, and the stored forms of
// numbers, as a table of cases.
#include <gtest/gtest.h>

#include "platform/xbase/xbase.h"
#include "tests/platform/xbase/xbase_fixture.h"

namespace {

// The table has a numeric field with 6 places and 2 decimals, a date, a 5-place character field, a
// logical and a float with 3 decimals. Fill leaves the float field blank.
class KeyExprTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = xb_library_settings();
    std::string path = dir.path("k.dbf");
    data = xbase_create(&settings, path.c_str(),
                        {{"A", 'N', 6, 2}, {"B", 'D', 8, 0}, {"NAME", 'C', 5, 0}, {"OK", 'L', 1, 0}, {"F", 'F', 8, 3}});
    ASSERT_NE(data, nullptr);
  }
  void TearDown() override {
    xbase_error_code_swap(&settings, 0);
    xbase_shutdown(&settings);
  }
  void fill(const char* a, const char* b, const char* name, const char* ok) {
    xbase_blank(data);
    xbase_assign(xbase_field(data, "A"), a);
    xbase_assign(xbase_field(data, "B"), b);
    xbase_assign(xbase_field(data, "NAME"), name);
    xbase_assign(xbase_field(data, "OK"), ok);
  }
  ScratchDir dir;
  XbaseSettings settings;
  XbaseData* data = nullptr;
};

// Each case gives the expected type, width, and either the character result or the numeric result.
// A D result is the day number of the date.
TEST_F(KeyExprTest, TableOfExpressionsOnRecords) {
  struct Case {
    const char *a, *b, *name, *ok, *expr;
    char type;
    const char* text;  // C results
    double number;     // N, D results
    int width;
  };
  const double leap_day = 2460370;  // 2024-02-29
  // Widths add across +: 6 + 8 = 14, and 5 + 1 = 6 with NAME padded to "abc  ". A lowercase y in
  // OK counts as true. STR(A,3,1) needs 4 places for 12.5 and so gives three stars. STR(A) uses
  // width 10 with no decimals, so 12.5 rounds to 13.
  const Case cases[] = {
      {"12.5", "20240229", "abc", "T", "STR(A,6,2)+DTOS(B)", 'C', " 12.5020240229", 0, 14},
      {"-3", "20240229", "abc", "T", "str( a , 6, 2 ) + dtos(b)", 'C', " -3.0020240229", 0, 14},
      {"12.5", "20240229", "abc", "T", "IIF(OK,'1','0')", 'C', "1", 0, 1},
      {"12.5", "20240229", "abc", "F", "NAME+IIF(OK,'1','0')", 'C', "abc  0", 0, 6},
      {"12.5", "20240229", "abc", "y", "IIF(OK,'1','0')+NAME", 'C', "1abc  ", 0, 6},
      {"12.5", "20240229", "abc", "T", "STR(A,3,1)", 'C', "***", 0, 3},
      {"12.5", "20240229", "abc", "T", "STR(A)", 'C', "        13", 0, 10},
      {"12.5", "20240229", "abc", "T", "A", 'N', nullptr, 12.5, 6},
      {"12.5", "20240229", "abc", "T", "B", 'D', nullptr, leap_day, 8},
      // Blanks: numbers count as 0, dates give blanks and day 0.
      {"", "", "", "", "STR(A,6,2)+DTOS(B)", 'C', "  0.00        ", 0, 14},
      {"", "", "", "", "B", 'D', nullptr, 0, 8},
      {"", "", "", "", "IIF(OK,'1','0')", 'C', "0", 0, 1},
      // An invalid date keeps its text and has day -1.
      {"1", "20230230", "", "", "DTOS(B)", 'C', "20230230", 0, 8},
      {"1", "20230230", "", "", "B", 'D', nullptr, -1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    fill(c.a, c.b, c.name, c.ok);
    XbaseExpr* e = xbase_expr_parse(data, c.expr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(xbase_expr_type(e), c.type);
    EXPECT_EQ(xbase_expr_width(e), c.width);
    XbaseValue v;
    ASSERT_EQ(xbase_expr_eval(e, &v), 0);
    EXPECT_EQ(v.type, c.type);
    if (c.text)
      EXPECT_EQ(v.text, c.text);
    else
      EXPECT_EQ(v.number, c.number);
    xbase_expr_free(e);
  }
  // A logical result comes back in the integer member as 1 for true, not in text or number.
  fill("", "", "", "T");
  XbaseExpr* e = xbase_expr_parse(data, "OK");
  XbaseValue v;
  ASSERT_EQ(xbase_expr_eval(e, &v), 0);
  EXPECT_EQ(v.type, 'L');
  EXPECT_EQ(v.integer, 1);
  xbase_expr_free(e);
}

// A date field wider than 8 holds the time of day after the date: DTOS keeps every place of it, so
// keys order times within a day, while the bare field still keys by its day.
TEST(KeyExprWideDate, DtosKeepsTheTimeOfDay) {
  // AT is a date field 17 places wide: eight for the date and nine more for the time of day.
  ScratchDir dir;
  XbaseSettings settings = xb_library_settings();
  const std::string path = dir.path("w.dbf");
  XbaseData* d = xbase_create(&settings, path.c_str(), {{"TAG", 'C', 4, 0}, {"AT", 'D', 17, 0}});
  ASSERT_NE(d, nullptr);
  struct Case {
    const char *at, *expr;
    char type;
    const char* text;
    double number;
    int width;
  };
  // Date-only text is padded with nine blanks to the field's 17 places. TAG+DTOS is 4 + 17 = 21
  // wide. The bare field gives the day number of its date part alone, the same 2460370 as the
  // plain leap-day date.
  const Case cases[] = {
      {"20240229133005250", "DTOS(AT)", 'C', "20240229133005250", 0, 17},
      {"20240229133005250", "TAG+DTOS(AT)", 'C', "T1  20240229133005250", 0, 21},
      {"20240229", "DTOS(AT)", 'C', "20240229         ", 0, 17},
      {"", "DTOS(AT)", 'C', "                 ", 0, 17},
      {"20240229133005250", "AT", 'D', nullptr, 2460370, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expr) + " on " + c.at);
    xbase_blank(d);
    xbase_assign(xbase_field(d, "TAG"), "T1");
    xbase_assign(xbase_field(d, "AT"), c.at);
    XbaseExpr* e = xbase_expr_parse(d, c.expr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(xbase_expr_type(e), c.type);
    EXPECT_EQ(xbase_expr_width(e), c.width);
    XbaseValue v;
    ASSERT_EQ(xbase_expr_eval(e, &v), 0);
    if (c.text)
      EXPECT_EQ(v.text, c.text);
    else
      EXPECT_EQ(v.number, c.number);
    xbase_expr_free(e);
  }
  xbase_close(d);
  xbase_shutdown(&settings);
}

TEST_F(KeyExprTest, MalformedExpressionsAreReportedWithTheirCode) {
  // A+B is refused because it adds a number to a date. The IIF case is refused because its
  // branches have widths 1 and 2. Minus on two character values is refused as an unrecognised
  // operator.
  const std::pair<const char*, int> cases[] = {
      {"NOSUCH", E4DATA_NAME},        {"UPPER(NAME)", E4UNREC_FUNCTION}, {"STR(A,6,2", E4RIGHT_MISSING},
      {"DTOS(B) NAME", E4UNREC_OPERATOR}, {"A+B", E4TYPE_SUB},         {"DTOS(NAME)", E4TYPE_SUB},
      {"IIF(OK,'1','00')", E4TYPE_SUB}, {"DTOS(B,B)", E4NUM_PARMS},     {"NAME+'ab", E4UNTERMINATED},
      {"NAME+", E4COMPLETE},            {"", E4COMPLETE},               {"STR(A 6)", E4COMMA_EXPECTED},
      {"NAME-NAME", E4UNREC_OPERATOR},
  };
  // The capture keeps parse errors off the test output. Each swap both reads and clears the code,
  // so every case starts clear.
  StderrCapture err;
  for (const auto& [text, code] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(xbase_expr_parse(data, text), nullptr);
    EXPECT_EQ(xbase_error_code_swap(&settings, 0), code);
  }
}

TEST(XbaseDate, DayNumbers) {
  // The values match Julian day numbers, for example 2440588 for 19700101. Blank or empty text
  // gives 0. An impossible date, a wrong length, year 0 or separators give -1.
  const std::pair<const char*, long> cases[] = {
      {"00010101", 1721426}, {"19700101", 2440588}, {"19800101", 2444240}, {"20000101", 2451545},
      {"20240229", 2460370}, {"        ", 0},       {"", 0},               {"20230229", -1},
      {"19991301", -1},      {"2000010", -1},       {"00000101", -1},      {"2000-1-1", -1},
  };
  for (const auto& [text, day] : cases) {
    EXPECT_EQ(xbase_date_day(text), day) << text;
    // Only valid days are round-tripped back to text, because 0 and -1 do not name a date.
    if (day > 0) {
      EXPECT_EQ(xbase_date_text(day), text);
    }
  }
  EXPECT_EQ(xbase_date_text(0), "        ");
}

TEST_F(KeyExprTest, NumbersAreStoredRoundedInTheFieldLayout) {
  struct Case {
    const char* field;
    double value;
    const char* stored;
  };
  // Values round away from zero at the field's decimals, so 0.125 gives 0.13 and -0.0005 gives
  // -0.001. -0.001 rounds to an unsigned 0.00. -99.995 would need 7 places for -100.00 in a
  // 6-place field, so it becomes stars. 1e9 with 3 decimals cannot fit 8 places.
  const Case cases[] = {
      {"A", 12.5, " 12.50"},   {"A", 0.125, "  0.13"}, {"A", 1.005, "  1.01"}, {"A", -0.001, "  0.00"},
      {"A", -99.995, "******"}, {"A", -9.995, "-10.00"}, {"A", 999.99, "999.99"}, {"F", 1e9, "********"},
      {"F", -0.0005, "  -0.001"}, {"F", 1234.5678, "1234.568"},
  };
  for (const Case& c : cases) {
    XbaseField* f = xbase_field(data, c.field);
    xbase_assign_double(f, c.value);
    EXPECT_EQ(xbase_field_text(f), c.stored) << c.value;
  }
  XbaseField* a = xbase_field(data, "A");
  // Text is read as a number, with surrounding blanks ignored, and then laid out again. Text that
  // is not a number leaves the field blank.
  xbase_assign(a, " -7 ");
  EXPECT_EQ(xbase_field_text(a), " -7.00");
  EXPECT_EQ(xbase_field_long(a), -7);
  xbase_assign(a, "abc");
  EXPECT_EQ(xbase_field_text(a), "      ");
  xbase_assign_long(a, 42);
  EXPECT_EQ(xbase_field_double(a), 42.0);
}

}  // namespace
