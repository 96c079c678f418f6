// Typed tag values, type queries, and the wait rules: no change lost between waits, the lowest
// changed entry first, the stop flag ends a wait.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/kernel/kernel_admin.h"
#include "platform/kernel/kernel_state.h"
#include "tests/platform/kernel/kernel_fixture.h"

namespace {

int write_number(int16_t task, vk_ref r, int v) {
  vk_value x;
  x.i16 = int16_t(v);
  x.i32 = v;
  x.f64 = v;
  return vk_write(task, &r, 1, &x);
}

}  // namespace

TEST_F(KernelTest, ValuesAreTypedAndTextsAreCopied) {
  const vk_ref refs[] = {T_ANALOG, T_LONG, T_FLOAT, T_DIGITAL};
  vk_value in[4];
  in[0].i16 = -2;
  in[1].i32 = 100000;
  in[2].f64 = 3.25;
  in[3].i16 = 1;
  ASSERT_EQ(vk_write(alpha, refs, 4, in), 0);
  vk_value out[4];
  ASSERT_EQ(vk_read(beta, refs, 4, out), 0);
  EXPECT_EQ(out[0].type, VK_ANALOG);
  EXPECT_EQ(out[0].i16, -2);
  EXPECT_EQ(out[1].i32, 100000);
  EXPECT_EQ(out[2].f64, 3.25);
  EXPECT_EQ(out[3].i16, 1);

  struct {
    std::string written;
    uint16_t reader_capacity;
    std::string read;
    uint16_t length;
  } cases[] = {
      {"short", 80, "short", 5},
      {"exactly 10", 80, "exactly 10", 10},
      {"longer than the tag holds", 80, "longer tha", 10},  // cut to the tag's capacity
      {"abcdefgh", 4, "abcd", 4},                          // cut to the reader's room, no NUL added
      {"", 80, "", 0},
  };
  for (auto& c : cases) {
    std::string w = c.written;  // the kernel must not keep this pointer
    vk_value v = vk_text_value(w.c_str());
    ASSERT_EQ(vk_write(alpha, &T_TEXT, 1, &v), 0);
    w.assign(w.size(), 'X');
    char buf[81];
    std::memset(buf, '#', sizeof buf);
    vk_value r;
    r.text = buf;
    r.capacity = c.reader_capacity;
    ASSERT_EQ(vk_read(beta, &T_TEXT, 1, &r), 0);
    EXPECT_EQ(r.length, c.length) << c.written;
    EXPECT_EQ(std::string(buf, r.length), c.read);
    if (r.length < c.reader_capacity) EXPECT_EQ(buf[r.length], 0);
    else EXPECT_EQ(buf[r.length], '#') << "wrote beyond the reader's capacity";
  }
}

TEST_F(KernelTest, BadWritesChangeNothing) {
  const vk_ref refs[] = {T_ANALOG, T_UNKNOWN};
  vk_value v[2];
  v[0].i16 = 55;
  EXPECT_EQ(vk_write(alpha, refs, 2, v), -1);
  EXPECT_EQ(vk_last_error(alpha), VK_E_TAG);
  vk_value r;
  ASSERT_EQ(vk_read(alpha, &T_ANALOG, 1, &r), 0);
  EXPECT_EQ(r.i16, 7) << "first value of the configuration, not 55";
  EXPECT_EQ(vk_write(alpha, &T_MBX_A, 1, v), -1);
  EXPECT_EQ(vk_last_error(alpha), VK_E_TYPE);
  EXPECT_EQ(vk_write(alpha, refs, -1, v), -1);
  EXPECT_EQ(vk_last_error(alpha), VK_E_ARG);
}

TEST_F(KernelTest, TagTypes) {
  const vk_ref refs[] = {T_DIGITAL, T_ANALOG, T_FLOAT, T_TEXT, T_LONG, T_MBX_A, T_UNKNOWN};
  int16_t types[7];
  EXPECT_EQ(vk_tag_types(refs, 7, types), -1);
  const int16_t want[] = {0, 1, 2, 3, 4, 5, -1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(types[i], want[i]) << i;
  EXPECT_EQ(vk_tag_types(refs, 6, types), 0);
}

TEST_F(KernelTest, WaitReportsEveryChangeLowestEntryFirst) {
  const vk_ref refs[] = {T_LONG, VK_NO_REF, T_ANALOG, T_MBX_B};
  int index = -1;
  vk_value v;
  EXPECT_EQ(vk_poll(alpha, refs, 4, &index, &v), -1);
  EXPECT_EQ(vk_last_error(alpha), VK_E_NO_CHANGE);

  // Changes made while the task is not waiting: reported one per wait, lowest entry first.
  ASSERT_EQ(write_number(beta, T_ANALOG, 11), 0);
  ASSERT_EQ(write_number(beta, T_LONG, 12), 0);
  mbx_msg m;
  ASSERT_EQ(vk_send(beta, alpha, T_MBX_B, &m), 0);
  struct {
    int index;
    int value;
  } want[] = {{0, 12}, {2, 11}, {3, 1}};
  for (auto& w : want) {
    ASSERT_EQ(vk_wait(alpha, refs, 4, &index, &v), 0);
    EXPECT_EQ(index, w.index);
    EXPECT_EQ(index == 2 ? v.i16 : v.i32, w.value);
  }
  EXPECT_EQ(vk_poll(alpha, refs, 4, &index, &v), -1);

  // A change seen by another task is still new to this one.
  ASSERT_EQ(write_number(alpha, T_ANALOG, 13), 0);
  ASSERT_EQ(vk_poll(beta, &T_ANALOG, 1, &index, &v), 0);
  ASSERT_EQ(vk_poll(alpha, refs, 4, &index, &v), 0);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(v.i16, 13);
}

TEST_F(KernelTest, WaitSleepsUntilAWriteOrTheStopFlag) {
  const vk_ref refs[] = {T_ANALOG};
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(write_number(beta, T_ANALOG, 42), 0);
  });
  int index = -1;
  vk_value v;
  ASSERT_EQ(vk_wait(alpha, refs, 1, &index, &v), 0);
  EXPECT_EQ(v.i16, 42);
  writer.join();

  // The stop flag is set by the control tool through the admin interface; here the segment's field
  // is set directly, followed by the same wake-up.
  std::atomic<int> rc{1};
  std::thread waiter([&] {
    int i;
    vk_value x;
    rc = vk_wait(alpha, refs, 1, &i, &x);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(vk_admin_set_stop("ALPHA", 1), 0);
  waiter.join();
  EXPECT_EQ(rc.load(), -1);
  EXPECT_EQ(vk_last_error(alpha), VK_E_STOPPED);
  EXPECT_EQ(vk_stop_flag(alpha), 1);
}

TEST_F(KernelTest, QuietWritesAreAnnouncedLater) {
  ASSERT_EQ(write_number(beta, T_ANALOG, 1), 0);
  int index;
  vk_value v;
  ASSERT_EQ(vk_poll(alpha, &T_ANALOG, 1, &index, &v), 0);
  vk_value q;
  q.i16 = 2;
  ASSERT_EQ(vk_write_quiet(beta, &T_ANALOG, 1, &q), 0);
  EXPECT_EQ(vk_poll(alpha, &T_ANALOG, 1, &index, &v), -1);
  ASSERT_EQ(vk_announce(beta, &T_ANALOG, 1), 0);
  ASSERT_EQ(vk_poll(alpha, &T_ANALOG, 1, &index, &v), 0);
  EXPECT_EQ(v.i16, 2);
  EXPECT_EQ(vk_set_option(beta, VK_OPT_HOLD_WAKES, 1), 0);
  EXPECT_EQ(vk_set_option(beta, VK_OPT_HOLD_WAKES, 0), 1);
}

// A put made while its sender holds its wakes wakes, at the release, the task that waits on that
// mailbox and no other: a task waiting on something else sleeps on (its wake counter never moves).
TEST_F(KernelTest, HeldWakesWakeOnlyTheWatchersOfWhatChanged) {
  vk_config c = test_config();
  c.tasks.push_back(vk_task_config{"GAMMA", "", "", "", VK_NO_REF, VK_NO_REF});
  make(c);
  const int16_t gamma = vk_register("GAMMA", "third task");
  ASSERT_GT(gamma, 0);
  std::atomic<int> alpha_rc{1}, gamma_rc{1};
  std::thread alpha_waits([&] {
    int i;
    vk_value v;
    alpha_rc = vk_wait(alpha, &T_MBX_B, 1, &i, &v);
  });
  std::thread gamma_waits([&] {
    int i;
    vk_value v;
    gamma_rc = vk_wait(gamma, &T_DIGITAL, 1, &i, &v);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto wake_count = [&](int16_t task) {
    return std::atomic_ref<uint32_t>(vkseg::task_at(*vkseg::attached(), uint32_t(task - 1))->wake).load();
  };
  const uint32_t gamma_before = wake_count(gamma);
  ASSERT_EQ(vk_set_option(beta, VK_OPT_HOLD_WAKES, 1), 0);
  char byte = 'x';
  mbx_msg m;
  m.body = &byte;
  m.length = 1;
  ASSERT_EQ(vk_put(beta, T_MBX_B, &m), 0);
  ASSERT_EQ(vk_set_option(beta, VK_OPT_HOLD_WAKES, 0), 1);
  alpha_waits.join();
  EXPECT_EQ(alpha_rc.load(), 0);
  EXPECT_EQ(wake_count(gamma), gamma_before);
  EXPECT_EQ(gamma_rc.load(), 1);  // still waiting
  ASSERT_EQ(write_number(beta, T_DIGITAL, 1), 0);
  gamma_waits.join();
  EXPECT_EQ(gamma_rc.load(), 0);
}
