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
#include "core/handlers/exec_group.h"
#include "core/handlers/open_handler.h"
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
  // The first re-open that succeeds makes the alias active, as any open does.
  EXPECT_EQ(seen(), (std::vector<std::string>{"sv_open@20", "sv_open@10"}));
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

// One decision for every road: whether a failure makes the alias fatal, and the one code its
// message tag and log line name (the code the reply carries, or the status where the reply's
// status says the link was lost).
TEST(AliasFatalVerdict, EachFailureIsFatalOrNotWithOneCode) {
  const ini_code_list list = ini_parse_codes("-5000 TO -4000, 17, \"08S01\"");
  auto failure = [](int32_t code) {
    backend_failure f;
    f.code = code;
    f.status = HSDBERROR;
    return f;
  };
  struct {
    const char* what;
    backend_failure f;
    bool listed;  // the alias has the list (else no section)
    bool fatal;
    int32_t code;
  } cases[] = {
      {"a listed code", failure(-4500), true, true, -4500},
      {"an unlisted code", failure(-1), true, false, 0},
      {"without a section", failure(-4500), false, false, 0},
      {"listed code and listed state: the code alone", [&] { auto f = failure(17); f.state_text = "08S01(1)"; return f; }(), true, true, 17},
      {"listed state", [&] { auto f = failure(-1); f.state_text = "08S01(0)"; return f; }(), true, true, HSDBERROR},
      {"listed state, link lost", [&] { auto f = failure(-1); f.state_text = "08S01(0)"; f.link_lost = true; return f; }(), true, true, HSDBLINKFAIL},
      {"listed state without a code", [&] { auto f = failure(0); f.state_text = "08S01(0)"; return f; }(), true, false, 0},
      {"link lost, answered 28", [&] { auto f = failure(-1); f.link_lost = true; f.status = HSDBLINKFAIL; return f; }(), false, true, HSDBLINKFAIL},
      {"link lost, answered with its code", [&] { auto f = failure(20047); f.link_lost = true; return f; }(), false, true, 20047},
      {"link lost, code listed", [&] { auto f = failure(-4001); f.link_lost = true; f.status = HSDBLINKFAIL; return f; }(), true, true, -4001},
      {"given up", [&] { auto f = failure(-3123); f.gave_up = true; return f; }(), false, true, -3123},
      {"open: server unreachable", [&] { auto f = failure(20009); f.open_refused = true; return f; }(), false, true, 20009},
      {"open: the alias's own login refused", [&] { auto f = failure(4002); f.open_refused = f.login_refused = true; return f; }(), true, true, 4002},
      {"open: the client's login refused", [&] { auto f = failure(4002); f.open_refused = f.login_refused = f.login_given = true; return f; }(), true, false, 0},
      {"open: the client's login, server unreachable", [&] { auto f = failure(20009); f.open_refused = f.login_given = true; return f; }(), false, true, 20009},
  };
  for (const auto& c : cases) {
    const fatal_verdict v = alias_fatal_verdict(c.f, c.listed ? &list : nullptr);
    EXPECT_EQ(v.fatal, c.fatal) << c.what;
    if (c.fatal) {
      EXPECT_EQ(v.code, c.code) << c.what;
    }
  }
}

// The failure that makes the alias fatal goes on its message tag (in the place of an earlier,
// unrelated text) and into one log line; failures met while it stays fatal (again, or at a
// reconnect that fails) change neither, so that tag and log say the same; once it serves again, the
// next outage is told anew.
TEST_F(AliasControl, AnOutageIsToldOnceByTheFailureThatMadeTheAliasFatal) {
  load({{"PLANT", "db/plant", VK_NO_REF, STATUS_A, MESSAGE_A}});
  HSOPEN* s = open_session("PLANT");
  s->handle = handle_alloc(s);
  DBALIAS* plant = alias_find("PLANT");
  open_log(1);
  write_text(MESSAGE_A, "XBS_ARCV 1017: ORA-01017: invalid username/password; logon denied");
  auto told = [&](size_t from) {
    const std::string log = log_text().substr(from);
    int lines = 0;
    for (size_t at = log.find("DBFATALCAUSE [PLANT"); at != std::string::npos;
         at = log.find("DBFATALCAUSE [PLANT", at + 1))
      ++lines;
    return lines;
  };
  const size_t start = log_text().size();
  alias_set_fatal(plant, -9, "connection lost");
  EXPECT_EQ(read_number(STATUS_A), 110);
  EXPECT_EQ(read_text(MESSAGE_A), "XBS_ARCV -9: connection lost");
  EXPECT_NE(log_text().substr(start).find(msgcat_format("DBFATALCAUSE", std::string("PLANT"), -9L, std::string("connection lost"))),
            std::string::npos);
  alias_set_fatal(plant, -10, "again");
  // The reconnect before the next request fails to open, and so does the request's own re-open
  // of its session: the alias stays fatal, told as before.
  tb_fail_next("sv_open", -11);
  alias_auto_reconnect(plant);
  EXPECT_EQ(plant->state, DBFATALERROR);
  tb_fail_next("sv_open", -11);
  EXPECT_NE(hist_reopen_session(s), 0);
  EXPECT_EQ(read_number(STATUS_A), 110);
  EXPECT_EQ(read_text(MESSAGE_A), "XBS_ARCV -9: connection lost");
  EXPECT_EQ(told(start), 1) << log_text().substr(start);
  // The next re-open serves again; a later failure is a new outage.
  EXPECT_EQ(hist_reopen_session(s), 0);
  EXPECT_EQ(read_number(STATUS_A), 10);
  const size_t served = log_text().size();
  alias_set_fatal(plant, -12, "lost again");
  EXPECT_EQ(read_text(MESSAGE_A), "XBS_ARCV -12: lost again");
  EXPECT_EQ(told(served), 1) << log_text().substr(served);
  handle_table_free();
}

// Failures that answer no request of their own meet the same decision: a write group that fails
// to close (its code listed), and a commit nobody asked for on a link the back-end found lost.
TEST_F(AliasControl, AFailedWriteGroupAndAnUnaskedCommitOnALostLinkMakeTheAliasFatal) {
  load({{"PLANT", "db/plant", VK_NO_REF, STATUS_A, MESSAGE_A}});
  HSOPEN* s = open_session("PLANT");
  DBALIAS* plant = alias_find("PLANT");
  ini_section section;
  section.fatal_codes = ini_parse_codes("-77");
  plant->ini = &section;

  const sv_layout* saved = &sv_layout_current();
  static sv_layout grouped;
  grouped = *saved;
  grouped.write_group_open = [] {};
  grouped.write_group_close = [] {
    sv_set_last_error(-77);
    return -1;
  };
  sv_layout_use(&grouped);
  alias_set_current(plant);
  exec_group_more_waiting(true);
  exec_group_join(1);
  ASSERT_TRUE(exec_group_open());
  exec_group_close();
  exec_group_more_waiting(false);
  sv_layout_use(saved);
  EXPECT_EQ(read_number(STATUS_A), 110);
  EXPECT_EQ(read_text(MESSAGE_A), "XBS_ARCV -77: test back-end error -77");

  plant->state = DBACTIVE;
  plant->fatal_told = false;  // as after serving again
  write_number(STATUS_A, 10);
  tb_fail_next("sv_commit", -78);
  tb_set_link_lost(true);
  EXPECT_NE(session_commit_unasked(s->connection), 0);
  tb_set_link_lost(false);
  EXPECT_EQ(read_number(STATUS_A), 110);
  EXPECT_EQ(read_text(MESSAGE_A), "XBS_ARCV -78: test back-end error -78");
  alias_set_current(nullptr);
  sv_set_last_error(0);
  plant->ini = nullptr;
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
    alias_find("PLANT")->fatal_told = false;  // as after serving again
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
