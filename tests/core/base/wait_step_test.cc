// One step of the event loop on a private kernel: the callback of the changed entry runs with its
// index and new value; a poll without change and a set stop flag run no callback.
#include <gtest/gtest.h>

#include <string>

#include "core/base/task_state.h"
#include "core/base/trigger_table.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_admin.h"

namespace {

constexpr vk_ref minute_tag{1, 7};
constexpr vk_ref control_tag{0, 3};

// These globals record the last callback run, so tests can check which entry fired and with what
// value.
int calls = 0;
int last_index = -1;
int last_value = 0;

// Returns 100 plus the entry's index, so wait_step's result shows which entry ran: 100 for the
// control tag and 101 for the minute tag.
int32_t record_call(const vk_value* value, int index) {
  ++calls;
  last_index = index;
  last_value = value->i16;
  return 100 + index;
}

class WaitStep : public testing::Test {
 protected:
  void SetUp() override {
    vk_config config;
    vk_tag_config minute;
    minute.ref = minute_tag;
    minute.type = VK_ANALOG;
    vk_tag_config control = minute;
    control.ref = control_tag;
    control.type = VK_DIGITAL;
    config.tags = {minute, control};
    vk_task_config task;
    task.name = "XBS_ARCV";
    config.tasks = {task};
    std::string error;
    ASSERT_EQ(vk_create_private(config, &error), 0) << error;
    hist_task().task_number = vk_register("XBS_ARCV", "test");
    ASSERT_GE(hist_task().task_number, 0);
    trigger_table_free();
    ASSERT_TRUE(trigger_table_grow(TRIGGER_AT_END, 2));
    // Control is registered at index 0 and minute at index 1; the tests rely on that order.
    ASSERT_EQ(trigger_register(control_tag, record_call), 0);
    ASSERT_EQ(trigger_register(minute_tag, record_call), 1);
    calls = 0;
  }
  void TearDown() override {
    trigger_table_free();
    hist_task().task_number = -1;
    vk_detach();
  }
  // Writes through the admin interface, not as this task, so the registered task sees the value as
  // a change.
  static void write(vk_ref ref, int16_t v) {
    vk_value value;
    value.i16 = v;
    ASSERT_EQ(vk_admin_write(ref, value), 0);
  }
};

TEST_F(WaitStep, CallsTheChangedEntrysCallback) {
  write(minute_tag, 42);
  EXPECT_EQ(wait_step(WAIT_FOR_CHANGE, triggers().count), 101);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last_index, 1);
  EXPECT_EQ(last_value, 42);
  // Two changes made between steps are both seen, the lower entry first.
  write(minute_tag, 43);
  write(control_tag, 1);
  // Both changes are pending at once; each poll runs one callback, the lower index first.
  EXPECT_EQ(wait_step(POLL_FOR_CHANGE, triggers().count), 100);
  EXPECT_EQ(wait_step(POLL_FOR_CHANGE, triggers().count), 101);
  EXPECT_EQ(last_value, 43);
}

TEST_F(WaitStep, OnlyTheFirstNEntriesAreWatched) {
  write(minute_tag, 5);
  // Watching only entry 0 (the control tag), a change to the minute tag is not seen.
  EXPECT_EQ(wait_step(POLL_FOR_CHANGE, 1), VK_E_NO_CHANGE);
  EXPECT_EQ(calls, 0);
}

TEST_F(WaitStep, StopFlagEndsTheWaitWithoutCallback) {
  write(minute_tag, 7);
  ASSERT_EQ(vk_admin_set_stop("XBS_ARCV", 1), 0);
  int32_t result = wait_step(WAIT_FOR_CHANGE, triggers().count);
  // Either a plain failure or VK_E_STOPPED is accepted, as long as no callback ran.
  EXPECT_TRUE(result == -1 || result == VK_E_STOPPED) << result;
  EXPECT_EQ(calls, 0);
}

TEST_F(WaitStep, EmptyTableWaitsForTheStopFlag) {
  trigger_table_free();
  ASSERT_EQ(vk_admin_set_stop("XBS_ARCV", 1), 0);
  int32_t result = wait_step(WAIT_FOR_CHANGE, triggers().count);
  // A count of 0 must not be rejected as a bad argument; the set stop flag is what ends the wait.
  EXPECT_NE(result, VK_E_ARG);
  EXPECT_EQ(calls, 0);
}

}  // namespace
