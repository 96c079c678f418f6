// What DSN_ARCV's back-end gives the core for its own start-up and error rules: the -O and -F
// options, the client a database error line names, the "SQLSTATE(native)" text that
// FatalErrorCodes is matched against, the settings section named by the product, and the failures
// of the close road.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "backends/odbc/odbc_backend.h"
#include "backends/odbc/odbc_report.h"
#include "lib/hs_names.h"
#include "tests/backends/odbc/odbc_fixture.h"

using nlohmann::json;

namespace {

TEST(DsnOptions, TimeoutAndKeysetSwitch) {
  struct {
    char letter;
    const char* value;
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
  odbc_state().timeout = 0;
  odbc_state().keyset = false;
}

class DsnRules : public ::testing::Test {
 protected:
  void SetUp() override {
    sv_layout_use(&sv_backend_layout);
    setenv("VQAPP", settings.path("").c_str(), 1);
  }
  void TearDown() override {
    for (SVSESS* s : open_sessions) sv_close(s);
    sv_shutdown();
    unsetenv("VQAPP");
  }
  odbc_session* open(const json& script, const std::string& client = "LOGGER") {
    scripts.push_back(std::make_unique<odbc_scratch>());
    connect_params p;
    p.target = scripted_source(*scripts.back(), script);
    p.database = "WRITER";
    p.client_name = client;
    SVSESS* s = sv_open(p);
    if (s) open_sessions.push_back(s);
    return static_cast<odbc_session*>(s);
  }
  odbc_scratch settings;
  std::vector<std::unique_ptr<odbc_scratch>> scripts;
  std::vector<SVSESS*> open_sessions;
};

TEST_F(DsnRules, SettingsSectionIsTheDataSourcesProduct) {
  odbc_session* s = open({{"dbms_name", "Oracle"}});
  ASSERT_NE(s, nullptr);
  ASSERT_NE(sv_backend_layout.settings_section, nullptr);
  char name[80] = "";
  EXPECT_STREQ(sv_backend_layout.settings_section(s, name, sizeof name), "Oracle");
  EXPECT_EQ(sv_backend_layout.settings_section(nullptr, name, sizeof name), nullptr);
}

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
    s->client_name = c.serving;
    odbc_store(link.exec(c.sql));
    odbc_report_error(FNC_HS_EXEC, s, link.env(), link.dbc(), link.stmt(), "SQLExecute", c.sql);
    const sv_error_context line = sv_error_line(s, sv_last_error);
    EXPECT_TRUE(line.logged);
    ASSERT_NE(line.client, nullptr);
    EXPECT_STREQ(line.client, c.client);
    ASSERT_NE(line.state_text, nullptr);
    EXPECT_STREQ(line.state_text, c.state_text);
  }
  s->client_name = s->name.c_str();
}

TEST_F(DsnRules, RefusedDisconnectIsReportedForTheLogOnTheCloseRoad) {
  odbc_session* s = open({{"dbms_name", "PostgreSQL"},
                          {"disconnect", {{"return", "error"}, {"diags", {{{"state", "25000"}, {"native", 3}, {"text", "open transaction"}}}}}}});
  ASSERT_NE(s, nullptr);
  std::erase(open_sessions, static_cast<SVSESS*>(s));
  EXPECT_EQ(sv_close(s), 0);
  EXPECT_EQ(sv_last_error, SQL_ERROR);
  const sv_error_context line = sv_error_line(nullptr, sv_last_error);
  EXPECT_TRUE(line.logged);
  EXPECT_EQ(line.function, FNC_HS_CLOS);
  const std::string message = sv_errmsg(nullptr, sv_last_error);
  EXPECT_NE(message.find("(SQLDisconnect) open transaction"), std::string::npos) << message;
}

}  // namespace

namespace {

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
  EXPECT_STREQ(sv_backend_layout.date_type(m), "DATETIME(3)");
  odbc_session* plain = open({{"dbms_name", "Lonely"}, {"types", json::array({types[0]})}});
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(sv_backend_layout.date_type(plain), "date");
  EXPECT_STREQ(sv_backend_layout.date_type(nullptr), "date");
}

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
      {"Microsoft SQL Server", "INSERT INTO T VALUES (?)", 3, -1, false, SV_EXEC_NEXT, true},
      {"DB2", "INSERT INTO T VALUES (?)", 0, -2, false, SV_EXEC_STOP, true},
      {"DB2", "INSERT INTO T VALUES (?)", 4, -2, false, SV_EXEC_NEXT, true},
      {"MySQL", "INSERT INTO T VALUES (?)", 4, -2, false, SV_EXEC_NEXT, false},
      {"MySQL", "UPDATE T SET A = ?", 1, -1, false, SV_EXEC_NEXT, true},
      {"MySQL", "DELETE FROM T WHERE A = ?", 1, -2, false, SV_EXEC_STOP, true},
      {"ACCESS", "UPDATE T SET A = ?", 1, -1, false, SV_EXEC_STOP, true},
      {"ACCESS", "UPDATE T SET A = ?", 1, -1, true, SV_EXEC_NEXT, true},
      {"MariaDB", "UPDATE T SET A = ?", 1, -2, false, SV_EXEC_NEXT, false},
      {"Oracle", "{call P(?)}", 1, -2, false, SV_EXEC_NEXT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dbms) + " / " + c.sql + " / " + std::to_string(c.result));
    odbc_session* s = open({{"dbms_name", c.dbms}});
    ASSERT_NE(s, nullptr);
    s->non_batch = c.non_batch ? 1 : 0;
    const exec_step step = sv_backend_layout.exec_failure_step(s, c.sql, c.index, c.result);
    EXPECT_EQ(step.action, c.action);
    EXPECT_EQ(step.record_row_zero, c.row_zero);
  }
}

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
