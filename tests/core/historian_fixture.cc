// The historian process fixture.
#include "tests/core/historian_fixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/msgcat.h"
#include "platform/kernel/kernel_admin.h"
#include "tools/ct_describe.h"

using nlohmann::json;

// Stores the kernel's task id, negative when the kernel refused, and the reply mailbox that
// client_take and client_reply later read from.
bool client_register(const char* name, vk_ref replies, test_client* client) {
  client->task = vk_register(name, "historian test client");
  client->replies = replies;
  return client->task >= 0;
}

// Leaves only when registered, then resets the id to -1, so a second call does nothing.
void client_leave(test_client& client) {
  if (client.task >= 0) vk_leave(client.task);
  client.task = -1;
}

int client_put(const test_client& client, uint16_t code, uint32_t id, const std::vector<uint8_t>& body,
               vk_ref reply_to, vk_ref mailbox) {
  mbx_msg h;
  // The header points into the caller's vector, so the body must stay alive until vk_put returns.
  h.body = const_cast<uint8_t*>(body.data());
  // Size and length are both the byte count cast to 16 bits, so bodies are expected to fit that
  // range.
  h.size = h.length = static_cast<uint16_t>(body.size());
  h.reply = reply_to;
  h.code = code;
  h.id = id;
  // Returns 0 on success, otherwise the kernel's last error for this task.
  return vk_put(client.task, mailbox, &h) == 0 ? 0 : vk_last_error(client.task);
}

// Polls the reply mailbox every 2 ms for up to 20 seconds into a buffer of VK_MAX_BODY bytes, then
// trims the body to the received length; on failure the body is left empty.
bool client_take(const test_client& client, mbx_msg* header, std::vector<uint8_t>* body) {
  body->assign(VK_MAX_BODY, 0);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    *header = mbx_msg{};
    header->body = body->data();
    header->size = static_cast<uint16_t>(body->size());
    if (vk_mbx_take(client.task, client.replies, header) == 0) {
      body->resize(header->length);
      return true;
    }
    // Only an empty mailbox is worth waiting on; any other error ends the wait at once.
    if (vk_last_error(client.task) != VK_E_EMPTY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  body->clear();
  return false;
}

bool client_reply(const test_client& client, hs_reply* reply) {
  mbx_msg header;
  std::vector<uint8_t> body;
  // Short-circuit: decoding runs only when a message was actually taken.
  return client_take(client, &header, &body) && hs_reply_decode(header, body.data(), body.size(), reply);
}

// The environment is set before the base SetUp, and VQAPP after it, since it uses dir; the
// catalogue is loaded after attaching so msgcat_lookup returns texts.
void HistorianServerTest::SetUp() {
  // Catalogue texts from the source tree, the log under the test's folder.
  setenv("VQROOT", VQ_SOURCE_DIR, 1);
  unsetenv("VQPATH");  // it would win over VQROOT
  setenv("VQNAME", "hist", 1);
  setenv("VQDOMAIN", "PLANT", 1);
  setenv("VQUSER", "test", 1);
  KernelServerTest::SetUp();
  setenv("VQAPP", dir.c_str(), 1);
  ASSERT_EQ(vk_attach(segment.c_str()), 0);
  msgcat_load("vqrthist");
}

void HistorianServerTest::TearDown() {
  // Other tests of the program expect the keys to stand for their texts.
  msgcat_free(msgcat_current());
  vk_detach();
  KernelServerTest::TearDown();
}

// Tags 1:20 and 3:20 match HIST_STATUS_TAG and HIST_MESSAGE_TAG; mailboxes 5:1 and 5:2 belong to
// XBS_ARCV, 5:11 and 5:12 to the two clients.
std::string HistorianServerTest::config_json() const {
  json config = {
      {"environment", {{"VQDOMAIN", "PLANT"}, {"VQAPP", dir}}},
      {"tags",
       {{{"ref", "1:11"}, {"type", "analog"}, {"name", "minute"}},
        {{"ref", "1:20"}, {"type", "analog"}, {"name", "status"}},
        {{"ref", "3:20"}, {"type", "message"}, {"name", "message"}, {"capacity", 80}},
        {{"ref", "1:30"}, {"type", "analog"}, {"name", "PLANT control"}},
        {{"ref", "1:31"}, {"type", "analog"}, {"name", "PLANT status"}},
        {{"ref", "3:31"}, {"type", "message"}, {"name", "PLANT message"}, {"capacity", 80}},
        {{"ref", "5:1"}, {"type", "mailbox"}, {"name", "requests"}, {"owner", "XBS_ARCV"}},
        {{"ref", "5:2"}, {"type", "mailbox"}, {"name", "more requests"}, {"owner", "XBS_ARCV"}},
        {{"ref", "5:11"}, {"type", "mailbox"}, {"name", "client1 replies"}, {"owner", "CLIENT1"}},
        {{"ref", "5:12"}, {"type", "mailbox"}, {"name", "client2 replies"}, {"owner", "CLIENT2"}}}},
      {"tasks",
       {{{"name", "XBS_ARCV"},
         {"ct_directory", dir},
         {"arguments", kernel_arguments()},
         {"status_tag", "1:20"},
         {"message_tag", "3:20"}},
        {{"name", "CLIENT1"}},
        {{"name", "CLIENT2"}}}}};
  return config.dump();
}

// The alias record's control, status and message tags are 1:30, 1:31 and 3:31 of the
// configuration, and its mailbox table lists only 5:1.
json HistorianServerTest::good_tree() {
  return {{"archives",
           {{"PLANT/ct/xbshist.ct",
             {{"tables",
               {{{"layout", "alias"},
                 {"name", "ALIAS"},
                 {"header", {{"instance", 0}}},
                 {"records",
                  {{{"name", "PLANT"},
                    {"database", "db/plant"},
                    {"control_tag", "1:30"},
                    {"status_tag", "1:31"},
                    {"message_tag", "3:31"}}}}},
                {{"layout", "mailbox"}, {"name", "MAILBOX"}, {"header", {{"instance", 0}}}, {"records", {"5:1"}}}}}}},
            {"plant/ct/global.ct",
             {{"tables", {{{"layout", "global"}, {"name", "GLOBAL"}, {"records", {{{"key", 11}, {"tag", "1:11"}}}}}}}}},
            {"ct/dbschema.ct", {{"tables", json::array()}}}}}};
}

json HistorianServerTest::tree_with_database() const {
  json tree = good_tree();
  // For example, a dir of /tmp/t turns "db/plant" into "/tmp/t/db/plant".
  tree["archives"]["PLANT/ct/xbshist.ct"]["tables"][0]["records"][0]["database"] = dir + "/db/plant";
  std::filesystem::create_directories(dir + "/db/plant");
  return tree;
}

::testing::AssertionResult HistorianServerTest::build_archives(const json& tree) {
  std::string error;
  // Round trip through text because the builder takes ordered_json; nlohmann::json keeps object
  // keys sorted, so the description arrives in that key order while arrays keep theirs.
  nlohmann::ordered_json description = nlohmann::ordered_json::parse(tree.dump());
  if (!ct_describe_build_tree(description, {}, 0, dir, &error)) return ::testing::AssertionFailure() << error;
  return ::testing::AssertionSuccess();
}

child_proc HistorianServerTest::start_historian(const std::vector<std::string>& args) {
  // The task name comes first, as argv[0], followed by the caller's arguments.
  std::vector<std::string> argv = {"XBS_ARCV"};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn(argv);
}

// Polls every 5 ms for up to 20 seconds.
bool HistorianServerTest::status_reaches(int16_t value) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (status_value() == value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

::testing::AssertionResult HistorianServerTest::start_running(child_proc* historian) {
  *historian = start_historian();
  // A pid of zero or less means the spawn failed.
  if (historian->pid <= 0) return ::testing::AssertionFailure() << "not started";
  // The status and the message are two tag writes: the message may follow the status a moment later.
  bool running = status_reaches(1);
  // Once the status is 1, this allows up to 400 × 5 ms = 2 s more for the message to catch up.
  for (int i = 0; running && i < 400 && message() != msgcat_lookup("S_RUNNING"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!running || message() != msgcat_lookup("S_RUNNING"))
    return ::testing::AssertionFailure() << "status " << status_value() << ", message " << message();
  return ::testing::AssertionSuccess();
}

int HistorianServerTest::stop_historian(child_proc& historian) {
  // Stops the task through vq_kernelctl and returns the process's exit code from wait_exit.
  run({"vq_kernelctl", "--segment", segment, "stop", "XBS_ARCV"});
  return wait_exit(historian);
}

int16_t HistorianServerTest::status_value() {
  vk_value v;
  // -99 marks an unreadable tag, so it never equals a status being waited for.
  return vk_admin_read(HIST_STATUS_TAG, &v) == 0 ? v.i16 : int16_t(-99);
}

std::string HistorianServerTest::message() {
  // 81 bytes against a capacity of 80 keep a zero after the text; the string is built from the
  // reported length.
  char text[81] = {};
  vk_value v;
  v.text = text;
  v.capacity = 80;
  if (vk_admin_read(HIST_MESSAGE_TAG, &v) != 0) return "<unreadable>";
  return std::string(text, v.length);
}

// False both when XBS_ARCV is unregistered and when no task of that name exists.
bool HistorianServerTest::registered() {
  std::vector<vk_task_info> tasks;
  vk_admin_tasks(&tasks);
  for (const vk_task_info& t : tasks) {
    if (t.name == "XBS_ARCV") return t.registered;
  }
  return false;
}

std::string HistorianServerTest::log_text() const {
  std::string text;
  std::filesystem::path log_dir = std::filesystem::path(dir) / "hist/PLANT/test/log";
  // A missing log folder gives an empty string.
  if (!std::filesystem::is_directory(log_dir)) return text;
  // The directory iterator's order is unspecified, so the files may be concatenated in any order.
  for (const auto& entry : std::filesystem::directory_iterator(log_dir)) {
    std::ifstream in(entry.path());
    std::stringstream all;
    all << in.rdbuf();
    text += all.str();
  }
  return text;
}
