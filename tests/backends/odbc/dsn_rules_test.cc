// What DSN_ARCV's back-end gives the core for its own start-up and error rules: the -O and -F
// options, the client a database error line names, the "SQLSTATE(native)" text that
// FatalErrorCodes is matched against, the settings section named by the product, and the failures
// of the close road.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "backends/odbc/odbc_backend.h"
#include "backends/odbc/odbc_module.h"
#include "backends/odbc/odbc_report.h"
#include "lib/hs_names.h"
#include "lib/msgcat.h"
#include "tests/backends/odbc/odbc_fixture.h"
#include "tests/support/option_readings.h"

using nlohmann::json;

namespace {

// Each case starts from a zero timeout and a cleared keyset, so its expected values show only what
// that one letter and value did. `-O` and `-o` take a number as the timeout. A missing or
// non-numeric value is refused with a text naming the option, and the timeout stays 0. `-F` and
// `-f` set the keyset only for "1". `L` and `C` belong to no rule here: they are taken and change
// nothing.
TEST(DsnOptions, TimeoutAndKeysetSwitch) {
  struct {
    char letter;
    const char* value;
    // The exact text sv_option must return for the refusal, compared with strcmp.
    const char* refused;  // null: taken
    int32_t timeout;
    bool keyset;
  } cases[] = {
      {'O', "30", nullptr, 30, false},
      {'o', "7", nullptr, 7, false},
      {'O', nullptr, "-O requires a value", 0, false},
      {'O', "soon", "-Osoon", 0, false},
      {'o', "x1", "-ox1", 0, false},
      {'F', "1", nullptr, 0, true},
      {'f', "1", nullptr, 0, true},
      {'F', "2", nullptr, 0, false},
      {'F', nullptr, nullptr, 0, false},
      {'L', "1", nullptr, 0, false},  // not the back-end's
      {'C', nullptr, nullptr, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter) + " " + (c.value ? c.value : "<none>"));
    // Reset before each case; otherwise the keyset set by the `-F1` case would still show in the
    // `-F2` case after it.
    odbc_state().timeout = 0;
    odbc_state().keyset = false;
    const char* refused = sv_option(c.letter, c.value);
    if (c.refused) {
      ASSERT_NE(refused, nullptr);
      EXPECT_STREQ(refused, c.refused);
    } else {
      EXPECT_EQ(refused, nullptr);
    }
    EXPECT_EQ(odbc_state().timeout, c.timeout);
    EXPECT_EQ(odbc_state().keyset, c.keyset);
  }
  // odbc_state() is shared by every test in the process, so the defaults are put back for the
  // tests that follow.
  odbc_state().timeout = 0;
  odbc_state().keyset = false;
}

// How the back-end reads each of its option words for the start-up line, without applying it.
TEST(DsnOptions, ReadingOfEachWord) {
  // Each entry gives a letter, its value, and the reading expected of it without applying it.
  // `-O30s` reads as 30. `-F2`, a bare `-F` and another back-end's `-W` read as no word of this
  // back-end's.
  expect_option_readings({
      {'O', "30", true, ""},
      {'O', "30s", true, "30"},
      {'O', nullptr, true, ""},  // refused later, at the alias table: the task stops
      {'F', "1", true, ""},
      {'F', "2", false, ""},     // changes nothing
      {'F', nullptr, false, ""},
      {'W', "5", false, ""},     // TDS_ARCV's, not this one's
      {'M', nullptr, false, ""},
  });
}

// Every test runs on the back-end's own layout. VQAPP points at the scratch settings directory,
// where a test may write its ini file before it opens a session.
class DsnRules : public ::testing::Test {
 protected:
  void SetUp() override {
    sv_layout_use(&sv_backend_layout);
    setenv("VQAPP", settings.path("").c_str(), 1);
  }
  void TearDown() override {
    // Closes only the sessions still listed; a test that closes a session itself removes it from
    // the list first, so it is not closed twice.
    for (SVSESS* s : open_sessions) sv_close(s);
    sv_shutdown();
    unsetenv("VQAPP");
  }
  // Each script gets its own scratch, kept in scripts so it lives as long as the fixture and its
  // sessions.
  odbc_session* open(const json& script, const std::string& client = "LOGGER") {
    scripts.push_back(std::make_unique<odbc_scratch>());
    return open_target(scripted_source(*scripts.back(), script), client);
  }
  odbc_session* open_target(const std::string& target, const std::string& client = "LOGGER",
                            const char* session_name = "WRITER") {
    connect_params p;
    p.target = target;
    p.database = session_name;
    p.client_name = client;
    SVSESS* s = sv_open(p);
    // A failed open returns null and leaves nothing to close.
    if (s) open_sessions.push_back(s);
    return static_cast<odbc_session*>(s);
  }
  odbc_scratch settings;
  std::vector<std::unique_ptr<odbc_scratch>> scripts;
  std::vector<SVSESS*> open_sessions;
};

// The section name comes from the data source's product name copied into the caller's buffer; with
// no session there is no name, and the function returns null.
TEST_F(DsnRules, SettingsSectionIsTheDataSourcesProduct) {
  odbc_session* s = open({{"dbms_name", "Oracle"}});
  ASSERT_NE(s, nullptr);
  ASSERT_NE(sv_backend_layout.settings_section, nullptr);
  char name[80] = "";
  EXPECT_STREQ(sv_backend_layout.settings_section(s, name, sizeof name), "Oracle");
  EXPECT_EQ(sv_backend_layout.settings_section(nullptr, name, sizeof name), nullptr);
}

// A separate raw link runs against a scripted source on which INSERT fails with 08S01/10054 and
// UPDATE fails with 42S22/7. Its handles are then given to odbc_report_error as if the session had
// run the statement. An insert names the client being served when there is one. An UPDATE names
// the session's own client even while WATCHER is being served.
TEST_F(DsnRules, ErrorLineNamesTheRequestingClientOfAnInsertAndGivesTheSqlstateText) {
  odbc_session* s = open({{"dbms_name", "PostgreSQL"}});
  ASSERT_NE(s, nullptr);
  odbc_link link;
  odbc_scratch scratch;
  const json rule = {{"sql", "INSERT"}, {"return", "error"},
                     {"diags", {{{"state", "08S01"}, {"native", 10054}, {"text", "link gone"}}}}};
  const json other = {{"sql", "UPDATE"}, {"return", "error"},
                      {"diags", {{{"state", "42S22"}, {"native", 7}, {"text", "no column"}}}}};
  ASSERT_EQ(link.connect(scripted_source(scratch, {{"statements", {rule, other}}})), SQL_SUCCESS);
  struct {
    const char* sql;
    const char* serving;  // the client of the request being served
    const char* client;   // the client the line names
    const char* state_text;
  } cases[] = {
      {"INSERT INTO T VALUES (1)", "WATCHER", "WATCHER", "08S01(10054)"},
      {"insert into T values (1)", "", "LOGGER", "08S01(10054)"},
      {"INSERT INTO T VALUES (1)", "LOGGER", "LOGGER", "08S01(10054)"},
      // An ODBC 2 application reads the driver manager's older SQLSTATE.
      {"UPDATE T SET A = 1", "WATCHER", "LOGGER", "S0022(7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql + std::string(" / ") + c.serving);
    // An empty serving name makes the line fall back to LOGGER, the client the session was opened
    // for.
    s->client_name = c.serving;
    sv_set_last_error(link.exec(c.sql));
    // The diagnostics are read from the link's handles, so the error code set just before is the
    // one the line and its state text are built for.
    odbc_report_error(FNC_HS_EXEC, s, link.env(), link.dbc(), link.stmt(), "SQLExecute", c.sql);
    const sv_error_context line = sv_error_line(s, sv_last_error);
    EXPECT_TRUE(line.logged);
    ASSERT_NE(line.client, nullptr);
    EXPECT_STREQ(line.client, c.client);
    ASSERT_NE(line.state_text, nullptr);
    EXPECT_STREQ(line.state_text, c.state_text);
  }
  // Puts the session's own name back as its client before the fixture closes the session.
  s->client_name = s->name.c_str();
}

// The disconnect is scripted to fail with 25000/3. sv_close still returns 0, but it leaves
// SQL_ERROR as the last error, logged under the close function. The message names SQLDisconnect
// and the driver's text.
TEST_F(DsnRules, RefusedDisconnectIsReportedForTheLogOnTheCloseRoad) {
  odbc_session* s = open({{"dbms_name", "PostgreSQL"},
                          {"disconnect", {{"return", "error"}, {"diags", {{{"state", "25000"}, {"native", 3}, {"text", "open transaction"}}}}}}});
  ASSERT_NE(s, nullptr);
  // Taken off the list because this test closes the session itself.
  std::erase(open_sessions, static_cast<SVSESS*>(s));
  EXPECT_EQ(sv_close(s), 0);
  EXPECT_EQ(sv_last_error, SQL_ERROR);
  // No session is passed, since the session is already gone when the line is asked for.
  const sv_error_context line = sv_error_line(nullptr, sv_last_error);
  EXPECT_TRUE(line.logged);
  EXPECT_EQ(line.function, FNC_HS_CLOS);
  const std::string message = sv_errmsg(nullptr, sv_last_error);
  EXPECT_NE(message.find("(SQLDisconnect) open transaction"), std::string::npos) << message;
}

}  // namespace

namespace {

// Products with a word of their own get it whatever their type table holds. Any other product
// takes the name its driver lists for SQL_TYPE_TIMESTAMP, here STAMP. A product whose table has no
// timestamp type, and a null session, get "date".
TEST_F(DsnRules, DateColumnTypeWordByProduct) {
  struct {
    const char* dbms;
    const char* word;
  } cases[] = {
      {"Microsoft SQL Server", "datetime"}, {"SQL Server", "datetime"}, {"Informix", "datetime"},
      {"MySQL", "datetime(3)"},             {"DB2/NT", "timestamp"},  {"InterBase", "timestamp"},
      {"PostgreSQL", "timestamp"},          {"Oracle", "date"},       {"ACCESS", "date"},
      // A product without a word of its own: the type its driver lists for timestamps.
      {"MariaDB", "STAMP"},
  };
  const json types = json::array({{{"name", "VARCHAR"}, {"type", SQL_VARCHAR}, {"params", "max length"}},
                                  {{"name", "STAMP"}, {"type", SQL_TYPE_TIMESTAMP}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dbms);
    odbc_session* s = open({{"dbms_name", c.dbms}, {"types", types}});
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(sv_backend_layout.date_type(s), c.word);
  }
  // MariaDB Connector/ODBC's table: DATETIME without parameters, and a TIMESTAMP that takes its
  // precision; DATETIME keeps no fraction unless asked for three digits.
  const json maria = json::array({{{"name", "DATE"}, {"type", SQL_TYPE_DATE}},
                                  {{"name", "DATETIME"}, {"type", SQL_TYPE_TIMESTAMP}},
                                  {{"name", "TIMESTAMP"}, {"type", SQL_TYPE_TIMESTAMP}, {"params", "scale"}}});
  odbc_session* m = open({{"dbms_name", "MariaDB"}, {"types", maria}});
  ASSERT_NE(m, nullptr);
  // With both DATETIME and TIMESTAMP listed, the word is DATETIME with three fraction digits, not
  // the TIMESTAMP that takes a scale.
  EXPECT_STREQ(sv_backend_layout.date_type(m), "DATETIME(3)");
  odbc_session* plain = open({{"dbms_name", "Lonely"}, {"types", json::array({types[0]})}});
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(sv_backend_layout.date_type(plain), "date");
  EXPECT_STREQ(sv_backend_layout.date_type(nullptr), "date");
}

// A result of -2 means the rows went as one array, and -1 means they ran one by one. For example,
// DB2 with an array stops at index 0 but goes on at index 4, recording row zero both times. Rows
// run one by one go on, as the case comments say. ACCESS goes on after a failed UPDATE only when
// non_batch is set.
TEST_F(DsnRules, WhatFollowsAFailedRowByStatementAndProduct) {
  struct {
    const char* dbms;
    const char* sql;
    int32_t index;
    int result;  // -2: the rows went as one array
    bool non_batch;
    uint8_t action;
    bool row_zero;
  } cases[] = {
      {"Oracle", "INSERT INTO T VALUES (?)", 3, -2, false, SV_EXEC_RESTART, false},
      {"PostgreSQL", " insert into T values (?)", 3, -1, false, SV_EXEC_RESTART, false},
      {"SQL Server", "INSERT INTO T VALUES (?)", 0, -2, false, SV_EXEC_RESTART, false},
      {"Microsoft SQL Server", "INSERT INTO T VALUES (?)", 3, -2, false, SV_EXEC_STOP, true},
      // Rows run one by one (-1): the index is the failed row, which the record names, and the
      // rows after it go on, whatever the array rule.
      {"Microsoft SQL Server", "INSERT INTO T VALUES (?)", 3, -1, false, SV_EXEC_NEXT, false},
      {"DB2", "INSERT INTO T VALUES (?)", 0, -2, false, SV_EXEC_STOP, true},
      {"DB2", "INSERT INTO T VALUES (?)", 4, -2, false, SV_EXEC_NEXT, true},
      {"DB2", "INSERT INTO T VALUES (?)", 0, -1, false, SV_EXEC_NEXT, false},
      {"MySQL", "INSERT INTO T VALUES (?)", 4, -2, false, SV_EXEC_NEXT, false},
      {"MySQL", "UPDATE T SET A = ?", 1, -1, false, SV_EXEC_NEXT, false},
      {"MySQL", "DELETE FROM T WHERE A = ?", 1, -2, false, SV_EXEC_STOP, true},
      {"Informix", "UPDATE T SET A = ?", 2, -1, false, SV_EXEC_NEXT, false},
      {"ACCESS", "UPDATE T SET A = ?", 1, -1, false, SV_EXEC_STOP, false},
      {"ACCESS", "UPDATE T SET A = ?", 1, -1, true, SV_EXEC_NEXT, false},
      {"MariaDB", "UPDATE T SET A = ?", 1, -2, false, SV_EXEC_NEXT, false},
      {"Oracle", "{call P(?)}", 1, -2, false, SV_EXEC_NEXT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dbms) + " / " + c.sql + " / " + std::to_string(c.result));
    odbc_session* s = open({{"dbms_name", c.dbms}});
    ASSERT_NE(s, nullptr);
    // Set on each case's fresh session, since non_batch alone changes the ACCESS outcome.
    s->non_batch = c.non_batch ? 1 : 0;
    const exec_step step = sv_backend_layout.exec_failure_step(s, c.sql, c.index, c.result);
    EXPECT_EQ(step.action, c.action);
    EXPECT_EQ(step.record_row_zero, c.row_zero);
  }
}

// The database error lines the back-end writes itself, through the core's writer.
struct written_line {
  int function;
  std::string statement;
  int32_t code;
  std::string text;
};
// Kept in a function-local static because keep_line is installed as a plain function hook and
// cannot capture a fixture member.
std::vector<written_line>& written() {
  static std::vector<written_line> lines;
  return lines;
}
// Null statement or text pointers are stored as empty strings; the last argument is not kept.
void keep_line(int function, const char* statement, int32_t code, const char* text, const char*) {
  written().push_back({function, statement ? statement : "", code, text ? text : ""});
}

// Builds the script's error return carrying one diagnostic record.
json failing(const char* state, int native, const char* text) {
  return {{"return", "error"}, {"diags", {{{"state", state}, {"native", native}, {"text", text}}}}};
}

class DsnLogged : public DsnRules {
 protected:
  void SetUp() override {
    DsnRules::SetUp();
    // The list is static and outlives each test, so it is emptied before the hook starts filling
    // it.
    written().clear();
    sv_set_error_line_hook(keep_line);
  }
  void TearDown() override {
    DsnRules::TearDown();
    // The hook is removed only after the base TearDown, so lines written while the remaining
    // sessions close are still caught.
    sv_set_error_line_hook(nullptr);
  }
  // The lines written whose text holds part.
  size_t lines_with(const std::string& part) const {
    size_t n = 0;
    // The comparison adds 1 for each line that holds part.
    for (const written_line& l : written()) n += l.text.find(part) != std::string::npos;
    return n;
  }
};

// After a successful connect, the probe fails either at the type table or at the api_conformance
// query. Either way, the open is refused with the back-end's own key and the NOCONFORM message.
TEST_F(DsnLogged, ProbeFailingAfterTheConnectIsRefusedWithTheDriversLineAfterIt) {
  const json cases[] = {
      {{"type_info_error", failing("42000", 77, "type table lost")}},
      {{"info_errors", {{"api_conformance", failing("42000", 77, "type table lost")}}}},
  };
  for (const json& script : cases) {
    SCOPED_TRACE(script.dump());
    // Cleared per case, because the first case's lines would otherwise be counted in the second.
    written().clear();
    EXPECT_EQ(open(script), nullptr);
    EXPECT_EQ(sv_last_error, ODBC_OWN_KEY);
    EXPECT_STREQ(sv_errmsg(nullptr, sv_last_error), msgcat_lookup("ODBCERR_NOCONFORM"));
    // The refusal's line, then the driver's; the core that takes the refusal adds none.
    ASSERT_EQ(written().size(), 2u);
    EXPECT_EQ(written()[0].text, msgcat_lookup("ODBCERR_NOCONFORM"));
    EXPECT_EQ(written()[0].function, FNC_HS_OPEN);
    EXPECT_NE(written()[1].text.find("type table lost"), std::string::npos) << written()[1].text;
    // The 42000 from the script is read as 37000, the older SQLSTATE, as with the UPDATE case in
    // the error-line test.
    EXPECT_NE(written()[1].text.find("37000(77)"), std::string::npos) << written()[1].text;
    // The back-end already wrote both lines, so the core is not to log the refusal again.
    EXPECT_FALSE(sv_error_line(nullptr, sv_last_error).logged);
  }
}

TEST_F(DsnLogged, FailuresTheBackEndGoesOnAfterAreLogged) {
  // The section is found by the product name Single that the script gives, as the settings-section
  // test shows.
  std::ofstream(settings.path("vidud.ini")) << "[Single]\nSingleThreadSelect=1\nIllegalDuplicateKey=0\n";
  const json columns = json::array({{{"name", "A"}, {"type", SQL_INTEGER}}});
  const json rows = json::array({{1}, {2}, {3}, {4}, {5}});
  const json script = {{"dbms_name", "Single"},
                       {"drop", failing("HY010", 5, "statement busy")},
                       {"fetch", {{"error_after", 2}, {"error", failing("24000", 6, "cursor lost in a drain")}}},
                       {"connect_later", {{"after", 1}, {"return", "error"}, {"diags", {{{"state", "08004"}, {"native", 7}, {"text", "no second link"}}}}}},
                       {"statements", {{{"sql", "SELECT"}, {"columns", columns}, {"rows", rows}}}}};
  scripts.push_back(std::make_unique<odbc_scratch>());
  const std::string target = scripted_source(*scripts.back(), script);
  odbc_session* s = open_target(target);
  ASSERT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
  // One long number column with room for two rows. The text is copied into a string because
  // sv_prepare_ex is handed a non-const pointer.
  auto query = [&] {
    SVDA* r = svda_new(1);
    r->var[0].type = SVDA_LONG_ANALOG;
    r->var[0].width = 4;
    r->var[0].sql_class = SVDA_CLASS_NUMBER;
    EXPECT_EQ(svda_alloc_rows(r, 2), 0);
    std::string text = "SELECT A FROM T";
    return sv_prepare_ex(s, text.data(), nullptr, r, 1);
  };
  SVSTMT* a = query();
  SVSTMT* b = query();
  ASSERT_TRUE(a && b) << sv_errmsg(s, sv_last_error);
  // A fetch of the drain that a's open result needs fails; b's execution goes on and passes.
  ASSERT_EQ(sv_exec(a), 0);
  // Two of the five rows are fetched, so a's result is still open when b executes.
  ASSERT_EQ(sv_fetch(a, 2), 2) << sv_errmsg(s, sv_last_error);
  // The scripted fetch fails after two rows while a's result is drained. b still passes, and no
  // error is left behind.
  EXPECT_EQ(sv_exec(b), 0) << sv_errmsg(s, sv_last_error);
  EXPECT_EQ(sv_last_error, 0);
  EXPECT_EQ(lines_with("cursor lost in a drain"), 1u);
  // A statement the driver will not free: the close goes on, and the failure is logged.
  written().clear();
  EXPECT_EQ(sv_close_cursor(a), 0);
  ASSERT_EQ(lines_with("statement busy"), 1u);
  // The failed statement drop is logged under the close-statement function, and sv_close_cursor
  // still returns 0.
  EXPECT_EQ(written()[0].function, FNC_HS_CLST);
  sv_close_cursor(b);
  // A READER's own connection cannot be made: that failure is logged before the new connection's
  // report replaces it.
  written().clear();
  // The script lets the first connect pass and fails the later one, so the READER session cannot
  // be opened. The driver's failure line is written first, under the open function.
  EXPECT_EQ(open_target(target, "LOGGER", "READER"), nullptr);
  EXPECT_EQ(lines_with("no second link"), 1u);
  EXPECT_EQ(written().front().function, FNC_HS_OPEN);
}

// The output parameter's driver buffer holds 1980-01-02 00:00:10, which goes back as 86400 + 10 =
// 86410 seconds after 1980-01-01. The input parameter holds the same timestamp, but its data keeps
// 7.
TEST(DsnOutputRows, DateParameterHeldAsSecondsGoesBackAsSeconds) {
  sv_layout_use(&sv_backend_layout);
  SVDA* d = svda_new(2);
  ASSERT_NE(d, nullptr);
  svda_var& date = d->var[0];
  date.type = SVDA_LONG_ANALOG;
  date.width = 4;
  date.sql_class = SVDA_CLASS_DATE;
  date.sql_len = sizeof(SQL_TIMESTAMP_STRUCT);
  date.direction = SVDA_DIR_OUTPUT;
  odbc_var_sql_type(date) = SQL_TIMESTAMP;
  svda_var& input = d->var[1];
  input.type = SVDA_LONG_ANALOG;
  input.width = 4;
  input.sql_class = SVDA_CLASS_DATE;
  input.sql_len = sizeof(SQL_TIMESTAMP_STRUCT);
  input.direction = SVDA_DIR_INPUT;
  odbc_var_sql_type(input) = SQL_TIMESTAMP;
  ASSERT_EQ(svda_alloc_rows(d, 1), 0);
  // The conv buffers, sized to the timestamp struct, hold the driver-side value that
  // ready_output_rows converts into data.
  date.conv = static_cast<uint8_t*>(zalloc(date.sql_len));
  input.conv = static_cast<uint8_t*>(zalloc(input.sql_len));
  ASSERT_NE(date.conv, nullptr);
  ASSERT_NE(input.conv, nullptr);
  const SQL_TIMESTAMP_STRUCT t{1980, 1, 2, 0, 0, 10, 0};  // one day and ten seconds after 1980-01-01
  std::memcpy(date.conv, &t, sizeof t);
  std::memcpy(input.conv, &t, sizeof t);
  const int32_t untouched = 7;
  std::memcpy(input.data, &untouched, 4);
  sv_backend_layout.ready_output_rows(d, 1);
  int32_t seconds = 0;
  std::memcpy(&seconds, date.data, 4);
  EXPECT_EQ(seconds, 86410);
  std::memcpy(&seconds, input.data, 4);
  EXPECT_EQ(seconds, untouched);  // an input-only parameter is not returned
  svda_destroy(d);
}

}  // namespace
