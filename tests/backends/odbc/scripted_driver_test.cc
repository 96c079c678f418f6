// The scripted driver through unixODBC: every answer a script sets reaches an ODBC 2 application
// (the historian's kind) through the driver manager, and every call is logged.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/backends/odbc/odbc_fixture.h"

using nlohmann::json;

namespace {

struct product_case {
  const char* dbms;
  const char* driver;
  int conformance, txn, commit, rollback;
  const char* procedures;
};

// Fixture with one scratch directory and one link: open writes the script into scratch through
// scripted_source and connects link to the result, so a test that needs a second, differently
// scripted connection builds its own link and directory pair.
class ScriptedDriver : public ::testing::Test {
 protected:
  SQLRETURN open(const json& script) { return link.connect(scripted_source(scratch, script)); }
  // Reads the call log from the same scratch directory that open hands to scripted_source, one
  // string per line, so the log belongs to the fixture's link.
  std::vector<std::string> calls() const { return read_lines(scratch.path("calls.log")); }

  odbc_scratch scratch;
  odbc_link link;
};

TEST_F(ScriptedDriver, ReportsTheProductAndItsBehaviour) {
  // Every pair of numeric fields differs in at least one row, so a driver that answered one key
  // with another's value fails somewhere; for example, the third row has cursor_commit 0 but
  // cursor_rollback 2.
  const product_case cases[] = {
      {"Microsoft SQL Server", "SQLSRV32.DLL", 2, 2, 2, 2, "Y"},
      {"Oracle7", "SQORA32.DLL", 1, 1, 1, 1, "Y"},
      {"DB2/6000", "DB2CLI.DLL", 0, 0, 0, 2, "N"},
      {"ACCESS", "SIMBA.DLL", 1, 0, 2, 0, "N"},
  };
  for (const product_case& c : cases) {
    SCOPED_TRACE(c.dbms);
    // A fresh link and directory per row, so each row is checked against its own script and
    // connection rather than the fixture's.
    odbc_link one;
    odbc_scratch dir;
    ASSERT_EQ(one.connect(scripted_source(dir, {{"dbms_name", c.dbms},
                                                 {"driver_name", c.driver},
                                                 {"api_conformance", c.conformance},
                                                 {"txn_capable", c.txn},
                                                 {"cursor_commit", c.commit},
                                                 {"cursor_rollback", c.rollback},
                                                 {"procedures", c.procedures}})),
              SQL_SUCCESS);
    EXPECT_EQ(one.info_text(SQL_DBMS_NAME), c.dbms);
    EXPECT_EQ(one.info_text(SQL_DRIVER_NAME), c.driver);
    EXPECT_EQ(one.info_u16(SQL_ODBC_API_CONFORMANCE), c.conformance);
    EXPECT_EQ(one.info_u16(SQL_TXN_CAPABLE), c.txn);
    EXPECT_EQ(one.info_u16(SQL_CURSOR_COMMIT_BEHAVIOR), c.commit);
    EXPECT_EQ(one.info_u16(SQL_CURSOR_ROLLBACK_BEHAVIOR), c.rollback);
    EXPECT_EQ(one.info_text(SQL_PROCEDURES), c.procedures);
  }
}

TEST_F(ScriptedDriver, SqlGetFunctionsAnswersAsScripted) {
  // The script lists exactly two functions; the probes below check both listed and unlisted ones.
  ASSERT_EQ(open({{"functions", {"SQLRowCount", "SQLNumParams"}}}), SQL_SUCCESS);
  // Not in the list, so the driver reports it unsupported.
  EXPECT_EQ(link.function(SQL_API_SQLEXTENDEDFETCH), SQL_FALSE);
  EXPECT_EQ(link.function(SQL_API_SQLROWCOUNT), SQL_TRUE);
  EXPECT_EQ(link.function(SQL_API_SQLDESCRIBEPARAM), SQL_FALSE);
  EXPECT_EQ(link.function(SQL_API_SQLNUMPARAMS), SQL_TRUE);
  // The driver manager itself maps SQLParamOptions onto SQLSetStmtAttr, whatever the driver says.
  EXPECT_EQ(link.function(SQL_API_SQLPARAMOPTIONS), SQL_TRUE);

  odbc_link all;
  odbc_scratch dir;
  // An empty script object has no functions key, and the loop expects every probed function to be
  // supported: a missing key means all, while an explicit list narrows the answer.
  ASSERT_EQ(all.connect(scripted_source(dir, json::object())), SQL_SUCCESS);
  for (SQLUSMALLINT id : {SQL_API_SQLEXTENDEDFETCH, SQL_API_SQLROWCOUNT, SQL_API_SQLDESCRIBEPARAM,
                          SQL_API_SQLNUMPARAMS})
    EXPECT_EQ(all.function(id), SQL_TRUE) << id;
}

TEST_F(ScriptedDriver, TypeTableComesBackInTheScriptsOrder) {
  json types = json::array();
  types.push_back({{"name", "varchar"}, {"type", SQL_VARCHAR}, {"params", "max length"}});
  types.push_back({{"name", "int identity"}, {"type", SQL_INTEGER}, {"auto_increment", 1}});
  types.push_back({{"name", "decimal"}, {"type", SQL_DECIMAL}, {"params", "precision,scale"}});
  types.push_back({{"name", "int"}, {"type", SQL_INTEGER}});
  ASSERT_EQ(open({{"types", types}}), SQL_SUCCESS);
  // Rows must keep the script's order rather than being sorted by type or name; the two
  // SQL_INTEGER entries stay at positions 1 and 3.
  std::vector<odbc_type_row> rows = odbc_type_rows(link);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "varchar");
  EXPECT_EQ(rows[0].type, SQL_VARCHAR);
  EXPECT_EQ(rows[0].params, "max length");
  EXPECT_EQ(rows[1].auto_increment, 1);
  // A row scripted without params reports has_params false rather than an empty string.
  EXPECT_FALSE(rows[1].has_params);
  EXPECT_EQ(rows[2].params, "precision,scale");
  EXPECT_EQ(rows[3].name, "int");
  // auto_increment left out of the script reads back as 0.
  EXPECT_EQ(rows[3].auto_increment, 0);
}

TEST_F(ScriptedDriver, QueuedDiagnosticsArriveInOrderWithTheirCodesAndTexts) {
  json diags = json::array();
  diags.push_back({{"state", "23000"}, {"native", 2627}, {"text", "[scripted] Violation of UNIQUE KEY"}});
  diags.push_back({{"state", "01000"}, {"native", 3621}, {"text", "[scripted] The statement has been terminated."}});
  // The rule text is "INSERT", but the statement run below is lowercase; the expected SQL_ERROR
  // shows that the rule still matches it.
  ASSERT_EQ(open({{"statements", {{{"sql", "INSERT"}, {"return", "error"}, {"diags", diags}}}}}), SQL_SUCCESS);
  // exec_diags writes the return code through this pointer.
  SQLRETURN rc = 0;
  std::vector<odbc_diag> got = link.exec_diags("insert into T values (1)", &rc);
  EXPECT_EQ(rc, SQL_ERROR);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].state, "23000");
  EXPECT_EQ(got[0].native, 2627);
  EXPECT_EQ(got[0].text, "[scripted] Violation of UNIQUE KEY");
  EXPECT_EQ(got[1].native, 3621);
  // Drained: the next call starts with an empty queue.
  EXPECT_TRUE(link.diags().empty());
  // An UPDATE matches no rule, so it succeeds and queues no diagnostics of its own.
  EXPECT_EQ(link.exec("UPDATE T SET A = 1"), SQL_SUCCESS);
  EXPECT_TRUE(link.diags().empty());
}

// An ODBC 2 application sees the ODBC 2 forms of the driver's ODBC 3 states: the driver manager
// maps them, and the historian's status table knows both.
TEST_F(ScriptedDriver, DriverManagerGivesOdbc2StatesToAnOdbc2Application) {
  // Each pair is the state the driver posts and the state the application must see; pairs with
  // equal sides pass through unchanged, including an S1000 that the driver posts itself.
  const std::pair<const char*, const char*> cases[] = {
      {"42S02", "S0002"}, {"42S01", "S0001"}, {"42S22", "S0022"}, {"HY000", "S1000"},
      {"23000", "23000"}, {"08S01", "08S01"}, {"42P01", "42P01"}, {"S1000", "S1000"},
  };
  // One rule per state, keyed on "SELECT " plus the state, so each exec below hits only its own
  // rule and returns one diagnostic.
  json rules = json::array();
  for (const auto& [state, odbc2] : cases)
    rules.push_back({{"sql", std::string("SELECT ") + state},
                     {"return", "error"},
                     {"diags", {{{"state", state}, {"native", 7}, {"text", "t"}}}}});
  ASSERT_EQ(open({{"statements", rules}}), SQL_SUCCESS);
  for (const auto& [state, odbc2] : cases) {
    std::vector<odbc_diag> got = link.exec_diags(std::string("SELECT ") + state);
    ASSERT_EQ(got.size(), 1u) << state;
    EXPECT_EQ(got[0].state, odbc2) << state;
    EXPECT_EQ(got[0].native, 7);
  }
}

TEST_F(ScriptedDriver, StillExecutingASetNumberOfTimesThenTheAnswer) {
  // The two wait counts are separate: the type catalog call is held twice and the DELETE three
  // times, so each counter is checked on its own.
  json script = {{"type_info_still_executing", 2},
                 {"types", {{{"name", "char"}, {"type", SQL_CHAR}}}},
                 {"statements", {{{"sql", "DELETE"}, {"still_executing", 3}, {"row_count", 42}}}}};
  ASSERT_EQ(open(script), SQL_SUCCESS);
  int waits = 0;
  SQLRETURN rc;
  while ((rc = link.exec("DELETE FROM T")) == SQL_STILL_EXECUTING) ++waits;
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(waits, 3);
  SQLLEN rows = 0;
  // The rule's row_count of 42 becomes SQLRowCount's answer once the statement has finally
  // succeeded.
  EXPECT_EQ(SQLRowCount(link.stmt(), &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 42);

  waits = 0;
  while ((rc = SQLGetTypeInfo(link.stmt(), SQL_ALL_TYPES)) == SQL_STILL_EXECUTING) ++waits;
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(waits, 2);
}

// A rule used a set number of times, then the next: the duplicate-key test's two inserts.
TEST_F(ScriptedDriver, RulesWithUsesGiveASuccessThenADuplicate) {
  json rules = json::array();
  // times 1 lets this rule serve one matching statement only; the next matching statement falls
  // through to the error rule with the same text.
  rules.push_back({{"sql", "INSERT INTO VQ_TEST"}, {"times", 1}});
  rules.push_back({{"sql", "INSERT INTO VQ_TEST"},
                   {"return", "error"},
                   {"diags", {{{"state", "S1000"}, {"native", 2601}, {"text", "duplicate"}}}}});
  ASSERT_EQ(open({{"statements", rules}}), SQL_SUCCESS);
  EXPECT_EQ(link.exec("INSERT INTO VQ_TEST (FIELD_1) VALUES ('AAA')"), SQL_SUCCESS);
  std::vector<odbc_diag> got = link.exec_diags("insert into VQ_TEST (FIELD_1) VALUES ('AAA')");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].native, 2601);
}

TEST_F(ScriptedDriver, RefusedLoginAndRefusedAutocommit) {
  json refused = {{"connect",
                   {{"return", "error"},
                    {"diags", {{{"state", "28000"}, {"native", 18456}, {"text", "[scripted] Login failed"}}}}}}};
  // The connect rule makes the login itself fail, and the script's state, native code and text
  // must still be readable from the link afterwards.
  EXPECT_EQ(open(refused), SQL_ERROR);
  std::vector<odbc_diag> got = link.diags();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].state, "28000");
  EXPECT_EQ(got[0].native, 18456);
  EXPECT_EQ(got[0].text, "[scripted] Login failed");

  odbc_link other;
  odbc_scratch dir;
  // With autocommit false in the script, the driver refuses to switch autocommit on but accepts
  // switching it off.
  ASSERT_EQ(other.connect(scripted_source(dir, {{"autocommit", false}})), SQL_SUCCESS);
  EXPECT_EQ(SQLSetConnectOption(other.dbc(), SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_ERROR);
  EXPECT_EQ(SQLSetConnectOption(other.dbc(), SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
}

TEST_F(ScriptedDriver, DriverThatDoesNotLoadIsTheDriverManagersError) {
  // This file is never created in the scratch directory, so the driver manager fails the connect;
  // the text is streamed only to show it if the state check fails.
  EXPECT_EQ(link.connect("DRIVER=" + scratch.path("no-such-driver.so")), SQL_ERROR);
  std::vector<odbc_diag> got = link.diags();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].state, "01000") << got[0].text;
}

TEST_F(ScriptedDriver, LogsEveryCallAndNeverThePassword) {
  // The credentials are appended after the scripted source; the log must show UID but mask PWD.
  ASSERT_EQ(link.connect(scripted_source(scratch, {{"types", {{{"name", "char"}, {"type", SQL_CHAR}}}}}) +
                         ";UID=hist;PWD=s3cret"),
            SQL_SUCCESS);
  link.info_text(SQL_DBMS_NAME);
  odbc_type_rows(link);
  link.exec("CREATE TABLE T (A CHAR(3))");
  // The ODBC 2 SQLTransact must reach the driver as SQLEndTran, as the expected "SQLEndTran
  // COMMIT" line shows.
  SQLTransact(link.env(), link.dbc(), SQL_COMMIT);
  std::vector<std::string> log = calls();
  ASSERT_FALSE(log.empty());
  // rfind at position 0 is a prefix test: the connect must be the first call logged.
  EXPECT_EQ(log[0].rfind("SQLDriverConnect ", 0), 0u);
  EXPECT_NE(log[0].find("UID=hist;PWD=***"), std::string::npos);
  for (const std::string& line : log) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  // These are whole-line matches, so the exact formatting of arguments matters; "SQLGetTypeInfo 0"
  // is SQL_ALL_TYPES logged as a number.
  auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
  EXPECT_TRUE(has("SQLGetInfo dbms_name"));
  EXPECT_TRUE(has("SQLGetTypeInfo 0"));
  EXPECT_TRUE(has("SQLBindCol 12 5"));
  EXPECT_TRUE(has("SQLExecDirect CREATE TABLE T (A CHAR(3))"));
  EXPECT_TRUE(has("SQLEndTran COMMIT"));
}

}  // namespace
