// OPEN, CLOS and the alias refusals served by a real XBS_ARCV under the kernel server: to a client
// task of this process and to the client tool run as a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "lib/hs_codec.h"
#include "lib/hs_names.h"
#include "lib/msgcat.h"
#include "tests/core/historian_fixture.h"
#include "tests/support/run_command.h"

namespace {

constexpr vk_ref PLANT_CONTROL{1, 30};
constexpr vk_ref PLANT_STATUS{1, 31};

class SessionServer : public HistorianServerTest {
 protected:
  void SetUp() override {
    // The fixture loads the shipped texts: into a catalogue of this test's own.
    saved_catalogue_ = msgcat_current();
    msgcat_set_current(nullptr);
    HistorianServerTest::SetUp();
    ASSERT_TRUE(build_archives(tree_with_database()));
    ASSERT_TRUE(start_running(&historian));
    ASSERT_TRUE(client_register("CLIENT1", CLIENT1_REPLIES, &client));
  }
  void TearDown() override {
    client_leave(client);
    if (historian.pid > 0) {
      EXPECT_EQ(stop_historian(historian), 0);
    }
    HistorianServerTest::TearDown();
    msgcat_free(msgcat_current());
    msgcat_set_current(saved_catalogue_);
  }

  hs_reply call(const hs_request& request) {
    hs_reply reply;
    EXPECT_EQ(client_put(client, ++id_, request), 0);
    EXPECT_TRUE(client_reply(client, &reply)) << "no reply to code " << request.code;
    return reply;
  }
  hs_reply open(const char* alias) {
    const hs_request r{.code = FNC_HS_OPEN, .text = {"op", "pw", alias, "CLIENT1", "S1"}, .rest = {}};
    return call(r);
  }
  int16_t number(vk_ref ref) {
    vk_value v;
    EXPECT_EQ(vk_read(client.task, &ref, 1, &v), 0);
    return v.i16;
  }
  bool number_reaches(vk_ref ref, int16_t value) {
    for (int i = 0; i < 4000; ++i) {
      if (number(ref) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  msgcat* saved_catalogue_ = nullptr;
  child_proc historian;
  test_client client;
  uint32_t id_ = 0;
};

TEST_F(SessionServer, OpenAndCloseASessionOfTheRunningHistorian) {
  hs_reply r = open("plant");
  ASSERT_EQ(r.status, HS_SUCCY) << r.head.text;
  uint32_t handle = 0;
  uint16_t kind = 0;
  ASSERT_TRUE(hs_decode_handle_reply(r, &handle, &kind));
  EXPECT_NE(handle, 0u);
  EXPECT_NE(kind, 0);
  EXPECT_EQ(number(PLANT_STATUS), 10);

  hs_request close;
  close.code = FNC_HS_CLOS;
  close.handle = handle;
  r = call(close);
  EXPECT_EQ(r.status, HS_SUCCN) << r.head.text;
  EXPECT_EQ(r.body.size(), r.data);
  EXPECT_EQ(number(PLANT_STATUS), 0);
  r = call(close);
  EXPECT_EQ(r.status, HSINVOPEN) << "the handle went with the session";
}

TEST_F(SessionServer, UnknownAndDisabledAliasesAreRefusedWithTheirTexts) {
  hs_reply r = open("NOPE");
  EXPECT_EQ(r.status, HSNOMATCH);
  EXPECT_NE(r.head.text.find("No database alias NOPE (client CLIENT1)"), std::string::npos) << r.head.text;

  vk_value one;
  one.i16 = 1;
  ASSERT_EQ(vk_write(client.task, &PLANT_CONTROL, 1, &one), 0);
  // Disabling a session-less alias leaves it inactive; wait until the historian has applied it.
  for (int i = 0; i < 400; ++i) {
    r = open("PLANT");
    if (r.status == HSDISABLED) break;
    ASSERT_EQ(r.status, HS_SUCCY) << r.head.text;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(r.status, HSDISABLED);
  EXPECT_NE(r.head.text.find("Database alias PLANT is disabled"), std::string::npos) << r.head.text;
  // The refusal's text is logged; being status 14, without an ERROR line.
  const std::string log = log_text();
  EXPECT_NE(log.find(" : Database alias PLANT is disabled"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR: OPEN(14"), std::string::npos) << log;
}

TEST_F(SessionServer, ClientToolOpensDescribesAndCloses) {
  const std::string tool = std::string(VQ_BIN_DIR) + "/vq_client";
  int status = -1;
  const std::string out = run_command(tool + " --segment " + segment +
                                          " --task CLIENT2 --reply 5:12 --historian 5:1 --alias PLANT -c \"desc SYSTEM_TABLE\" -c close 2>&1",
                                      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("OPEN: session handle"), std::string::npos) << out;
  EXPECT_NE(out.find("CLOS: status 0"), std::string::npos) << out;
  // The catalogue the engine made on the first open, described.
  EXPECT_NE(out.find("DESC: status 1"), std::string::npos) << out;
  EXPECT_NE(out.find("TNAME       type 3 width 33 class 50 length 32"), std::string::npos) << out;
}

// With -S, the requests that open, close and prepare show their status message with the client's name.
class SessionServerStatusMessages : public SessionServer {
 protected:
  std::string kernel_arguments() const override { return "-L 1 -S"; }
};

TEST_F(SessionServerStatusMessages, OpenAndPrepareShowTheirStatusMessages) {
  // The first OPEN's message gives way to the report of the missing settings file.
  ASSERT_EQ(open("PLANT").status, HS_SUCCY);
  hs_reply r = open("PLANT");
  ASSERT_EQ(r.status, HS_SUCCY) << r.head.text;
  EXPECT_EQ(message(), "OPEN from CLIENT1");
  uint32_t handle = 0;
  uint16_t kind = 0;
  ASSERT_TRUE(hs_decode_handle_reply(r, &handle, &kind));
  hs_request prep;
  prep.code = FNC_HS_PREP;
  prep.handle = handle;
  prep.text[0] = "select TNAME from SYSTEM_TABLE";
  prep.rest = {1, 0, 0, 0, 0, 0};  // a result descriptor of one row with the described columns; no parameters
  r = call(prep);
  EXPECT_LE(r.status, HS_SUCCY) << r.head.text;
  EXPECT_EQ(message(), "PREP from CLIENT1");
}

}  // namespace
