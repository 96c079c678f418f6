// Mailbox rules: FIFO order seen alike by count, copy and take; 36 when empty; bodies up to 65535
// bytes; full mailbox, slot table or heap an error, never a block; owners and destinations checked.
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/kernel_admin.h"
#include "tests/platform/kernel/kernel_fixture.h"

namespace {

// Builds a message whose body points into the caller's string, with length and size both equal to
// its byte count. Returns vk_send's result: 0 on success, -1 with vk_last_error set for the
// sender.
int send_text(int16_t from, int16_t to, vk_ref mbx, const std::string& body, uint32_t id) {
  mbx_msg m;
  m.body = const_cast<char*>(body.data());
  m.length = uint16_t(body.size());
  m.size = m.length;
  m.code = 11;
  m.id = id;
  m.reply = T_MBX_B;
  m.sender = 77;  // the kernel stamps the real sender
  return vk_send(from, to, mbx, &m);
}

}  // namespace

// Three sends fill T_MBX_A exactly, since its depth is 3. Beta sends, and alpha is the owner.
TEST_F(KernelTest, CountCopyAndTakeSeeTheSameOrder) {
  for (uint32_t id = 1; id <= 3; ++id) ASSERT_EQ(send_text(beta, alpha, T_MBX_A, "body " + std::to_string(id), id), 0);
  int count = 0;
  ASSERT_EQ(vk_mbx_count(alpha, T_MBX_A, &count), 0);
  EXPECT_EQ(count, 3);
  mbx_msg heads[5];
  int copied = 0;
  ASSERT_EQ(vk_mbx_peek(alpha, T_MBX_A, heads, 5, &copied), 0);
  ASSERT_EQ(copied, 3);
  // With room for only 2 headers, peek copies 2 of the 3 queued messages, oldest first.
  ASSERT_EQ(vk_mbx_peek(alpha, T_MBX_A, heads, 2, &copied), 0);
  EXPECT_EQ(copied, 2);
  ASSERT_EQ(vk_mbx_peek(alpha, T_MBX_A, heads, 5, &copied), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(heads[i].id, uint32_t(i + 1));
    // Peek copies headers only, so body comes back null.
    EXPECT_EQ(heads[i].body, nullptr);
    char buf[64];
    mbx_msg m;
    m.body = buf;
    m.size = sizeof buf;
    ASSERT_EQ(vk_mbx_take(alpha, T_MBX_A, &m), 0);
    EXPECT_EQ(m.id, heads[i].id);
    EXPECT_EQ(m.length, heads[i].length);
    EXPECT_EQ(std::string(buf, m.length), "body " + std::to_string(i + 1));
    // The sender is beta, not the 77 that send_text wrote.
    EXPECT_EQ(m.sender, uint16_t(beta));
    EXPECT_EQ(m.code, 11);
    EXPECT_EQ(m.reply, T_MBX_B);
    EXPECT_EQ(m.body, buf);
  }
  char buf[8];
  mbx_msg m;
  m.body = buf;
  m.size = sizeof buf;
  // Once the queue is empty, take returns -1 with VK_E_EMPTY at once rather than waiting.
  EXPECT_EQ(vk_mbx_take(alpha, T_MBX_A, &m), -1);
  EXPECT_EQ(vk_last_error(alpha), VK_E_EMPTY);
  ASSERT_EQ(vk_mbx_count(alpha, T_MBX_A, &count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(KernelTest, MailboxErrors) {
  struct {
    const char* what;
    int16_t from, to;
    vk_ref mbx;
    int error;
  } cases[] = {
      {"unknown tag", 1, 1, T_UNKNOWN, VK_E_TAG},
      {"not a mailbox", 1, 1, T_ANALOG, VK_E_TYPE},
      {"destination not registered", 1, 9, T_MBX_B, VK_E_DEST},
      {"destination does not own the mailbox", 1, 2, T_MBX_A, VK_E_DEST},
  };
  // Every row is sent from task 1 (alpha). Destination 9 is not registered. Destination 2 is beta,
  // which does not own T_MBX_A.
  for (auto& c : cases) {
    EXPECT_EQ(send_text(c.from, c.to, c.mbx, "x", 1), -1) << c.what;
    EXPECT_EQ(vk_last_error(c.from), c.error) << c.what;
  }

  // A mailbox of depth 3 takes three messages and refuses the fourth at once.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(send_text(beta, alpha, T_MBX_A, "m", uint32_t(i)), 0);
  EXPECT_EQ(send_text(beta, alpha, T_MBX_A, "m", 4), -1);
  EXPECT_EQ(vk_last_error(beta), VK_E_MBX_FULL);

  // Only the owner takes; a too small buffer keeps the message.
  char small[1];
  mbx_msg m;
  m.body = small;
  // A size of 0 cannot hold the 1-byte body "m".
  m.size = 0;
  EXPECT_EQ(vk_mbx_take(beta, T_MBX_A, &m), -1);
  EXPECT_EQ(vk_last_error(beta), VK_E_DEST);
  EXPECT_EQ(vk_mbx_take(alpha, T_MBX_A, &m), -1);
  EXPECT_EQ(vk_last_error(alpha), VK_E_BUFFER);
  int count = 0;
  ASSERT_EQ(vk_mbx_count(alpha, T_MBX_A, &count), 0);
  // Still 3, so neither failed take removed anything.
  EXPECT_EQ(count, 3);

  vk_discard_info info;
  // Discard drops the head and reports it: the first "m", sent with id 0. The fourth discard finds
  // the queue empty.
  ASSERT_EQ(vk_mbx_discard(alpha, alpha, T_MBX_A, &info), 0);
  EXPECT_EQ(info.id, 0u);
  EXPECT_EQ(info.length, 1u);
  ASSERT_EQ(vk_mbx_discard(alpha, alpha, T_MBX_A, &info), 0);
  ASSERT_EQ(vk_mbx_discard(alpha, alpha, T_MBX_A, &info), 0);
  EXPECT_NE(vk_mbx_discard(alpha, alpha, T_MBX_A, &info), 0);
  EXPECT_EQ(vk_last_error(alpha), VK_E_EMPTY);
}

TEST_F(KernelTest, BodiesUpTo65535BytesAndAFullHeapIsAnError) {
  // Each 65535-byte body needs heap room: three take 196605 of the 200000 bytes, and a fourth
  // would need 262140.
  make(test_config(/*heap_bytes=*/200000, /*messages=*/64));
  std::string big(65535, 'a');
  // A cycling a-z pattern makes a shifted or truncated copy show up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  ASSERT_EQ(send_text(alpha, beta, T_MBX_B, big, 1), 0);
  ASSERT_EQ(send_text(alpha, beta, T_MBX_B, big, 2), 0);
  ASSERT_EQ(send_text(alpha, beta, T_MBX_B, big, 3), 0);
  EXPECT_EQ(send_text(alpha, beta, T_MBX_B, big, 4), -1);
  EXPECT_EQ(vk_last_error(alpha), VK_E_HEAP_FULL);
  EXPECT_EQ(send_text(alpha, beta, T_MBX_B, "", 5), 0) << "an empty body needs no heap";

  std::vector<char> buf(65535);
  mbx_msg m;
  m.body = buf.data();
  // 65535 is the largest value a uint16_t size can hold.
  m.size = uint16_t(buf.size());
  ASSERT_EQ(vk_mbx_take(beta, T_MBX_B, &m), 0);
  EXPECT_EQ(m.length, 65535);
  EXPECT_EQ(std::string(buf.data(), m.length), big);
  EXPECT_EQ(send_text(alpha, beta, T_MBX_B, big, 6), 0) << "the freed room is used again";
  // The rest arrive in send order. Id 4 was never queued.
  for (uint32_t want : {2u, 3u, 5u, 6u}) {
    ASSERT_EQ(vk_mbx_take(beta, T_MBX_B, &m), 0);
    EXPECT_EQ(m.id, want);
  }
  vk_stats st;
  ASSERT_EQ(vk_admin_stats(&st), 0);
  // After every take, heap and slots are all free again.
  EXPECT_EQ(st.heap_free, st.heap_size);
  EXPECT_EQ(st.free_slots, st.slot_count);
}

TEST_F(KernelTest, FullSlotTableIsAnError) {
  // Only 2 slots exist, so the third send hits the slot limit before T_MBX_B's depth. That limit
  // is reported as VK_E_MBX_FULL too.
  make(test_config(1 << 20, /*messages=*/2));
  ASSERT_EQ(send_text(alpha, beta, T_MBX_B, "1", 1), 0);
  ASSERT_EQ(send_text(alpha, beta, T_MBX_B, "2", 2), 0);
  EXPECT_EQ(send_text(alpha, beta, T_MBX_B, "3", 3), -1);
  EXPECT_EQ(vk_last_error(alpha), VK_E_MBX_FULL);
}
