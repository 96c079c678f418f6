// XBS_ARCV as a real process under the real kernel server, with its archives built from JSON
// descriptions by the archive builder (vq_ctbuild's code):
// the kernel configuration (the historian, two client tasks and their mailboxes), the archive tree,
// and readers of the historian's status and message tags and of its log.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/hs_codec.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/kernel/server_fixture.h"

// The tags of the configuration.
inline constexpr vk_ref HIST_STATUS_TAG{1, 20};
inline constexpr vk_ref HIST_MESSAGE_TAG{3, 20};
inline constexpr vk_ref HIST_REQUESTS{5, 1};    // the historian's request mailbox
inline constexpr vk_ref HIST_REQUESTS_2{5, 2};  // a second one, for archives that list two
inline constexpr vk_ref CLIENT1_REPLIES{5, 11};
inline constexpr vk_ref CLIENT2_REPLIES{5, 12};

// A client task of the running historian inside the test process, speaking the mailbox protocol
// message by message.
struct test_client {
  int16_t task = -1;
  vk_ref replies = VK_NO_REF;
};
// Registers the task (one of CLIENT1, CLIENT2); false when the kernel refused.
bool client_register(const char* name, vk_ref replies, test_client* client);
void client_leave(test_client& client);
// Puts one message into the historian's mailbox; the reply mailbox is the client's unless given.
int client_put(const test_client& client, uint16_t code, uint32_t id, const std::vector<uint8_t>& body,
               vk_ref reply_to, vk_ref mailbox = HIST_REQUESTS);
inline int client_put(const test_client& client, uint32_t id, const hs_request& request) {
  return client_put(client, static_cast<uint16_t>(request.code), id, hs_request_encode(request), client.replies);
}
// The next message in the client's reply mailbox as it came (header and body); false when none came
// within the bound.
bool client_take(const test_client& client, mbx_msg* header, std::vector<uint8_t>* body);
// The next reply, decoded.
bool client_reply(const test_client& client, hs_reply* reply);

class HistorianServerTest : public KernelServerTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string config_json() const override;
  // The historian's argument text in the kernel's configuration.
  virtual std::string kernel_arguments() const { return "-L 1"; }

  // The archive tree of a good run: the task archive (alias table, then the mailbox table with
  // HIST_REQUESTS), the domain's global.ct with the minute tag and an empty schema archive.
  static nlohmann::json good_tree();
  // The good tree with the alias's database directory by its full path under dir (the historian
  // runs in another folder), the directory made.
  nlohmann::json tree_with_database() const;
  // The task archive's path under dir.
  std::string task_archive_path() const { return dir + "/PLANT/ct/xbshist.ct"; }
  // Builds the tree under dir with the archive builder's description code; false (with the
  // builder's complaint) on failure.
  ::testing::AssertionResult build_archives(const nlohmann::json& tree);

  child_proc start_historian(const std::vector<std::string>& args = {});
  // Up to a generous bound for the status tag to reach the value.
  bool status_reaches(int16_t value);
  // Starts the historian on the built archives and waits until it runs.
  ::testing::AssertionResult start_running(child_proc* historian);
  // Stops it through its stop flag; its exit code.
  int stop_historian(child_proc& historian);

  static int16_t status_value();
  static std::string message();
  static bool registered();
  // Every log file of the run, concatenated.
  std::string log_text() const;
};
