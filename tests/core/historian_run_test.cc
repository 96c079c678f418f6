// XBS_ARCV as a real process under the real kernel server: where its options come from, its status
// and message tags through the run, the stop through its stop flag with exit code 0, and the fatal
// option error with exit code 1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/msgcat.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_admin.h"
#include "tests/kernel/server_fixture.h"

namespace {

constexpr vk_ref status_tag{1, 20};
constexpr vk_ref message_tag{3, 20};

struct run_case {
  const char* name;
  const char* kernel_arguments;   // the task's argument text in the kernel's configuration
  std::vector<std::string> args;  // the process's own arguments after its name
  int exit_code;                  // 0: runs until stopped
  const char* output;             // expected in its standard output, or ""
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class HistorianRun : public KernelServerTest, public testing::WithParamInterface<run_case> {
 protected:
  void SetUp() override {
    // Catalogue texts from the source tree, the log under the test's folder.
    setenv("VQROOT", VQ_SOURCE_DIR, 1);
    setenv("VQNAME", "hist", 1);
    setenv("VQDOMAIN", "PLANT", 1);
    setenv("VQUSER", "test", 1);
    KernelServerTest::SetUp();
    setenv("VQAPP", dir.c_str(), 1);
    ASSERT_EQ(vk_attach(segment.c_str()), 0);
    msgcat_load("vqrthist");
  }
  void TearDown() override {
    vk_detach();
    KernelServerTest::TearDown();
  }

  std::string config_json() const override {
    nlohmann::json config = {
        {"environment", {{"VQDOMAIN", "PLANT"}}},
        {"tags",
         {{{"ref", "1:11"}, {"type", "analog"}, {"name", "minute"}},
          {{"ref", "1:20"}, {"type", "analog"}, {"name", "status"}},
          {{"ref", "3:20"}, {"type", "message"}, {"name", "message"}, {"capacity", 80}}}},
        {"tasks",
         {{{"name", "XBS_ARCV"},
           {"ct_directory", dir},
           {"arguments", GetParam().kernel_arguments},
           {"status_tag", "1:20"},
           {"message_tag", "3:20"}}}}};
    return config.dump();
  }

  static int16_t status_value() {
    vk_value v;
    return vk_admin_read(status_tag, &v) == 0 ? v.i16 : int16_t(-99);
  }

  static std::string message() {
    char text[81] = {};
    vk_value v;
    v.text = text;
    v.capacity = 80;
    if (vk_admin_read(message_tag, &v) != 0) return "<unreadable>";
    return std::string(text, v.length);
  }

  static bool registered() {
    std::vector<vk_task_info> tasks;
    vk_admin_tasks(&tasks);
    for (const vk_task_info& t : tasks) {
      if (t.name == "XBS_ARCV") return t.registered;
    }
    return false;
  }

  // Waits, up to a generous bound, for the status tag to reach the value.
  static bool status_reaches(int16_t value) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (status_value() == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  child_proc start_historian() {
    std::vector<std::string> argv = {"XBS_ARCV"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    return spawn(argv);
  }
};

TEST_P(HistorianRun, RunsOrEndsAsItsOptionsSay) {
  child_proc historian = start_historian();
  ASSERT_GT(historian.pid, 0);
  if (GetParam().exit_code == 0) {
    ASSERT_TRUE(status_reaches(1)) << "status " << status_value() << ", message " << message();
    EXPECT_EQ(message(), msgcat_lookup("S_RUNNING"));
    EXPECT_TRUE(registered());
    EXPECT_EQ(run({"vq_kernelctl", "--segment", segment, "stop", "XBS_ARCV"}), 0);
    EXPECT_EQ(wait_exit(historian), 0) << historian.pending;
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
  child_proc historian = start_historian();
  ASSERT_TRUE(status_reaches(1)) << message();
  EXPECT_EQ(run({"vq_kernelctl", "--segment", segment, "stop", "XBS_ARCV"}), 0);
  ASSERT_EQ(wait_exit(historian), 0) << historian.pending;
  std::string log_text;
  std::filesystem::path log_dir = std::filesystem::path(dir) / "hist/PLANT/test/log";
  ASSERT_TRUE(std::filesystem::is_directory(log_dir));
  for (const auto& entry : std::filesystem::directory_iterator(log_dir)) {
    std::ifstream in(entry.path());
    std::stringstream all;
    all << in.rdbuf();
    log_text += all.str();
  }
  size_t start = log_text.find(msgcat_lookup("S_STARTING"));
  size_t stop = log_text.find(msgcat_lookup("S_SHUTDOWN"));
  ASSERT_NE(start, std::string::npos) << log_text;
  ASSERT_NE(stop, std::string::npos) << log_text;
  EXPECT_LT(start, stop);
  // S_RUNNING is reported, not logged.
  EXPECT_EQ(log_text.find(msgcat_lookup("S_RUNNING")), std::string::npos) << log_text;
}

INSTANTIATE_TEST_SUITE_P(Cases, HistorianLog,
                         testing::Values(run_case{"LogLevelOne", "-L 1", {}, 0, ""}),
                         [](const testing::TestParamInfo<run_case>& info) { return std::string(info.param.name); });

}  // namespace
