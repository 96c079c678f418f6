// The library's error reports: the report kept as data and never printed, the latch that refuses
// further work until the code is taken over, and the plain results that the engine's settings ask
// for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/xbase/xbase.h"
#include "tests/platform/xbase/xbase_fixture.h"

namespace {

class XbaseErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = xb_library_settings();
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

TEST_F(XbaseErrorTest, ReportIsKeptUnprintedAndLatchesUntilTakenOver) {
  StderrCapture err;
  settings.report_open_failure = true;
  std::string missing = dir.path("missing.dbf");
  EXPECT_EQ(xbase_open(&settings, missing.c_str()), nullptr);
  EXPECT_EQ(last_xbase_error_code, E4OPEN);
  EXPECT_EQ(last_xbase_error_report.code, E4OPEN);
  EXPECT_EQ(last_xbase_error_report.pieces, (std::vector<std::string>{missing, "No such file or directory"}));
  EXPECT_EQ(last_xbase_error_text, "E4OPEN " + missing + " No such file or directory");
  EXPECT_EQ(err.text(), "");

  // Latched: work is refused quietly, the first error stays.
  EXPECT_EQ(xbase_go(data, 1), -1);
  EXPECT_EQ(xbase_append_blank(data), -1);
  EXPECT_EQ(xbase_expr_parse(data, "NAME"), nullptr);
  EXPECT_EQ(last_xbase_error_code, E4OPEN);
  EXPECT_EQ(last_xbase_error_report.code, E4OPEN);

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
  EXPECT_EQ(last_xbase_error_report.code, E4FIELD_NAME);
  EXPECT_EQ(err.text(), "");
}

TEST_F(XbaseErrorTest, SilenceKeepsTheCodeOnly) {
  int previous = xbase_error_silence(1);
  EXPECT_EQ(xbase_error(&settings, E4WRITE, {"quiet"}), E4WRITE);
  EXPECT_EQ(last_xbase_error_text, "");
  EXPECT_TRUE(last_xbase_error_report.pieces.empty());
  EXPECT_EQ(last_xbase_error_code, E4WRITE);
  xbase_error_silence(previous);
  xbase_error_code_swap(&settings, 0);
}

}  // namespace
