// The minute tag's callback: the log's day check only at the value 0, and the request being served
// keeps its reply mailbox.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/base/program.h"
#include "core/base/task_state.h"
#include "core/program/task_loading.h"
#include "core/protocol/mailbox_reply.h"
#include "lib/clock_text.h"
#include "lib/log_file.h"

namespace fs = std::filesystem;

namespace {

// The fake clock's time: test_clock returns it once SetUp installs it, and a test moves it by
// assigning to it.
os_time_fields now;
os_time_fields test_clock() { return now; }

const hist_program program = {.task_name = "XBS_ARCV", .description = "historian", .log_prefix = "XB"};

class MinuteTick : public ::testing::Test {
 protected:
  void SetUp() override {
    // A per-process root under the temp directory; the VQ variables place the log under
    // root/hist/plant/op/log, where DayCheckOnlyAtZero looks for the new day's file.
    root = fs::temp_directory_path() / ("vq_minute_" + std::to_string(getpid()));
    fs::remove_all(root);
    setenv("VQAPP", root.c_str(), 1);
    setenv("VQNAME", "hist", 1);
    setenv("VQDOMAIN", "plant", 1);
    setenv("VQUSER", "op", 1);
    // Day 15 at 23:59, so log_open picks the 15th's file, xb261215.log.
    now = {2026, 12, 0, 15, 23, 59, 0, 0};
    clock_set_source(test_clock);
    hist_task().program = &program;
    ASSERT_EQ(log_open("XB"), 0);
  }
  void TearDown() override {
    log_close();
    clock_set_source(nullptr);
    clear_current_request();
    hist_task().program = nullptr;
    fs::remove_all(root);
  }
  static vk_value minute(int16_t v) {
    vk_value value;
    value.type = VK_ANALOG;
    value.i16 = v;
    return value;
  }
  fs::path root;
};

TEST_F(MinuteTick, DayCheckOnlyAtZero) {
  EXPECT_EQ(std::string(log_name()), "xb261215.log");
  // The clock moves to the 16th, but a tick of value 1 keeps the old file; only the value 0
  // switches to xb261216.log.
  now = {2026, 12, 0, 16, 0, 1, 0, 0};
  const vk_value one = minute(1), zero = minute(0);
  EXPECT_EQ(on_minute_tick(&one, 0), 0);
  EXPECT_EQ(std::string(log_name()), "xb261215.log");
  EXPECT_EQ(on_minute_tick(&zero, 0), 0);
  EXPECT_EQ(std::string(log_name()), "xb261216.log");
  EXPECT_TRUE(fs::exists(root / "hist/plant/op/log/xb261216.log"));
}

TEST_F(MinuteTick, ServedRequestKeepsItsReplyMailbox) {
  mbx_msg header;
  header.reply = vk_ref{5, 11};
  header.id = 9;
  // A reply mailbox of 5:11, unlike the request mailbox 5:1, shows whether the tick's own handling
  // overwrote the request being served.
  set_current_request(header, vk_ref{5, 1});
  const vk_value zero = minute(0);
  on_minute_tick(&zero, 0);
  EXPECT_EQ(current_request().header.reply, (vk_ref{5, 11}));
}

}  // namespace
