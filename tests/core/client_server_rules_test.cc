// The core's start-up, alias, dispatch and error-reply functions as a program on data-source
// connection strings has them (its layout says so): instance-suffixed names, 308-byte alias rows
// with a connection string and no login, sessions closed before an enabled alias re-opens them,
// MAXR refused, back-end options refused with F_BADOPT, and FatalErrorCodes matched by
// "SQLSTATE(native)" text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/aliases/alias_control.h"
#include "core/aliases/aliases.h"
#include "core/aliases/backend_failure.h"
#include "core/aliases/ini_settings.h"
#include "core/backend/backend.h"
#include "core/base/task_state.h"
#include "core/base/task_status.h"
#include "core/handlers/request_dispatch.h"
#include "core/protocol/client_handles.h"
#include "core/protocol/mailbox_reply.h"
#include "core/sessions/sessions.h"
#include "lib/hs_codec.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"
#include "lib/options.h"
#include "tests/core/alias_fixture.h"
#include "tests/core/test_backend.h"

namespace {

TEST(TaskNames, InstanceSuffixNamesTheTaskAndTheLogPrefix) {
  const hist_program program{.task_name = "DSN_ARCV", .description = "", .log_prefix = "DN"};
  struct {
    int32_t instance;
    const char* task;
    const char* prefix;
  } cases[] = {
      {0, "DSN_ARCV", "DN"},   {1, "DSN_ARCV1", "D1"},  {3, "DSN_ARCV3", "D3"},
      {9, "DSN_ARCV9", "D9"},  {10, "DSN_ARCV_", "D_"}, {12, "DSN_ARCV_", "D_"},
      {-1, "DSN_ARCV_", "D_"},
  };
  for (const auto& c : cases) {
    char task[VK_NAME_SIZE];
    char prefix[3];
    task_names_for(program, c.instance, task, prefix);
    EXPECT_STREQ(task, c.task) << c.instance;
    EXPECT_STREQ(prefix, c.prefix) << c.instance;
  }
}

TEST(FatalTextList, StringsAndStringRangesMatchSqlstateTexts) {
  struct {
    const char* list;
    const char* text;
    bool listed;
  } cases[] = {
      {"\"08S01\"", "08S01(0)", true},  // an SQLSTATE alone: every native code
      {"\"08S01\"", "08s01(10054)", true},
      {"\"08S01\"", "08S02(0)", false},
      {"\"S1000(2601)\"", "S1000(2601)", true},  // with a native code: only that one
      {"\"S1000(2601)\"", "s1000(2601)", true},
      {"\"S1000(2601)\"", "S1000(2627)", false},
      {"\"S1000(2601)\"", "S1000", false},
      {"\"42S01\" TO \"42S22\"", "42S01(0)", true},
      {"\"42S01\" TO \"42S22\"", "42S15(7)", true},
      {"\"42S01\" TO \"42S22\"", "42S22(208)", true},  // every text beginning with the upper one
      {"\"42S01\" TO \"42S22\"", "42S23(0)", false},
      {"\"42S01\" TO \"42S22\"", "42S00(0)", false},
      {"\"57P01\", \"08006\"", "08006(1)", true},
      {"1, 2 TO 9", "08S01(1)", false},  // numbers are not texts
      {"", "08S01(0)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_value_list(ini_parse_codes(c.list), c.text), c.listed) << c.list << " / " << c.text;
}

// The test back-end in the layout of a program on connection strings.
sv_layout string_layout() {
  sv_layout l = sv_backend_layout;
  l.alias_text_bytes = 260;
  l.connects_by_string = true;
  l.reenable_closes_sessions = true;
  l.set_maxrec = nullptr;
  return l;
}

class ClientServerRules : public AliasTest {
 protected:
  void SetUp() override {
    AliasTest::SetUp();
    sv_layout_use(&layout_);
  }
  void TearDown() override {
    AliasTest::TearDown();
    sv_layout_use(nullptr);
  }
  const sv_layout layout_ = string_layout();
};

const std::string kLongString = "DRIVER=/usr/lib/odbc/x.so;DATABASE=" + std::string(220, 'd');  // 255 characters

TEST_F(ClientServerRules, AliasRowsOf308BytesCarryTheConnectionStringAndNoLogin) {
  ASSERT_EQ(alias_row_bytes(), 308u);
  const std::string text = kLongString + "1234";  // 259 characters: the field's whole room
  load({{"PLANT", text}, {"OFFICE", "DSN=office"}}, 308);
  const connect_params* p = connect_params_from_open("someone", "secret", "plant", "CLIENT1");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->user, "");
  EXPECT_EQ(p->password, "");
  EXPECT_EQ(p->database, "PLANT");
  EXPECT_EQ(p->client_name, "CLIENT1");
  EXPECT_EQ(p->target, text);

  HSOPEN session{};
  session.alias = alias_find("OFFICE");
  std::snprintf(session.client_name, sizeof session.client_name, "CLIENT2");
  p = connect_params_default(&session);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->user, "");  // no built-in login on a re-open either
  EXPECT_EQ(p->password, "");
  EXPECT_EQ(p->database, "OFFICE");
  EXPECT_EQ(p->target, "DSN=office");
  EXPECT_EQ(p->client_name, "CLIENT2");
}

// A connection string may hold a password: the row keeps none of it, each login reads it again
// (from its tag when that holds a text, else from the archive), and aliases on one string are
// still known as one database.
TEST_F(ClientServerRules, ConnectionStringIsReadAgainAtEachLoginAndNotKeptInTheRow) {
  const std::string plant = "DSN=plant;UID=hist;PWD=s3cret";
  load({{"PLANT", plant, VK_NO_REF, VK_NO_REF, VK_NO_REF, DATABASE_TEXT}, {"OFFICE", plant}, {"OTHER", "DSN=other"}},
       308);
  for (const char* name : {"PLANT", "OFFICE", "OTHER"}) {
    const alias_row* row = alias_row_find(name);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->database, "") << name;
    EXPECT_STREQ(row->archive_database, "") << name;
  }
  EXPECT_EQ(alias_same_database("PLANT", "OFFICE"), 0);
  EXPECT_EQ(alias_same_database("PLANT", "OTHER"), -1);

  struct {
    const char* tag_text;  // the connection-string tag's text before the login
    std::string target;
  } cases[] = {{"", plant}, {"DSN=moved;PWD=other", "DSN=moved;PWD=other"}, {"", plant}};
  for (const auto& c : cases) {
    write_text(DATABASE_TEXT, c.tag_text);
    const connect_params* p = connect_params_from_open("u", "pw", "PLANT", "CLIENT1");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->target, c.target) << c.tag_text;
    connect_params_forget();
    EXPECT_EQ(p->target, "");  // the process-wide block keeps it no longer than the login
  }
  // The text in use is what tells databases apart.
  write_text(DATABASE_TEXT, "DSN=other");
  connect_params_from_open("u", "pw", "PLANT", "CLIENT1");
  EXPECT_EQ(alias_same_database("PLANT", "OTHER"), 0);
  EXPECT_EQ(alias_same_database("PLANT", "OFFICE"), -1);
}

TEST_F(ClientServerRules, AliasTableOfAnotherRowSizeIsRefused) {
  EXPECT_EXIT(load_alias_archive(scratch, {{"PLANT", "DSN=plant"}}, 304), ::testing::ExitedWithCode(1), "");
}

TEST_F(ClientServerRules, BackendOptionRefusalStopsWithBadOption) {
  tb_refuse_option('O', "-O requires a value");
  char text[] = "-L 1 -O";
  args_split(text);
  // The stop's text goes to the task's status and message tags.
  EXPECT_EXIT(load_alias_archive(scratch, {{"PLANT", "DSN=plant"}}, 308), ::testing::ExitedWithCode(1), "");
  // The same table and options load when the back-end takes the option.
  tb_refuse_option('O', "");
  tb_reset();
  EXPECT_EQ(load_alias_archive(scratch, {{"PLANT", "DSN=plant"}}, 308), 0);
  EXPECT_EQ(tb_options(), (std::vector<std::string>{"L=1", "O=<none>"}));
  char none[] = "";
  args_split(none);
}

TEST_F(ClientServerRules, EnablingClosesEachSessionBeforeReopeningIt) {
  load({{"PLANT", "DSN=plant", CONTROL_A, STATUS_A, MESSAGE_A}}, 308);
  HSOPEN* s = open_session("PLANT");
  auto calls_from = [](size_t first) {
    std::vector<std::string> calls;
    for (size_t i = first; i < tb_calls().size(); ++i) calls.push_back(tb_calls()[i].substr(0, tb_calls()[i].find(' ')));
    return calls;
  };
  client_write(CONTROL_A, 1);
  EXPECT_EQ(poll_controls(), 0);
  // A session that the disable left without connection is re-opened.
  size_t first = tb_calls().size();
  client_write(CONTROL_A, 0);
  EXPECT_EQ(poll_controls(), 0);
  EXPECT_EQ(calls_from(first), (std::vector<std::string>{"sv_open"}));
  EXPECT_NE(s->connection, nullptr);

  // One that still holds its connection is first closed as a disable closes it.
  alias_find("PLANT")->control = ALIAS_DISABLED;
  first = tb_calls().size();
  EXPECT_EQ(alias_set_enabled(alias_find("PLANT"), 0), 0);
  EXPECT_EQ(calls_from(first), (std::vector<std::string>{"sv_commit", "sv_close", "sv_open"}));
  EXPECT_NE(s->connection, nullptr);
  EXPECT_EQ(tb_open_sessions(), 1);
}

TEST_F(ClientServerRules, MaxrIsAnsweredNotSupportedWithoutAHandler) {
  load({{"PLANT", "DSN=plant"}}, 308);
  HSOPEN* s = open_session("PLANT");
  s->handle = handle_alloc(s);
  hs_request maxr;
  maxr.code = FNC_HS_MAXR;
  maxr.handle = s->handle;
  maxr.text[0] = "ITEMS";
  const std::vector<uint8_t> body = hs_request_encode(maxr);
  mbx_msg header;
  header.code = FNC_HS_MAXR;
  header.id = 0x10001;
  header.reply = VK_NO_REF;
  header.sender = static_cast<uint16_t>(client);
  tb_reset();
  EXPECT_EQ(dispatch_request(VK_NO_REF, header, body.data(), body.size()), HSNOTSUPPORTED);
  EXPECT_EQ(tb_count("sv_set_maxrec"), 0);
}

TEST_F(ClientServerRules, SqlstateTextListedInFatalErrorCodesMarksTheAliasFatalWithCode17OrLostLink28) {
  load({{"PLANT", "DSN=plant", VK_NO_REF, STATUS_A, MESSAGE_A}}, 308);
  HSOPEN* s = open_session("PLANT");
  ini_section section;
  section.name = "PostgreSQL";
  section.fatal_codes = ini_parse_codes("\"08S01\", \"S1000(2601)\", \"42S01\" TO \"42S22\"");
  alias_find("PLANT")->ini = &section;
  // A listed state of a link the back-end found lost is marked with the lost link's code, the one
  // its reply carries; a lost link the list does not name, likewise.
  struct {
    const char* state_text;
    bool link_lost;
    const char* message;  // empty: not fatal
  } cases[] = {{"08S01(10054)", false, "XBS_ARCV 17: "}, {"S1000(2601)", false, "XBS_ARCV 17: "},
               {"S1000(1)", false, ""},                  {"42S22(0)", false, "XBS_ARCV 17: "},
               {"42S23(0)", false, ""},                  {"", false, ""},
               {"08S01(0)", true, "XBS_ARCV 28: "},      {"HY000(7)", true, "XBS_ARCV 28: "}};
  for (const auto& c : cases) {
    alias_find("PLANT")->state = DBACTIVE;
    alias_find("PLANT")->fatal_told = false;  // as after serving again
    write_number(STATUS_A, 10);
    write_text(MESSAGE_A, "");
    tb_set_state_text(c.state_text);
    tb_set_link_lost(c.link_lost);
    // The driver's lost link is answered as the lost link (status 28), as the ODBC back-end does.
    if (c.link_lost) tb_set_status(-1, HSDBLINKFAIL);
    else tb_set_status(-1, HSDBERROR);
    sv_set_last_error(-1);
    reply_backend_error(nullptr, s, FNC_HS_EXEC);
    send_reply(0, nullptr);
    SCOPED_TRACE(c.state_text);
    const bool fatal = c.message[0] != '\0';
    EXPECT_EQ(read_number(STATUS_A), fatal ? 110 : 10);
    EXPECT_EQ(read_text(MESSAGE_A), fatal ? std::string(c.message) + "Failed to connect to a database." : "");
  }
  sv_set_last_error(0);
  tb_set_state_text("");
  tb_set_link_lost(false);
  alias_find("PLANT")->ini = nullptr;
}

TEST_F(ClientServerRules, BackendErrorLineNamesTheClientTheBackendGives) {
  open_log(0);
  hist_options().log_on = true;
  log_backend_error(FNC_HS_EXEC, "INSERT INTO T VALUES (?)", -1, "no such table", "LOGGER");
  log_backend_error(FNC_HS_EXEC, "SELECT 1", -1, "broken", nullptr);
  const std::string log = log_text();
  // The catalogue is not loaded here: its keys stand for the formats.
  EXPECT_NE(log.find(": (LOGGER) FNC_HS_EXEC [10, INSERT INTO T VALUES (?)"), std::string::npos) << log;
  EXPECT_NE(log.find(": FNC_HS_EXEC [10, SELECT 1,"), std::string::npos) << log;
}

}  // namespace
