// The library's error reports: the catalogue line on standard error, the latch that refuses further
// work until the code is taken over, and the plain results that the engine's settings ask for.
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/msgcat.h"
#include "platform/xbase/xbase.h"
#include "tests/xbase/xbase_fixture.h"

namespace {

class XbaseErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    msgcat_set_dir(VQ_SOURCE_DIR);
    settings = engine_settings();
    std::string path = dir.path("t.dbf");
    data = xbase_create(&settings, path.c_str(), {{"NAME", 'C', 8, 0}});
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(xbase_append_blank(data), 0);
  }
  void TearDown() override {
    xbase_error_code_swap(&settings, 0);
    xbase_shutdown(&settings);
  }
  ScratchDir dir;
  XbaseSettings settings;
  XbaseData* data = nullptr;
};

TEST_F(XbaseErrorTest, ReportGoesToStandardErrorAndLatchesUntilTakenOver) {
  StderrCapture err;
  settings.report_open_failure = true;
  std::string missing = dir.path("missing.dbf");
  EXPECT_EQ(xbase_open(&settings, missing.c_str()), nullptr);
  EXPECT_EQ(last_xbase_error_code, E4OPEN);
  std::string expected = "xBase library error -60: Cannot open the file " + missing + " No such file or directory";
  EXPECT_EQ(last_xbase_error_text, expected);
  EXPECT_EQ(err.text(), expected + "\n");

  // Latched: work is refused quietly, the first error stays.
  EXPECT_EQ(xbase_go(data, 1), -1);
  EXPECT_EQ(xbase_append_blank(data), -1);
  EXPECT_EQ(xbase_expr_parse(data, "NAME"), nullptr);
  EXPECT_EQ(last_xbase_error_code, E4OPEN);
  EXPECT_EQ(err.text(), expected + "\n");

  // Taken over (as the engine's latch step does): the library works again.
  EXPECT_EQ(xbase_error_code_swap(&settings, 0), E4OPEN);
  EXPECT_EQ(xbase_go(data, 1), 0);
  EXPECT_EQ(xbase_append_blank(data), 0);
}

TEST_F(XbaseErrorTest, EngineSettingsAnswerPlainResultsWithoutReport) {
  StderrCapture err;
  std::string missing = dir.path("missing.dbf");
  EXPECT_EQ(xbase_open(&settings, missing.c_str()), nullptr);
  EXPECT_EQ(xbase_go(data, 7), XBASE_ENTRY);
  EXPECT_EQ(xbase_field(data, "NOSUCH"), nullptr);
  EXPECT_EQ(last_xbase_error_code, 0);
  EXPECT_EQ(err.text(), "");
  // With the reports on, the same calls are errors.
  settings.report_go_missing = true;
  EXPECT_EQ(xbase_go(data, 7), E4READ);
  xbase_error_code_swap(&settings, 0);
  settings.report_field_name = true;
  EXPECT_EQ(xbase_field(data, "NOSUCH"), nullptr);
  EXPECT_EQ(last_xbase_error_code, E4FIELD_NAME);
  EXPECT_NE(err.text().find("Unknown field name"), std::string::npos);
}

TEST_F(XbaseErrorTest, PiecesStopAtTheLengthLimitAndSilenceKeepsTheCodeOnly) {
  StderrCapture err;
  std::string long_piece(300, 'x');
  EXPECT_EQ(xbase_error(&settings, E4UNIQUE, {"first", long_piece, "never"}), E4UNIQUE);
  EXPECT_EQ(last_xbase_error_text, "xBase library error -340: Duplicate key in a unique index first");
  xbase_error_code_swap(&settings, 0);

  int previous = xbase_error_silence(1);
  EXPECT_EQ(xbase_error(&settings, E4WRITE, {"quiet"}), E4WRITE);
  EXPECT_EQ(last_xbase_error_text, "");
  EXPECT_EQ(last_xbase_error_code, E4WRITE);
  xbase_error_silence(previous);
  xbase_error_code_swap(&settings, 0);

  // A code without a key: only the pieces.
  EXPECT_EQ(xbase_error(&settings, -7, {"odd"}), -7);
  EXPECT_EQ(last_xbase_error_text, " odd");
  std::string printed = err.text();
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2) << printed;
}

}  // namespace
