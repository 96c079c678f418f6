// Enabling and disabling aliases through their control tags, fatal marking with the message
// tag, and the reconnection of a fatal alias, on a private kernel with the test back-end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/aliases/alias_control.h"
#include "core/aliases/alias_reconnect.h"
#include "core/aliases/aliases.h"
#include "core/aliases/backend_failure.h"
#include "core/aliases/ini_settings.h"
#include "core/base/task_state.h"
#include "core/handlers/request_dispatch.h"
#include "core/protocol/client_handles.h"
#include "core/protocol/mailbox_reply.h"
#include "core/sessions/sessions.h"
#include "lib/hs_codec.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "tests/core/alias_fixture.h"
#include "tests/core/test_backend.h"

namespace {

// What alias PLANT's status tag read when the back-end was called, by call.
std::vector<std::string>& seen() {
  static std::vector<std::string> s;
  return s;
}
void watch_status(const std::string& call) {
  vk_value v;
  vk_read(hist_task().task_number, &STATUS_A, 1, &v);
  seen().push_back(call.substr(0, call.find(' ')) + "@" + std::to_string(v.i16));
}

class AliasControl : public AliasTest {
 protected:
  void SetUp() override {
    AliasTest::SetUp();
    seen().clear();
  }
  void TearDown() override {
    tb_watch_calls(nullptr);
    AliasTest::TearDown();
  }
};

TEST_F(AliasControl, ControlTagDisablesAndEnablesTheAliasWithItsSessions) {
  load({{"PLANT", "db/plant", CONTROL_A, STATUS_A, MESSAGE_A}});
  DBALIAS* plant = alias_find("PLANT");
  HSOPEN* s1 = open_session("PLANT", "S1");
  HSOPEN* s2 = open_session("PLANT", "S2");
  EXPECT_EQ(read_number(STATUS_A), 10);
  EXPECT_EQ(tb_open_sessions(), 2);
  tb_watch_calls(watch_status);

  client_write(CONTROL_A, 1);
  EXPECT_EQ(poll_controls(), 0);
  // Each session committed and lost its connection while the alias was disconnecting.
  EXPECT_EQ(seen(), (std::vector<std::string>{"sv_commit@30", "sv_close@30", "sv_commit@30", "sv_close@30"}));
  EXPECT_EQ(read_number(STATUS_A), 0);
  EXPECT_EQ(plant->state, DBINACTIVE);
  EXPECT_EQ(plant->control, ALIAS_DISABLED);
  for (HSOPEN* s : {s1, s2}) {
    EXPECT_EQ(s->state, HS_STATE_DISABLED);
    EXPECT_EQ(s->connection, nullptr);
  }
  EXPECT_EQ(tb_open_sessions(), 0);

  seen().clear();
  client_write(CONTROL_A, 0);
  EXPECT_EQ(poll_controls(), 0);
  EXPECT_EQ(seen(), (std::vector<std::string>{"sv_open@20", "sv_open@20"}));
  EXPECT_EQ(read_number(STATUS_A), 10);
  EXPECT_EQ(plant->control, ALIAS_ENABLED);
  for (HSOPEN* s : {s1, s2}) EXPECT_NE(s->connection, nullptr);
  EXPECT_EQ(tb_open_sessions(), 2);

  // The same value again changes nothing.
  seen().clear();
  client_write(CONTROL_A, 0);
  EXPECT_EQ(poll_controls(), 0);
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(read_number(STATUS_A), 10);
}

TEST_F(AliasControl, SharedControlTagMovesEveryAliasNamingIt) {
  load({{"PLANT", "db/plant", CONTROL_A, STATUS_A, MESSAGE_A}, {"LAB", "db/lab", CONTROL_A, STATUS_B}});
  open_session("PLANT");
  open_log(1);
  client_write(CONTROL_A, 1);
  EXPECT_EQ(poll_controls(), 0);
  EXPECT_EQ(read_number(STATUS_A), 0);
  EXPECT_EQ(read_number(STATUS_B), 0);  // LAB had no session and was inactive already
  EXPECT_EQ(alias_find("LAB")->control, ALIAS_DISABLED);
  const std::string log = log_text();
  EXPECT_NE(log.find(msgcat_format("DBINACTIVE", std::string("PLANT"))), std::string::npos) << log;
  EXPECT_NE(log.find(msgcat_format("DBINACTIVE", std::string("LAB"))), std::string::npos) << log;

  // Enabled again: PLANT active with its session, LAB inactive without one.
  client_write(CONTROL_A, 0);
  EXPECT_EQ(poll_controls(), 0);
  EXPECT_EQ(read_number(STATUS_A), 10);
  EXPECT_EQ(read_number(STATUS_B), 0);
  EXPECT_EQ(alias_find("LAB")->control, ALIAS_ENABLED);
}

TEST_F(AliasControl, FailedReopenLeavesTheAliasMarkedUntilTheNextWrite) {
  load({{"PLANT", "db/plant", CONTROL_A, STATUS_A, MESSAGE_A}});
  DBALIAS* plant = alias_find("PLANT");
  HSOPEN* s = open_session("PLANT");
  client_write(CONTROL_A, 1);
  poll_controls();
  tb_fail_next("sv_open", -77);
  client_write(CONTROL_A, 0);
  poll_controls();
  EXPECT_EQ(plant->control, ALIAS_CONTROL_FAILED);
  EXPECT_EQ(s->connection, nullptr);
  EXPECT_EQ(read_number(STATUS_A), 110);
  EXPECT_EQ(read_text(MESSAGE_A).rfind("XBS_ARCV -77: ", 0), 0u) << read_text(MESSAGE_A);

  // Written again, the control value is taken up: disabled, then enabled with a fresh connection.
  client_write(CONTROL_A, 1);
  poll_controls();
  EXPECT_EQ(plant->control, ALIAS_DISABLED);
  EXPECT_EQ(read_number(STATUS_A), 0);
  client_write(CONTROL_A, 0);
  poll_controls();
  EXPECT_EQ(plant->control, ALIAS_ENABLED);
  EXPECT_NE(s->connection, nullptr);
  EXPECT_EQ(read_number(STATUS_A), 10);
}

TEST_F(AliasControl, FatalMarkingWritesStatusAndMessageByTagType) {
  load({{"PLANT", "db/plant", VK_NO_REF, STATUS_A, MESSAGE_A}, {"LAB", "db/lab", VK_NO_REF, STATUS_B, MESSAGE_LONG}});
  open_session("PLANT");
  open_session("LAB");
  const std::string text(100, 'x');
  EXPECT_EQ(alias_set_fatal(alias_find("PLANT"), -1234, text.c_str()), 0);
  EXPECT_EQ(read_number(STATUS_A), 110);
  EXPECT_EQ(read_text(MESSAGE_A), ("XBS_ARCV -1234: " + text).substr(0, 80));
  EXPECT_EQ(alias_find("PLANT")->state, DBFATALERROR);

  alias_set_fatal(alias_find("LAB"), -1234, "gone");
  EXPECT_EQ(read_number(STATUS_B), 110);
  EXPECT_EQ(read_number(MESSAGE_LONG), -1234);
}

// Every road into the fatal state leaves the failure on the message tag (replacing an earlier,
// unrelated text) and one log line naming the alias and the failure: a failure the core marks
// itself, and one the back-end marks inside a call before its failure is known, told when the
// core takes the failure or, when nothing takes it, after the request.
TEST_F(AliasControl, EveryFatalMarkingSaysWhyOnTheMessageTagAndInTheLog) {
  load({{"PLANT", "db/plant", CONTROL_A, STATUS_A, MESSAGE_A}});
  HSOPEN* s = open_session("PLANT");
  DBALIAS* plant = alias_find("PLANT");
  // Each road with a code of its own: the log counts a line that repeats instead of writing it.
  struct {
    const char* road;
    int32_t code;
    void (*mark)(HSOPEN* session, int32_t code);
  } cases[] = {
      {"marked by the core", -3113,
       [](HSOPEN* session, int32_t code) {
         alias_set_fatal(session->alias, code, sv_errmsg(session->connection, code));
       }},
      {"marked in the call, failure taken", -3114,
       [](HSOPEN* session, int32_t code) {
         alias_mark_current_fatal();
         sv_set_last_error(code);
         take_backend_failure(session->connection, FNC_HS_EXEC);
       }},
      {"marked in the call, nothing taken", -3135,
       [](HSOPEN* session, int32_t code) {
         alias_mark_current_fatal();
         sv_set_last_error(code);
         sv_errmsg(session->connection, code);
         alias_settle_fatal();
       }},
  };
  open_log(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    const std::string lost = "test back-end error " + std::to_string(c.code);
    plant->state = DBACTIVE;
    write_number(STATUS_A, 10);
    write_text(MESSAGE_A, "XBS_ARCV 1017: ORA-01017: invalid username/password; logon denied");
    const size_t before = log_text().size();
    alias_set_current(plant);
    c.mark(s, c.code);
    EXPECT_EQ(read_number(STATUS_A), 110);
    EXPECT_EQ(read_text(MESSAGE_A), "XBS_ARCV " + std::to_string(c.code) + ": " + lost);
    const std::string line = msgcat_format("DBFATALCAUSE", std::string("PLANT"), static_cast<long>(c.code), lost);
    EXPECT_NE(log_text().substr(before).find(line), std::string::npos) << log_text().substr(before);
    EXPECT_FALSE(plant->fatal_untold);
    // A second failure on the fatal alias does not add a line.
    const size_t told = log_text().size();
    alias_set_fatal(plant, c.code - 1, "again");
    alias_set_current(nullptr);
    EXPECT_EQ(log_text().substr(told), "");
  }
  sv_set_last_error(0);
}

TEST_F(AliasControl, BackendErrorWithAListedCodeMarksTheSessionsAliasFatal) {
  load({{"PLANT", "db/plant", VK_NO_REF, STATUS_A, MESSAGE_A}});
  HSOPEN* s = open_session("PLANT");
  ini_section section;
  section.name = "XBS_ARCV";
  section.fatal_codes = ini_parse_codes("-5000 TO -4000, 17");
  alias_find("PLANT")->ini = &section;

  struct {
    int32_t code;
    bool fatal;
  } cases[] = {{-1, false}, {-4500, true}, {17, true}, {18, false}};
  for (const auto& c : cases) {
    alias_find("PLANT")->state = DBACTIVE;
    write_number(STATUS_A, 10);
    write_text(MESSAGE_A, "");
    sv_set_last_error(c.code);
    reply_backend_error(nullptr, s, FNC_HS_EXEC);
    send_reply(0, nullptr);  // an internal call: the head is dropped
    SCOPED_TRACE(c.code);
    EXPECT_EQ(read_number(STATUS_A), c.fatal ? 110 : 10);
    EXPECT_EQ(read_text(MESSAGE_A),
              c.fatal ? "XBS_ARCV " + std::to_string(c.code) + ": Failed to connect to a database." : "");
  }
  sv_set_last_error(0);
  alias_find("PLANT")->ini = nullptr;
}

// The reconnect lines of the log, without their times.
std::vector<std::string> reconnect_lines(const std::string& log) {
  std::vector<std::string> lines;
  for (size_t at = log.find("HISTORIAN: "); at != std::string::npos; at = log.find("HISTORIAN: ", at + 1))
    lines.push_back(log.substr(at, log.find('\n', at) - at));
  return lines;
}

TEST_F(AliasControl, RequestOnAFatalAliasReconnectsItBeforeTheHandler) {
  setenv("VQ_RECONNECT_PASSWORD", "s3cret-pw", 1);
  load({{"PLANT", "db/plant", VK_NO_REF, STATUS_A, MESSAGE_A}});
  DBALIAS* plant = alias_find("PLANT");
  HSOPEN* s = open_session("PLANT");
  s->handle = handle_alloc(s);
  open_log(2);
  alias_set_fatal(plant, -9, "connection lost");
  EXPECT_EQ(read_number(STATUS_A), 110);

  hs_request commit;
  commit.code = FNC_HS_COMM;
  commit.handle = s->handle;
  const std::vector<uint8_t> body = hs_request_encode(commit);
  mbx_msg header;
  header.code = FNC_HS_COMM;
  header.id = 0x10001;
  header.reply = VK_NO_REF;  // no reply: only the reconnection is looked at
  header.sender = static_cast<uint16_t>(client);
  dispatch_request(VK_NO_REF, header, body.data(), body.size());

  const std::string log = log_text();
  const std::vector<std::string> lines = reconnect_lines(log);
  ASSERT_EQ(lines.size(), 6u) << log;
  EXPECT_EQ(lines[0], "HISTORIAN: BEGIN: Reconnect alias PLANT(0)");
  EXPECT_EQ(lines[1].rfind("HISTORIAN: Found session for alias PLANT(0). (CLIENT1,S1,hso=", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "HISTORIAN: Before Disable PLANT(0)");
  EXPECT_EQ(lines[3], "HISTORIAN: After disable PLANT(1)");
  EXPECT_EQ(lines[4], "HISTORIAN: Enabled alias PLANT(0)");
  EXPECT_EQ(lines[5], "HISTORIAN: END: Reconnect PLANT(0)");
  EXPECT_EQ(log.find("s3cret-pw"), std::string::npos);
  // The request found a fresh connection, the alias active again and current.
  EXPECT_NE(s->connection, nullptr);
  EXPECT_EQ(tb_count("sv_open"), 2);
  EXPECT_EQ(tb_open_sessions(), 1);
  EXPECT_EQ(read_number(STATUS_A), 10);
  EXPECT_EQ(alias_current(), plant);
  unsetenv("VQ_RECONNECT_PASSWORD");
  handle_table_free();
}

TEST_F(AliasControl, ReconnectDisablesEquivalentAliasesSharingTheConnection) {
  load({{"PLANT", "db/plant", VK_NO_REF, STATUS_A}, {"OFFICE", "db/plant", VK_NO_REF, STATUS_B}});
  HSOPEN* w1 = open_session("PLANT", "WRITER");
  HSOPEN* w2 = open_session("OFFICE", "WRITER");
  ASSERT_EQ(w1->connection, w2->connection);
  open_log(2);
  alias_set_fatal(alias_find("PLANT"), -9, "lost");
  alias_auto_reconnect(alias_find("PLANT"));

  const std::string log = log_text();
  EXPECT_NE(log.find("HISTORIAN: Disable equivalent alias OFFICE(0). (CLIENT1,WRITER,hso="), std::string::npos) << log;
  EXPECT_NE(log.find("HISTORIAN: Enabled alias OFFICE(0)"), std::string::npos) << log;
  EXPECT_NE(log.find("HISTORIAN: Enabled alias PLANT(0)"), std::string::npos) << log;
  // One new connection, shared again by both WRITER sessions.
  EXPECT_NE(w1->connection, nullptr);
  EXPECT_EQ(w1->connection, w2->connection);
  EXPECT_EQ(tb_count("sv_open"), 2);
  EXPECT_EQ(tb_open_sessions(), 1);
  EXPECT_EQ(read_number(STATUS_A), 10);
  EXPECT_EQ(read_number(STATUS_B), 10);
}

TEST_F(AliasControl, OnlyAFatalAliasWithoutControlTagIsReconnected) {
  struct {
    const char* what;
    bool control_tag;
    int16_t control;
    uint32_t state;
  } cases[] = {
      {"has a control tag", true, ALIAS_ENABLED, DBFATALERROR},
      {"an earlier change failed", false, ALIAS_CONTROL_FAILED, DBFATALERROR},
      {"not fatal", false, ALIAS_ENABLED, DBACTIVE},
  };
  load({{"PLANT", "db/plant", VK_NO_REF, STATUS_A}, {"LAB", "db/lab", CONTROL_B, STATUS_B}});
  open_session("PLANT");
  open_session("LAB");
  open_log(2);
  for (const auto& c : cases) {
    DBALIAS* a = alias_find(c.control_tag ? "LAB" : "PLANT");
    a->control = c.control;
    a->state = c.state;
    alias_auto_reconnect(a);
    EXPECT_EQ(a->state, c.state) << c.what;
  }
  EXPECT_EQ(log_text().find("HISTORIAN:"), std::string::npos);
  EXPECT_EQ(tb_count("sv_open"), 2);
}

TEST_F(AliasControl, FatalAliasWithoutSessionsIsEnabledAgain) {
  load({{"PLANT", "db/plant", VK_NO_REF, STATUS_A}});
  DBALIAS* plant = alias_find("PLANT");
  alias_set_state(plant, DBCONNECTING);
  alias_set_fatal(plant, -9, "open failed");
  alias_auto_reconnect(plant);
  EXPECT_EQ(plant->control, ALIAS_ENABLED);
  EXPECT_EQ(plant->state, DBINACTIVE);
  EXPECT_EQ(read_number(STATUS_A), 0);
}

}  // namespace
