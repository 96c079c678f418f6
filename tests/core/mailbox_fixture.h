// A private kernel with a historian task, two client tasks and their mailboxes, the historian's
// request mailbox in the trigger table, and helpers to send requests and read replies.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lib/hs_codec.h"
#include "platform/kernel/kernel.h"

inline constexpr vk_ref HIST_MBX{5, 1};
inline constexpr vk_ref CLIENT1_MBX{5, 2};
inline constexpr vk_ref CLIENT2_MBX{5, 3};

class MailboxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Adds what a test needs beyond the tasks and mailboxes (alias tags) before the kernel is made.
  virtual void configure_kernel(vk_config&) {}

  // Puts one request of the client into the historian's mailbox.
  void put(int16_t client, vk_ref reply, uint16_t code, uint32_t id, const std::vector<uint8_t>& body);
  void put_request(int16_t client, vk_ref reply, uint32_t id, const hs_request& request) {
    put(client, reply, static_cast<uint16_t>(request.code), id, hs_request_encode(request));
  }
  // Runs the historian's mailbox callback as the event loop would.
  void serve();
  // The next reply waiting in the mailbox; false when none waits.
  bool take_reply(int16_t client, vk_ref mailbox, hs_reply* reply, mbx_msg* header = nullptr);
  int waiting(vk_ref mailbox);

  int16_t hist = -1;
  int16_t client1 = -1;
  int16_t client2 = -1;
  int mailbox_entry = -1;
};
