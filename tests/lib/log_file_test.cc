// The daily log under an injected clock: lines, a run across midnight with rotation and purge,
// appending to a file of today, repeated lines counted, refused paths and the -L 0 case; the name tables and the
// statement classifier.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/clock_text.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"
#include "lib/statement_kind.h"

namespace fs = std::filesystem;

namespace {

os_time_fields g_clock;
os_time_fields test_clock() { return g_clock; }

std::string read_all(const fs::path& f) {
  std::ifstream in(f);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vq_log_" + std::to_string(getpid()));
    fs::remove_all(root_);
    setenv("VQAPP", root_.c_str(), 1);
    setenv("VQNAME", "suite", 1);
    setenv("VQDOMAIN", "plant", 1);
    setenv("VQUSER", "op", 1);
    dir_ = root_ / "suite/plant/op/log";
    at(2026, 12, 14, 23, 59, 58);
    clock_set_source(test_clock);
  }
  void TearDown() override {
    log_close();
    clock_set_source(nullptr);
    fs::remove_all(root_);
  }
  static void at(int y, int mo, int d, int h, int mi, int s) { g_clock = {y, mo, 0, d, h, mi, s, 0}; }
  void touch(const std::string& name, const std::string& text = "old\n") {
    fs::create_directories(dir_);
    std::ofstream(dir_ / name) << text;
  }
  fs::path root_, dir_;
};

TEST_F(LogFile, RunAcrossMidnight) {
  // day numbers relative to 26-12-15: 261207 is 8 older, 261208 is 7 older
  touch("xb261207.log");
  touch("xb261208.log");
  touch("xb26x207.log");   // not six digits: never ours to delete
  touch("xb261207.log.bak");
  touch("qc261201.log");   // another program's prefix
  touch("xb270101.log");   // after today

  ASSERT_EQ(log_open("XB"), 0);
  EXPECT_STREQ(log_name(), "xb261214.log");
  EXPECT_EQ(std::string(log_path()), (dir_ / "xb261214.log").string());
  EXPECT_EQ(log_write("first"), 0);
  at(2026, 12, 14, 23, 59, 59);
  EXPECT_EQ(log_write("second"), 0);
  EXPECT_EQ(read_all(dir_ / "xb261214.log"), "26/12/14 23:59:58 : first\n23:59:59 : second\n");
  EXPECT_TRUE(fs::exists(dir_ / "xb261207.log"));  // 7 day numbers older on the 14th

  at(2026, 12, 15, 0, 0, 1);
  EXPECT_EQ(log_write("after midnight"), 0);
  EXPECT_STREQ(log_name(), "xb261215.log");
  EXPECT_EQ(read_all(dir_ / "xb261215.log"),
            "26/12/15 00:00:01 : continued from xb261214.log\n00:00:01 : after midnight\n");
  EXPECT_FALSE(fs::exists(dir_ / "xb261207.log"));
  for (const char* kept : {"xb261208.log", "xb26x207.log", "xb261207.log.bak", "qc261201.log", "xb270101.log",
                           "xb261214.log"})
    EXPECT_TRUE(fs::exists(dir_ / kept)) << kept;

  // the minute tick on the same day changes nothing
  log_rotate("XB");
  EXPECT_STREQ(log_name(), "xb261215.log");
  EXPECT_EQ(log_write("still"), 0);
  EXPECT_EQ(read_all(dir_ / "xb261215.log"),
            "26/12/15 00:00:01 : continued from xb261214.log\n00:00:01 : after midnight\n00:00:01 : still\n");

  // a new day seen by the minute tick alone: the file changes though nothing is written
  at(2026, 12, 16, 0, 0, 0);
  log_rotate("XB");
  EXPECT_STREQ(log_name(), "xb261216.log");
  EXPECT_FALSE(fs::exists(dir_ / "xb261208.log"));
  EXPECT_EQ(read_all(dir_ / "xb261216.log"), "26/12/16 00:00:00 : continued from xb261215.log\n");
}

TEST_F(LogFile, ExistingFileOfTodayIsAppendedTo) {
  touch("dn261214.log", "earlier line\n");
  ASSERT_EQ(log_open("dn"), 0);
  log_write("restart");
  EXPECT_EQ(read_all(dir_ / "dn261214.log"), "earlier line\n26/12/14 23:59:58 : restart\n");
  // and a file of the new day that already exists is appended to as well, never emptied
  touch("dn261215.log", "kept\n");
  at(2026, 12, 15, 8, 0, 0);
  log_write("next");
  EXPECT_EQ(read_all(dir_ / "dn261215.log"),
            "kept\n26/12/15 08:00:00 : continued from dn261214.log\n08:00:00 : next\n");
}

// A run of the line above, or of the last few lines in turn, is counted, and the count stands right
// under the lines it counts: before the next other line, whether that comes through log_write or
// is a trace line written directly (the request lines of -L 1), at a change of file and at the
// close. Another line, a direct line or a new file ends the run: what comes after it is not a
// repeat of the lines above.
TEST_F(LogFile, RepeatedLinesAreCountedUnderTheLinesTheyRepeat) {
  const std::string kDirect = "<direct>";
  struct {
    const char* name;
    std::vector<std::string> lines;  // kDirect: a trace line written directly
    std::string file;
  } cases[] = {
      {"one line repeated, then another", {"A", "A", "A", "B"},
       "A\n(2 more of the line above, not written)\nB\n"},
      {"two lines in turn", {"A", "B", "A", "B", "A", "C"},
       "A\nB\n(3 more of the lines above, not written)\nC\n"},
      {"only the last four are looked at", {"A", "B", "C", "D", "E", "A"}, "A\nB\nC\nD\nE\nA\n"},
      {"a direct line after repeats", {"A", "A", kDirect, "B"},
       "A\n(1 more of the line above, not written)\n" + kDirect + "\nB\n"},
      {"a repeat after a direct line is written", {"A", kDirect, "A", "A", "B"},
       "A\n" + kDirect + "\nA\n(1 more of the line above, not written)\nB\n"},
      {"the close", {"A", "B", "B"}, "A\nB\n(1 more of the line above, not written)\n"},
      {"a run ends at another line; an older line after it is written",
       {"A", "A", "A", "B", "A", "A"},
       "A\n(2 more of the line above, not written)\nB\nA\n(1 more of the line above, not written)\n"},
      {"lines in turn, then out of turn", {"A", "B", "A", "A"},
       "A\nB\n(1 more of the lines above, not written)\nA\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    ASSERT_EQ(log_open("XB"), 0);
    for (const std::string& line : c.lines) {
      if (line == kDirect) {
        std::FILE* f = log_line_file();
        std::fprintf(f, "%s\n", line.c_str());
        std::fflush(f);
      } else {
        EXPECT_EQ(log_write(line.c_str()), 0);
      }
    }
    log_close();
    // every line but the direct ones stamped, the first also dated
    std::string expected;
    std::stringstream in(c.file);
    for (std::string line; std::getline(in, line);)
      expected += (line == kDirect ? "" : expected.empty() ? "26/12/14 23:59:58 : " : "23:59:58 : ") + line + "\n";
    EXPECT_EQ(read_all(dir_ / "xb261214.log"), expected);
  }

  // A change of day: the count closes the old file, and the new one starts its own lines.
  fs::remove_all(dir_);
  ASSERT_EQ(log_open("XB"), 0);
  log_write("lost");
  log_write("lost");
  at(2026, 12, 15, 0, 0, 1);
  log_write("lost");
  log_close();
  EXPECT_EQ(read_all(dir_ / "xb261214.log"),
            "26/12/14 23:59:58 : lost\n00:00:01 : (1 more of the line above, not written)\n");
  EXPECT_EQ(read_all(dir_ / "xb261215.log"),
            "26/12/15 00:00:01 : continued from xb261214.log\n00:00:01 : lost\n");
}

TEST_F(LogFile, RefusedPathsAndLogOff) {
  // -L 0: never opened, nothing written, but the minute tick still purges
  touch("xb261201.log");
  EXPECT_EQ(log_write("nothing"), 0);
  EXPECT_EQ(log_file(), nullptr);
  log_rotate("XB");
  EXPECT_FALSE(fs::exists(dir_ / "xb261201.log"));
  EXPECT_TRUE(fs::is_empty(dir_));

  setenv("VQDOMAIN", "", 1);
  EXPECT_EQ(log_open("XB"), 1);  // an empty placeholder would move the log elsewhere
  unsetenv("VQDOMAIN");
  EXPECT_EQ(log_open("XB"), 1);
  setenv("VQDOMAIN", std::string(300, 'd').c_str(), 1);
  EXPECT_EQ(log_open("XB"), 1);  // too long: refused, not cut
  EXPECT_EQ(log_write("nothing"), 0);
  EXPECT_FALSE(fs::exists(root_ / "suite/log"));
}

TEST(LogDayNumber, Arithmetic) {
  struct Case {
    const char* date;
    int expected;
  };
  const Case cases[] = {
      {"940101", 1},        {"991231", 5 * 365 + 335 + 31},
      {"000101", 6 * 365 + 1}, {"261231", 32 * 365 + 335 + 31},
      {"270101", 33 * 365 + 1}, {"250228", 31 * 365 + 31 + 28},
      {"250301", 31 * 365 + 60 + 1}, {"2513xx", 31 * 365 + 366},  // month above 12: twelve months
      {"25", 31 * 365},      {"ab0101", 6 * 365 + 1},
  };
  for (const Case& c : cases) EXPECT_EQ(log_day_number(c.date), c.expected) << c.date;
  EXPECT_EQ(log_day_number("261231"), log_day_number("270101"));  // Dec 31 and Jan 1 meet
}

TEST(NameTables, StatusAndFunctionNames) {
  const std::pair<int, const char*> statuses[] = {
      {0, "HS_SUCCN"}, {2, "HS_REGST"}, {8, "HSENDOFFETCH"}, {13, ""},          {15, ""},
      {16, "HSNOTSUPPORTED"}, {17, "HSDBERROR"}, {28, "HSDBLINKFAIL"}, {-1, "VQERROR"}, {29, "VQERROR"},
  };
  for (auto [code, name] : statuses) EXPECT_STREQ(hs_status_name(code), name) << code;
  const std::pair<int, const char*> functions[] = {
      {1, "FNC_HS_OPEN"}, {11, "FNC_HS_EXEC"}, {19, "FNC_HS_MAXR"}, {22, "FNC_HS_FLTR"},
      {0, "FNC_HS_UNKN"}, {23, "FNC_HS_UNKN"}, {-5, "FNC_HS_UNKN"},
  };
  for (auto [code, name] : functions) EXPECT_STREQ(hs_function_name(code), name) << code;
  EXPECT_STREQ(hs_function_short_name(FNC_HS_CLST), "CLST");
  EXPECT_STREQ(hs_function_short_name(99), "UNKN");
}

TEST(StatementKind, Table) {
  const std::pair<const char*, int> cases[] = {
      {"select * from t", STATEMENT_SQL},
      {"{?= call proc(?)}", STATEMENT_PROCEDURE},
      {"{ CALL proc }  ", STATEMENT_PROCEDURE},
      {"{call proc} extra", STATEMENT_BLOCK},
      {"{select 1}", STATEMENT_BLOCK},
      {"{call proc", STATEMENT_BLOCK},
      {"BEGIN insert ...; END", STATEMENT_BLOCK},
      {"begin", STATEMENT_SQL},
      {"Log into t values (1)", STATEMENT_LOG},
      {"log", STATEMENT_SQL},
      {" log x", STATEMENT_SQL},
      {"register select a from t", STATEMENT_REGISTER},
      {"registered", STATEMENT_SQL},
      {"", STATEMENT_SQL},
  };
  for (auto [text, kind] : cases) EXPECT_EQ(statement_kind(text), kind) << text;
}

}  // namespace
