// The kernel and helpers of the mailbox protocol tests.
#include "tests/core/mailbox_fixture.h"

#include <string>

#include "core/base/task_state.h"
#include "core/base/trigger_table.h"
#include "core/program/mailbox_intake.h"
#include "core/protocol/client_handles.h"
#include "core/protocol/mailbox_pieces.h"
#include "core/protocol/mailbox_reply.h"

// Each task owns one mailbox tag of depth 1000. The heap and message limits are set after
// configure_kernel, so they override whatever a subclass's hook puts in them.
void MailboxTest::SetUp() {
  vk_config c;
  auto mailbox = [&](vk_ref ref, const char* owner) {
    vk_tag_config t;
    t.ref = ref;
    t.type = VK_MAILBOX;
    t.owner = owner;
    t.depth = 1000;
    c.tags.push_back(t);
  };
  mailbox(HIST_MBX, "XBS_ARCV");
  mailbox(CLIENT1_MBX, "CLIENT1");
  mailbox(CLIENT2_MBX, "CLIENT2");
  c.tasks = {{"XBS_ARCV", "", "", "", VK_NO_REF, VK_NO_REF},
             {"CLIENT1", "", "", "", VK_NO_REF, VK_NO_REF},
             {"CLIENT2", "", "", "", VK_NO_REF, VK_NO_REF}};
  configure_kernel(c);
  // 8u << 20 is 8 MiB of kernel heap.
  c.heap_bytes = 8u << 20;
  c.max_messages = 2048;
  std::string error;
  ASSERT_EQ(vk_create_private(c, &error), 0) << error;
  hist = vk_register("XBS_ARCV", "historian");
  client1 = vk_register("CLIENT1", "client");
  client2 = vk_register("CLIENT2", "client");
  ASSERT_GE(hist, 0);
  ASSERT_GE(client1, 0);
  ASSERT_GE(client2, 0);
  // The shared task state takes the historian's task number; TearDown sets it back to -1.
  hist_task().task_number = hist;
  // With the trigger table emptied first, the historian's mailbox gets entry 0, which the
  // assertion checks and serve hands to on_mailbox.
  trigger_table_free();
  mailbox_entry = mailbox_add_request(HIST_MBX);
  ASSERT_EQ(mailbox_entry, 0);
  // Leftover pieces, the current request and handles of an earlier test are dropped before each
  // test.
  mailbox_pieces_clear();
  clear_current_request();
  handle_table_free();
}

void MailboxTest::TearDown() {
  mailbox_pieces_set_clock(nullptr);
  mailbox_pieces_clear();
  handle_table_free();
  trigger_table_free();
  hist_task().task_number = -1;
  vk_detach();
}

void MailboxTest::put(int16_t client, vk_ref reply, uint16_t code, uint32_t id, const std::vector<uint8_t>& body) {
  mbx_msg h;
  h.body = const_cast<uint8_t*>(body.data());
  h.size = h.length = static_cast<uint16_t>(body.size());
  h.reply = reply;
  h.code = code;
  h.id = id;
  ASSERT_EQ(vk_put(client, HIST_MBX, &h), 0) << vk_last_error(client);
}

void MailboxTest::serve() { EXPECT_EQ(on_mailbox(nullptr, mailbox_entry), 0); }

// The buffer's capacity goes in as size and the take fills length; a failed take returns false,
// while a body that fails to decode only fails the expectation and still returns true.
bool MailboxTest::take_reply(int16_t client, vk_ref mailbox, hs_reply* reply, mbx_msg* out) {
  std::vector<uint8_t> buffer(VK_MAX_BODY);
  mbx_msg h;
  h.body = buffer.data();
  h.size = static_cast<uint16_t>(buffer.size());
  if (vk_mbx_take(client, mailbox, &h) != 0) return false;
  if (out) *out = h;
  EXPECT_TRUE(hs_reply_decode(h, buffer.data(), h.length, reply));
  return true;
}

// Counted as the historian task; n stays -1 when vk_mbx_count does not set it.
int MailboxTest::waiting(vk_ref mailbox) {
  int n = -1;
  vk_mbx_count(hist, mailbox, &n);
  return n;
}
