// XBS_ARCV as a real process under the real kernel server: where its options come from, its status
// and message tags through the run, the stop through its stop flag with exit code 0, and the fatal
// option error with exit code 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/msgcat.h"
#include "tests/core/historian_fixture.h"

namespace {

struct run_case {
  const char* name;
  const char* kernel_arguments;   // the task's argument text in the kernel's configuration
  std::vector<std::string> args;  // the process's own arguments after its name
  int exit_code;                  // 0: runs until stopped
  const char* output;             // expected in its standard output, or ""
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class HistorianRun : public HistorianServerTest, public testing::WithParamInterface<run_case> {
 protected:
  void SetUp() override {
    HistorianServerTest::SetUp();
    ASSERT_TRUE(build_archives(good_tree()));
  }
  std::string kernel_arguments() const override { return GetParam().kernel_arguments; }
};

TEST_P(HistorianRun, RunsOrEndsAsItsOptionsSay) {
  child_proc historian = start_historian(GetParam().args);
  ASSERT_GT(historian.pid, 0);
  if (GetParam().exit_code == 0) {
    ASSERT_TRUE(status_reaches(1)) << "status " << status_value() << ", message " << message();
    EXPECT_EQ(message(), msgcat_lookup("S_RUNNING"));
    EXPECT_TRUE(registered());
    EXPECT_EQ(stop_historian(historian), 0) << historian.pending;
    EXPECT_EQ(status_value(), 0);
    EXPECT_EQ(message(), msgcat_lookup("S_SHUTDOWN"));
  } else {
    EXPECT_EQ(wait_exit(historian), GetParam().exit_code) << historian.pending;
    // A fatal message after registration reaches the tags with value 0 before the task leaves.
    EXPECT_EQ(status_value(), 0);
    EXPECT_NE(message().find("-U"), std::string::npos) << message();
  }
  EXPECT_NE(historian.pending.find(GetParam().output), std::string::npos) << historian.pending;
  EXPECT_FALSE(registered());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistorianRun,
    testing::Values(
        run_case{"KernelTextWithoutArguments", "-L 0 -V 1 -U 0", {}, 0, ""},
        run_case{"KernelTextUOfAnotherInstance", "-L 0 -U 2", {}, 1,
                 "ERROR: -U option incorrectly processed!\n-u specified as 2, but Hist_instance set to 0\n"},
        run_case{"OwnArgumentsWinOverTheKernelText", "-L 0 -U 2", {"-u0", "-L", "0"}, 0, ""},
        run_case{"OwnArgumentsUOfAnotherInstance", "-L 0", {"-U", "7"}, 1, "-u specified as 7"}),
    [](const testing::TestParamInfo<run_case>& info) { return std::string(info.param.name); });

class HistorianLog : public HistorianRun {};

// With -L the run leaves its start and its stop in the day's log file.
TEST_P(HistorianLog, StartAndStopAreLogged) {
  child_proc historian;
  ASSERT_TRUE(start_running(&historian));
  ASSERT_EQ(stop_historian(historian), 0) << historian.pending;
  std::string log = log_text();
  size_t start = log.find(msgcat_lookup("S_STARTING"));
  size_t stop = log.find(msgcat_lookup("S_SHUTDOWN"));
  ASSERT_NE(start, std::string::npos) << log;
  ASSERT_NE(stop, std::string::npos) << log;
  EXPECT_LT(start, stop);
  // S_LOADING and S_RUNNING are reported, not logged.
  EXPECT_EQ(log.find(msgcat_lookup("S_RUNNING")), std::string::npos) << log;
  EXPECT_EQ(log.find("xbshist.ct"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, HistorianLog,
                         testing::Values(run_case{"LogLevelOne", "-L 1", {}, 0, ""}),
                         [](const testing::TestParamInfo<run_case>& info) { return std::string(info.param.name); });

}  // namespace
