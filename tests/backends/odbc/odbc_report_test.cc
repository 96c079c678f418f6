// The ODBC error reporter: the message, status and error-line context of each kind of failure,
// with the driver's answers coming from the scripted driver through the driver manager; the
// masking of passwords; DSN_ARCV's descriptor layout.
#include <gtest/gtest.h>

#include <cstring>

#include "backends/odbc/odbc_backend.h"
#include "backends/odbc/odbc_report.h"
#include "core/backend/row_pool.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "tests/backends/odbc/odbc_fixture.h"

using nlohmann::json;

namespace {

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

struct driver_case {
  const char* state;
  const char* seen;  // as an ODBC 2 application reads it from the driver manager
  int native;
  const char* rule;  // "learnt": the connection learnt 2601; "mysql": a MySQL source
  int status;
};

TEST(OdbcReport, DriverFailuresGiveStatusMessageAndLogLine) {
  sv_layout_use(&sv_backend_layout);
  const driver_case cases[] = {
      {"23000", "23000", 2627, "", HSDUPLICATE}, {"S1000", "S1000", 2601, "learnt", HSDUPLICATE},
      {"S1000", "S1000", 2601, "", HSDBERROR},   {"S1000", "S1000", 1146, "mysql", HSNOTABLE},
      {"S1000", "S1000", 1146, "", HSDBERROR},   {"08S01", "08S01", 10054, "", HSDBLINKFAIL},
      {"42S02", "S0002", 208, "", HSNOTABLE},    {"42000", "37000", 102, "", HSDBERROR},
  };
  json rules = json::array();
  for (const driver_case& c : cases)
    rules.push_back({{"sql", std::string("SELECT '") + c.state + "' " + std::to_string(c.native)},
                     {"return", "error"},
                     {"diags", {{{"state", c.state}, {"native", c.native}, {"text", "first"}},
                                {{"state", "01000"}, {"native", 0}, {"text", "second"}}}}});
  odbc_scratch scratch;
  odbc_link link;
  ASSERT_EQ(link.connect(scripted_source(scratch, {{"statements", rules}})), SQL_SUCCESS);
  for (const driver_case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + c.rule);
    const std::string sql = std::string("SELECT '") + c.state + "' " + std::to_string(c.native);
    odbc_connection conn;
    conn.learnt_duplicate = std::string(c.rule) == "learnt" ? 2601 : 0;
    conn.flags = std::string(c.rule) == "mysql" ? ODBC_MYSQL : 0;
    odbc_session session;
    session.connection = &conn;
    sv_set_last_error(link.exec(sql));
    ASSERT_EQ(sv_last_error, SQL_ERROR);
    odbc_report_error(10, &session, link.env(), link.dbc(), link.stmt(), "SQLExecute", sql.c_str());
    EXPECT_EQ(sv_status(sv_last_error), c.status);
    const std::string message = sv_errmsg(nullptr, sv_last_error);
    EXPECT_EQ(message.rfind("(SQLExecute) ", 0), 0u) << message;
    EXPECT_NE(message.find("first"), std::string::npos) << message;
    EXPECT_TRUE(ends_with(message, msg_format(" %s(%d)", c.seen, c.native))) << message;
    const sv_error_context line = sv_error_line(nullptr, sv_last_error);
    EXPECT_TRUE(line.logged);
    EXPECT_EQ(line.function, 10);
    EXPECT_STREQ(line.statement, sql.c_str());
    // The queue was drained: nothing of this failure is left for the next.
    EXPECT_EQ(SQLError(link.env(), link.dbc(), link.stmt(), nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA_FOUND);
    SQLFreeStmt(link.stmt(), SQL_CLOSE);
  }
}

TEST(OdbcReport, InformationIsNoFailureAndDrainsTheQueue) {
  odbc_scratch scratch;
  odbc_link link;
  const json info = {{"sql", "SELECT 1"},
                     {"return", "info"},
                     {"diags", {{{"state", "01004"}, {"native", 0}, {"text", "cut"}}}}};
  ASSERT_EQ(link.connect(scripted_source(scratch, {{"statements", {info}}})), SQL_SUCCESS);
  sv_set_last_error(link.exec("SELECT 1"));
  ASSERT_EQ(sv_last_error, SQL_SUCCESS_WITH_INFO);
  odbc_report_error(11, nullptr, link.env(), link.dbc(), link.stmt(), "SQLExecute", "SELECT 1");
  EXPECT_EQ(sv_status(sv_last_error), 0);
  EXPECT_EQ(std::string(sv_errmsg(nullptr, sv_last_error)), "(SQLExecute) ");
  EXPECT_FALSE(sv_error_line(nullptr, sv_last_error).logged);
  EXPECT_EQ(SQLError(link.env(), link.dbc(), link.stmt(), nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA_FOUND);
}

// A driver text longer than the reporter's buffer comes cut: its state and native code are still
// read, and the rest of the queue is drained, so the next failure reads its own error first.
TEST(OdbcReport, LongDriverTextKeepsItsStateAndDrainsTheQueue) {
  const std::string text(700, 'x');
  const json rules = json::array(
      {{{"sql", "UPDATE T"},
        {"return", "error"},
        {"diags", {{{"state", "23000"}, {"native", 2627}, {"text", text}}, {{"state", "01000"}, {"native", 0}, {"text", "second"}}}}},
       {{"sql", "UPDATE U"}, {"return", "error"}, {"diags", {{{"state", "42S02"}, {"native", 208}, {"text", "own"}}}}}});
  odbc_scratch scratch;
  odbc_link link;
  ASSERT_EQ(link.connect(scripted_source(scratch, {{"statements", rules}})), SQL_SUCCESS);
  sv_set_last_error(link.exec("UPDATE T"));
  odbc_report_error(10, nullptr, link.env(), link.dbc(), link.stmt(), "SQLExecute", "UPDATE T");
  EXPECT_EQ(sv_status(sv_last_error), HSDUPLICATE);
  const std::string message = sv_errmsg(nullptr, sv_last_error);
  EXPECT_TRUE(ends_with(message, " 23000(2627)")) << message;
  EXPECT_EQ(SQLError(link.env(), link.dbc(), link.stmt(), nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA_FOUND);
  SQLFreeStmt(link.stmt(), SQL_CLOSE);
  sv_set_last_error(link.exec("UPDATE U"));
  odbc_report_error(10, nullptr, link.env(), link.dbc(), link.stmt(), "SQLExecute", "UPDATE U");
  EXPECT_EQ(sv_status(sv_last_error), HSNOTABLE);
  EXPECT_NE(std::string(sv_errmsg(nullptr, sv_last_error)).find("own"), std::string::npos);
}

// A general error on a connection is a lost link only when the server no longer answers: the
// question after it (SELECT 1 on a statement of its own) refused for the transaction's state is the
// server's answer, whatever the length of its message.
TEST(OdbcReport, GeneralErrorIsALostLinkOnlyWhenTheServerIsSilent) {
  struct probe_case {
    const char* what;
    const char* state;
    std::string text;
    bool lost;
  };
  const probe_case cases[] = {
      {"short refusal", "25P02", "aborted", false},
      {"long refusal", "25P02", "current transaction is aborted, commands ignored until end of transaction block", false},
      {"no connection", "08S01", "no connection to the server", true},
  };
  for (const probe_case& c : cases) {
    SCOPED_TRACE(c.what);
    const json rules = json::array(
        {{{"sql", "UPDATE T"}, {"return", "error"}, {"diags", {{{"state", "S1000"}, {"native", 1}, {"text", "failed"}}}}},
         {{"sql", "SELECT 1"}, {"return", "error"}, {"diags", {{{"state", c.state}, {"native", 1}, {"text", c.text}}}}}});
    odbc_scratch scratch;
    odbc_link link;
    ASSERT_EQ(link.connect(scripted_source(scratch, {{"statements", rules}})), SQL_SUCCESS);
    odbc_connection conn;
    conn.env = link.env();
    conn.dbc = link.dbc();
    odbc_session session;
    session.connection = &conn;
    sv_set_last_error(link.exec("UPDATE T"));
    ASSERT_EQ(sv_last_error, SQL_ERROR);
    odbc_report_error(10, &session, link.env(), link.dbc(), link.stmt(), "SQLExecute", "UPDATE T");
    EXPECT_EQ(sv_status(sv_last_error), c.lost ? HSDBLINKFAIL : HSDBERROR);
    EXPECT_EQ(conn.lost, c.lost);
    EXPECT_EQ(sv_error_line(nullptr, sv_last_error).link_lost, c.lost);
    conn.dbc = SQL_NULL_HDBC;  // the link's own
    conn.env = SQL_NULL_HENV;
  }
}

struct code_case {
  int code;
  int status;
  std::string message;
  bool logged;
};

TEST(OdbcReport, OwnAndOtherCodesTakeTheCatalogueTexts) {
  const code_case cases[] = {
      {0, 0, "", false},
      {SQL_NO_DATA_FOUND, HSENDOFFETCH, std::string("(SQLFetch) ") + msgcat_lookup("ERR_HSENDOFFETCH"), false},
      {SQL_INVALID_HANDLE, HSDBERROR, std::string("(SQLFetch) ") + msgcat_lookup("ODBCERR_INVHANDLE"), true},
      {SQL_STILL_EXECUTING, HSDBERROR, std::string("(SQLFetch) ") + msgcat_lookup("ODBCERR_STILLEXEC"), true},
      {SQL_NEED_DATA, HSDBERROR, std::string("(SQLFetch) ") + msgcat_lookup("ODBCERR_NEEDDATA"), true},
      {42, HSDBERROR, "(SQLFetch) " + msgcat_format("ODBCERR_NOTHANDLED", 42), true},
  };
  for (const code_case& c : cases) {
    SCOPED_TRACE(c.code);
    sv_set_last_error(c.code);
    odbc_report_error(12, nullptr, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "SQLFetch", "SELECT X FROM T");
    EXPECT_EQ(sv_status(c.code), c.status);
    EXPECT_EQ(std::string(sv_errmsg(nullptr, c.code)), c.message);
    if (c.code != 0) {
      EXPECT_EQ(sv_error_line(nullptr, c.code).logged, c.logged);
    }
  }
  // An own key: its text formatted with the statement, which then stays out of the log line.
  sv_set_last_error(ODBC_OWN_KEY);
  odbc_report_error(1, nullptr, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "ODBCERR_NOTYET", "FETCH");
  EXPECT_EQ(std::string(sv_errmsg(nullptr, ODBC_OWN_KEY)), msgcat_format("ODBCERR_NOTYET", "FETCH"));
  EXPECT_EQ(sv_error_line(nullptr, ODBC_OWN_KEY).statement, nullptr);
  sv_memory_refused();
  EXPECT_EQ(sv_last_error, -1);
  EXPECT_EQ(sv_status(-1), HSMEMORY);
  EXPECT_STREQ(sv_errmsg(nullptr, -1), msgcat_lookup("ERR_HSMEMORY"));
}

// A statement without result columns is recorded as status 22 with no driver report behind it:
// its text is its own, never the text or statement of the failure before.
TEST(OdbcReport, NoResultColumnsCarriesItsOwnText) {
  sv_set_last_error(SQL_INVALID_HANDLE);
  odbc_report_error(12, nullptr, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "SQLFetch", "SELECT X FROM T");
  odbc_report_no_columns();
  EXPECT_EQ(sv_last_error, SQL_ERROR);
  EXPECT_EQ(sv_status(SQL_ERROR), HSNOTABLE);
  EXPECT_STREQ(sv_errmsg(nullptr, SQL_ERROR), msgcat_lookup("ODBCERR_NOCOLUMNS"));
  EXPECT_EQ(sv_error_line(nullptr, SQL_ERROR).statement, nullptr);
}

TEST(OdbcReport, PasswordsNeverShow) {
  const std::pair<const char*, const char*> cases[] = {
      {"DRIVER=x;UID=a;PWD=secret;DATABASE=d", "DRIVER=x;UID=a;PWD=***;DATABASE=d"},
      {"pwd = {se;cret};UID=a", "pwd =***;UID=a"},
      {"DSN=d;Password=secret", "DSN=d;Password=***"},
      {"DSN=d;UID=pwd", "DSN=d;UID=pwd"},
      {"no keys at all", "no keys at all"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(odbc_mask_password(text), masked) << text;
}

// DSN_ARCV's descriptors: i16 counts, 128-character names, an SQLLEN indicator per row, the
// date/time structures in the conversion buffer, scale and SQL type in the entry.
TEST(OdbcLayout, DescriptorsHoldOdbcIndicatorsAndDateStructures) {
  sv_layout_use(&sv_backend_layout);
  EXPECT_EQ(sv_backend_layout.name_max, 128);
  EXPECT_EQ(sv_backend_layout.indicator_bytes, sizeof(SQLLEN));
  EXPECT_EQ(sv_layout_max_rows(sv_backend_layout), INT16_MAX);
  svda_ptr d(svda_new(2));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->count, 2);
  EXPECT_EQ(d->capacity, 0);
  svda_var& text = d->var[0];
  text.type = SVDA_MESSAGE;
  text.width = 31;
  text.sql_len = 30;
  svda_set_name(d.get(), text, std::string(140, 'N'));
  EXPECT_EQ(std::strlen(text.name), 128u);
  svda_var& stamp = d->var[1];
  stamp.type = SVDA_MESSAGE;
  stamp.width = 20;
  stamp.sql_class = SVDA_CLASS_DATE;
  stamp.sql_len = sizeof(SQL_TIMESTAMP_STRUCT);
  odbc_var_sql_type(stamp) = SQL_TIMESTAMP;
  odbc_var_scale(stamp) = 3;
  EXPECT_EQ(svda_row_bytes(text), 32u);
  ASSERT_EQ(svda_alloc_rows(d.get(), 6), 0);
  stamp.conv = static_cast<uint8_t*>(zalloc(6 * stamp.sql_len));
  ASSERT_NE(stamp.conv, nullptr);
  // The driver writes a whole SQLLEN: the next row's indicator is untouched.
  auto* ind = static_cast<SQLLEN*>(stamp.ind);
  ind[5] = SQL_NULL_DATA;
  ind[4] = 19;
  EXPECT_EQ(svda_ind_get(d.get(), stamp, 5), -1);
  EXPECT_EQ(svda_ind_get(d.get(), stamp, 4), 19);
  SQL_TIMESTAMP_STRUCT ts{2026, 12, 16, 3, 4, 5, 6000};
  std::memcpy(stamp.conv + 5 * stamp.sql_len, &ts, sizeof ts);
  std::memcpy(text.data + 5 * text.width, "row five", 9);
  svda_ind_set(d.get(), text, 5, 8);
  ASSERT_EQ(svda_copy_row(d.get(), 0, 5), 0);
  SQL_TIMESTAMP_STRUCT back{};
  std::memcpy(&back, stamp.conv, sizeof back);
  EXPECT_EQ(back.year, 2026);
  EXPECT_EQ(back.fraction, 6000u);
  EXPECT_EQ(svda_ind_get(d.get(), stamp, 0), -1);
  EXPECT_EQ(svda_ind_get(d.get(), text, 0), 8);
  EXPECT_STREQ(reinterpret_cast<char*>(text.data), "row five");
  // A clone keeps the entries (scale and SQL type too) without buffers.
  svda_ptr clone(svda_clone(d.get()));
  ASSERT_TRUE(clone);
  EXPECT_EQ(odbc_var_sql_type(clone->var[1]), SQL_TIMESTAMP);
  EXPECT_EQ(odbc_var_scale(clone->var[1]), 3);
  EXPECT_EQ(clone->var[1].conv, nullptr);
  // Pool buffers: SQLLEN indicators for every entry from one block, freed by nobody but the pool.
  ASSERT_EQ(sv_alloc_rows(clone.get(), 4), 0);
  EXPECT_TRUE(sv_pool_owns(clone->var[0].ind));
  EXPECT_EQ(static_cast<uint8_t*>(clone->var[1].ind) - static_cast<uint8_t*>(clone->var[0].ind),
            static_cast<std::ptrdiff_t>(4 * sizeof(SQLLEN)));
  svda_free_rows(clone.get());
  EXPECT_EQ(clone->var[0].ind, nullptr);
  sv_pool_release();
}

}  // namespace
