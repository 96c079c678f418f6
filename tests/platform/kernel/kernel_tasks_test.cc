// Registration, task texts, the environment, and the rules of the re-entrant kernel lock.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/platform/kernel/kernel_fixture.h"

// The fixture has already registered ALPHA and BETA, so each refusal below is checked for its own
// reason.
TEST_F(KernelTest, RegistrationIsCheckedAndGivesTheTaskItsConfiguration) {
  // A refused registration answers -1, and the reason is read back with vk_last_error under that
  // same task number -1.
  EXPECT_EQ(vk_register("NOBODY", ""), -1);
  EXPECT_EQ(vk_last_error(-1), VK_E_NOT_ALLOWED);
  EXPECT_EQ(vk_register("ALPHA", ""), -1) << "a name already registered";
  EXPECT_EQ(vk_register(nullptr, ""), -1);

  // The tag references and texts checked below come from ALPHA's entry in the fixture's
  // configuration.
  vk_ref st, msg;
  ASSERT_EQ(vk_status_tag(alpha, &st), 0);
  ASSERT_EQ(vk_message_tag(alpha, &msg), 0);
  EXPECT_EQ(st, T_STATUS);
  EXPECT_EQ(msg, T_MESSAGE);
  char buf[256];
  ASSERT_EQ(vk_ct_directory(alpha, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "/srv/vq/ct");
  ASSERT_EQ(vk_argument_text(alpha, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "-L 1 -V 2");
  ASSERT_EQ(vk_task_description(alpha, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "first task");
  ASSERT_EQ(vk_task_name(beta, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "BETA");
  // With a 4-byte buffer, three characters and the terminator are copied ("-L "), and the call
  // still answers 0, so a cut text is not an error.
  char small[4];
  ASSERT_EQ(vk_argument_text(alpha, small, sizeof small), 0);
  EXPECT_STREQ(small, "-L ");

  // Only 10 bytes are offered here; "PLANT" needs 6 with its terminator, so it fits.
  ASSERT_EQ(vk_environment("VQDOMAIN", buf, 10), 0);
  EXPECT_STREQ(buf, "PLANT");
  // A variable the configuration does not set answers -1 and not an empty text.
  EXPECT_EQ(vk_environment("VQUSER", buf, sizeof buf), -1);

  // Task numbers that are not this process's registered tasks are refused.
  EXPECT_EQ(vk_stop_flag(99), -1);
  EXPECT_EQ(vk_last_error(99), VK_E_TASK);
  EXPECT_EQ(vk_stop_flag(0), -1);

  // After leaving, BETA's old number is refused like any unknown one, and the name is free again.
  ASSERT_EQ(vk_leave(beta), 0);
  EXPECT_EQ(vk_stop_flag(beta), -1);
  EXPECT_GT(vk_register("BETA", "again"), 0) << "a task that left may register again";
}

TEST_F(KernelTest, ClockCountsMilliseconds) {
  vk_time a, b;
  ASSERT_EQ(vk_clock(&a), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(vk_clock(&b), 0);
  // The difference is taken as uint32_t, so it stays right if a 32-bit millisecond count wraps
  // between the two reads; the 5000 ms bound only catches a clock far off.
  EXPECT_GE(uint32_t(b.ms - a.ms), 5u);
  EXPECT_LT(uint32_t(b.ms - a.ms), 5000u);
}

TEST_F(KernelTest, LockIsReentrantAndOnlyTheOutermostReleaseFreesIt) {
  // Releasing a lock that is not held fails and sets VK_E_NOT_HELD.
  EXPECT_EQ(vk_unlock(alpha), -1);
  EXPECT_EQ(vk_last_error(alpha), VK_E_NOT_HELD);

  ASSERT_EQ(vk_lock(alpha), 0);
  ASSERT_EQ(vk_lock(alpha), 0) << "a second take inside a group must not block";
  std::atomic<int> stage{0};
  std::thread other([&] {
    stage = 1;
    EXPECT_EQ(vk_lock(beta), 0);
    stage = 2;
    EXPECT_EQ(vk_unlock(beta), 0);
  });
  while (stage.load() == 0) std::this_thread::yield();
  ASSERT_EQ(vk_unlock(alpha), 0);  // inner release: the group goes on
  // The 20 ms gives BETA time to get the lock if the inner release had freed it; stage still 1
  // shows it still waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stage.load(), 1) << "the inner release freed the lock";
  EXPECT_EQ(vk_unlock(beta), -1) << "a task that waits for the lock does not hold it";
  // The outermost release frees the lock, so BETA's take returns, stage becomes 2 and the thread
  // can end.
  ASSERT_EQ(vk_unlock(alpha), 0);
  other.join();
  EXPECT_EQ(stage.load(), 2);
  // Both takes are released, so a third release finds nothing held.
  EXPECT_EQ(vk_unlock(alpha), -1);
}

TEST_F(KernelTest, HolderThatDiesOrLeavesDoesNotBlockTheOthers) {
  // A thread that ends while it holds the lock stands for a task that died inside a group.
  std::thread dying([&] { ASSERT_EQ(vk_lock(alpha), 0); });
  dying.join();
  // BETA's take must still succeed, so the kernel must not leave the lock with a holder that has
  // ended.
  ASSERT_EQ(vk_lock(beta), 0);
  ASSERT_EQ(vk_unlock(beta), 0);

  ASSERT_EQ(vk_lock(beta), 0);
  ASSERT_EQ(vk_lock(beta), 0);
  ASSERT_EQ(vk_leave(beta), 0);  // leaving drops all its takes
  std::thread next([&] {
    EXPECT_EQ(vk_lock(alpha), 0);
    EXPECT_EQ(vk_unlock(alpha), 0);
  });
  next.join();
}
