// Database aliases in a real XBS_ARCV under the kernel server, with a client task of the test:
// the control tool's writes of a control tag disable and enable the alias with its session, and a
// back-end error listed in FatalErrorCodes marks an alias fatal, which the next request on it
// reconnects, with the reconnect lines in the log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "platform/kernel/kernel_admin.h"
#include "tests/core/historian_fixture.h"

namespace {

using nlohmann::json;

constexpr vk_ref PLANT_CONTROL{1, 30};
constexpr vk_ref PLANT_STATUS{1, 31};
constexpr vk_ref LAB_STATUS{1, 32};
constexpr vk_ref LAB_MESSAGE{3, 32};

class AliasRun : public HistorianServerTest {
 protected:
  std::string kernel_arguments() const override { return "-L 2"; }

  // The fixture's tags and a second alias's status and message tags.
  std::string config_json() const override {
    json config = json::parse(HistorianServerTest::config_json());
    config["tags"].push_back({{"ref", "1:32"}, {"type", "analog"}, {"name", "LAB status"}});
    config["tags"].push_back({{"ref", "3:32"}, {"type", "message"}, {"name", "LAB message"}, {"capacity", 80}});
    return config.dump();
  }

  // PLANT with its control, status and message tags; LAB with a status and a message tag only, so
  // that it reconnects by itself. Each on a database directory of its own.
  json tree() {
    json t = good_tree();
    json& rows = t["archives"]["PLANT/ct/xbshist.ct"]["tables"][0]["records"];
    rows[0]["database"] = dir + "/db/plant";
    rows.push_back({{"name", "LAB"}, {"database", dir + "/db/lab"}, {"status_tag", "1:32"}, {"message_tag", "3:32"}});
    std::filesystem::create_directories(dir + "/db/plant");
    std::filesystem::create_directories(dir + "/db/lab");
    return t;
  }

  void SetUp() override {
    HistorianServerTest::SetUp();
    ASSERT_TRUE(client_register("CLIENT1", CLIENT1_REPLIES, &client));
  }
  void TearDown() override {
    client_leave(client);
    HistorianServerTest::TearDown();
  }

  static int16_t number(vk_ref ref) {
    vk_value v;
    return vk_admin_read(ref, &v) == 0 ? v.i16 : int16_t(-99);
  }
  static std::string text(vk_ref ref) {
    char buffer[81] = {};
    vk_value v;
    v.text = buffer;
    v.capacity = 80;
    if (vk_admin_read(ref, &v) != 0) return "<unreadable>";
    return std::string(buffer, v.length);
  }
  // Up to a generous bound for the tag to reach the value.
  static bool reaches(vk_ref ref, int16_t value) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (number(ref) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // One request and its reply's status (-1: no reply).
  int16_t ask(hs_request request, uint32_t* handle = nullptr) {
    const uint32_t id = ++last_id;
    if (client_put(client, id, request) != 0) return -1;
    hs_reply reply;
    if (!client_reply(client, &reply) || reply.id != id) return -1;
    uint16_t kind = 0;
    if (handle) hs_decode_handle_reply(reply, handle, &kind);
    return reply.status;
  }
  uint32_t open(const char* alias) {
    hs_request r;
    r.code = FNC_HS_OPEN;
    r.text[0] = "u";
    r.text[1] = "Xq7secret";
    r.text[2] = alias;
    r.text[3] = "CLIENT1";
    r.text[4] = "S1";
    uint32_t handle = 0;
    EXPECT_EQ(ask(r, &handle), HS_SUCCY);
    return handle;
  }
  int16_t commit(uint32_t session) {
    hs_request r;
    r.code = FNC_HS_COMM;
    r.handle = session;
    return ask(r);
  }
  void control(const char* value) {
    EXPECT_EQ(run({"vq_kernelctl", "--segment", segment, "write", "1:30", value}), 0);
  }

  // The historian with -1207 (no such table) listed as fatal, a session on LAB, and a describe of
  // a missing table that leaves LAB fatal.
  void open_lab_and_make_it_fatal(child_proc* historian, uint32_t* session) {
    std::ofstream(dir + "/vidud.ini") << "[XBS_ARCV]\nFatalErrorCodes = -1207\n";
    ASSERT_TRUE(build_archives(tree()));
    ASSERT_TRUE(start_running(historian));
    *session = open("LAB");
    EXPECT_EQ(number(LAB_STATUS), 10);
    hs_request describe;
    describe.code = FNC_HS_DESC;
    describe.handle = *session;
    describe.text[0] = "NOSUCH";
    EXPECT_EQ(ask(describe), HSNOTABLE);
    EXPECT_EQ(number(LAB_STATUS), 110);
  }

  test_client client;
  uint32_t last_id = 0;
};

TEST_F(AliasRun, ControlTagDisablesAndEnablesTheAliasWithItsSession) {
  ASSERT_TRUE(build_archives(tree()));
  child_proc historian;
  ASSERT_TRUE(start_running(&historian));
  EXPECT_EQ(number(PLANT_STATUS), 0);
  const uint32_t session = open("PLANT");
  EXPECT_EQ(number(PLANT_STATUS), 10);

  control("1");
  EXPECT_TRUE(reaches(PLANT_STATUS, 0));
  control("0");
  EXPECT_TRUE(reaches(PLANT_STATUS, 10));  // the session's connection opened again
  EXPECT_EQ(commit(session), HS_SUCCN);

  EXPECT_EQ(stop_historian(historian), 0) << historian.pending;
  EXPECT_EQ(number(PLANT_STATUS), 0);
  const std::string log = log_text();
  EXPECT_NE(log.find(msgcat_format("DBINACTIVE", std::string("PLANT"))), std::string::npos) << log;
  EXPECT_NE(log.find(msgcat_format("DBACTIVE", std::string("PLANT"))), std::string::npos) << log;
}

TEST_F(AliasRun, ListedBackendErrorMarksTheAliasFatalAndTheNextRequestReconnects) {
  child_proc historian;
  uint32_t session = 0;
  ASSERT_NO_FATAL_FAILURE(open_lab_and_make_it_fatal(&historian, &session));
  EXPECT_EQ(text(LAB_MESSAGE).rfind("XBS_ARCV -1207: ", 0), 0u) << text(LAB_MESSAGE);

  EXPECT_EQ(commit(session), HS_SUCCN);
  EXPECT_EQ(number(LAB_STATUS), 10);
  EXPECT_EQ(stop_historian(historian), 0) << historian.pending;
  const std::string log = log_text();
  for (const char* line : {"HISTORIAN: BEGIN: Reconnect alias LAB(0)", "HISTORIAN: Before Disable LAB(0)",
                           "HISTORIAN: After disable LAB(1)", "HISTORIAN: Enabled alias LAB(0)",
                           "HISTORIAN: END: Reconnect LAB(0)"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("Xq7secret"), std::string::npos);
}

// A reconnect that finds the database gone (the alias's directory moved away while it was fatal)
// answers the request that caused it once: the next request gets its own reply, not a second one
// of the failed request's, and once the directory is back the session opens again.
TEST_F(AliasRun, FailedReconnectAnswersTheRequestOnce) {
  child_proc historian;
  uint32_t session = 0;
  ASSERT_NO_FATAL_FAILURE(open_lab_and_make_it_fatal(&historian, &session));

  const std::string lab = dir + "/db/lab";
  std::filesystem::rename(lab, lab + ".moved");
  EXPECT_EQ(commit(session), HSDBERROR);
  EXPECT_EQ(commit(session), HSDBERROR);  // no reconnect now, the re-open answers alone
  std::filesystem::rename(lab + ".moved", lab);
  EXPECT_EQ(commit(session), HS_SUCCN);
  EXPECT_EQ(number(LAB_STATUS), 10);
  EXPECT_EQ(stop_historian(historian), 0) << historian.pending;
  EXPECT_NE(log_text().find("HISTORIAN: BEGIN: Reconnect alias LAB(0)"), std::string::npos);
}

}  // namespace
