// Execution on the ODBC back-end through the scripted driver: parameter arrays in one piece or a
// row at a time by product and mode, the row index of a failing row and the resumption after it,
// the row count of an UPDATE or DELETE, SERIAL inserts of a key already there, the re-prepare of
// the SIMBA driver, the single-thread-select deferral and the parameter conversions.
#include <fstream>

#include "lib/dt_display.h"
#include "lib/hs_names.h"
#include "lib/msgcat.h"
#include "tests/backends/odbc/odbc_statement_fixture.h"

using nlohmann::json;

namespace {

// Each test opens sessions on the scripted driver and checks the driver calls it recorded through
// calls_starting and calls.
class Exec : public OdbcStatement {
 protected:
  // dt_set_display_spec takes no session, so specs set by a test are reset here before the next
  // test.
  void TearDown() override {
    dt_reset_display_formats();
    OdbcStatement::TearDown();
  }
  // Called before scripted in the tests that use it, so the session opens with these settings; the
  // loop over products writes the file again for each product.
  void write_settings(const std::string& text) { std::ofstream(settings.path("vidud.ini")) << text; }

  // A text and a long analog parameter, rows rows: row k holds "name k" and 100 + k.
  SVSTMT* prepare_insert(odbc_session* s, int32_t rows, const char* sql = "INSERT INTO T VALUES (?, ?)") {
    // The text parameter gives only a type and a 21-byte buffer, with the defaults for the rest.
    SVDA* params = odbc_descriptor({{SVDA_MESSAGE, 21}, {SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER}}, rows);
    for (int32_t k = 0; k < rows; ++k) {
      odbc_put_text(params, 0, k, "name " + std::to_string(k));
      odbc_put_long(params, 1, k, 100 + k);
    }
    std::string text = sql;
    return sv_prepare_ex(s, text.data(), params, nullptr, 1);
  }
  // The driver records each row it executes as "row i: v0|v1", where i is the row's index within
  // that execution, so an array gives 0 to n - 1 and each single-row run gives 0.
  std::vector<std::string> executed_rows() const { return calls_starting("row "); }
};

// Builds a scripted answer in which the statement fails with one diagnostic record; tests use the
// whole object or only its "diags".
json error(const char* state, int native, const char* text) {
  return {{"return", "error"}, {"diags", {{{"state", state}, {"native", native}, {"text", text}}}}};
}

// The products with one SQLExecute send the ten rows as a single array; the others, and Informix
// with NONBATCH, execute once per row.
TEST_F(Exec, TenRowsGoAsOneArrayOrOneByOneByProductAndMode) {
  struct mode_case {
    const char* dbms;
    bool non_batch;
    size_t executes;
  } cases[] = {
      {"Informix", false, 1}, {"Informix", true, 10}, {"ACCESS", false, 10}, {"InterBase", false, 10}, {"MySQL", false, 10},
      {"DB2/NT", false, 1},   {"Microsoft SQL Server", false, 1}, {"Oracle7", false, 1},
  };
  for (const mode_case& m : cases) {
    SCOPED_TRACE(std::string(m.dbms) + (m.non_batch ? " NONBATCH" : ""));
    odbc_session* s = scripted({{"dbms_name", m.dbms}});
    ASSERT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
    s->non_batch = m.non_batch ? 1 : 0;
    SVSTMT* c = prepare_insert(s, 10);
    ASSERT_NE(c, nullptr);
    int32_t index = 0;
    EXPECT_EQ(sv_exec_array(c, 10, &index), 0) << sv_errmsg(s, sv_last_error);
    EXPECT_EQ(index, 10);
    EXPECT_EQ(sv_last_error, 0);
    EXPECT_EQ(calls_starting("SQLExecute").size(), m.executes);
    // Each row reaches the driver once, with its own values, and the texts as terminated strings.
    std::vector<std::string> expected;
    // "row 3: name 3|103" when sent as one array, and "row 0: name 3|103" when each row runs
    // alone.
    for (int k = 0; k < 10; ++k)
      expected.push_back("row " + std::to_string(m.executes == 1 ? k : 0) + ": name " + std::to_string(k) + "|" +
                         std::to_string(100 + k));
    EXPECT_EQ(executed_rows(), expected);
    // SQLParamOptions with 10 sets the array size, and it appears only when the rows go as one
    // array.
    EXPECT_EQ(calls_starting("SQLParamOptions 10").size(), m.executes == 1 ? 1u : 0u);
    // The indicators are the caller's again.
    EXPECT_EQ(svda_ind_get(c->params, c->params->var[0], 5), 0);
    close(s);
  }
}

TEST_F(Exec, AFailingRowIsNamedAndTheRestRunOnceWhenResumed) {
  const json fail = error("23000", 1, "duplicate row")["diags"];
  const json array_fails = {{"sql", "INSERT"}, {"times", 1}, {"fail_row", 3}, {"return", "error"}, {"diags", fail}};
  const json three_pass = {{"sql", "INSERT"}, {"times", 3}};
  const json one_fails = {{"sql", "INSERT"}, {"times", 1}, {"return", "error"}, {"diags", fail}};
  struct fail_case {
    const char* name;
    const char* dbms;
    int txn_capable;
    json rules;
    int first_result;
    size_t executes;  // SQLExecute calls up to the failure
    size_t rollbacks;
  } cases[] = {
      // The array is undone and its rows run one by one, the fourth failing again.
      {"array in a transaction", "Informix", 2, {array_fails, three_pass, one_fails}, -1, 5, 1},
      // Without transactions the driver's row statuses name the row.
      {"array without transactions", "Informix", 0, {array_fails}, -2, 1, 0},
      // One by one: three rows pass, the fourth fails.
      {"row by row", "MySQL", 2, {three_pass, one_fails}, -1, 4, 0},
  };
  // Traces of the SQLExecute counts: the transaction case has 1 array plus 3 passing plus 1
  // failing, which makes 5; the row-by-row case has 3 plus 1, which makes 4.
  for (const fail_case& f : cases) {
    SCOPED_TRACE(f.name);
    odbc_session* s = scripted({{"dbms_name", f.dbms}, {"txn_capable", f.txn_capable}, {"statements", f.rules}});
    ASSERT_NE(s, nullptr);
    SVSTMT* c = prepare_insert(s, 10);
    ASSERT_NE(c, nullptr);
    int32_t index = 0;
    EXPECT_EQ(sv_exec_array(c, 10, &index), f.first_result);
    // In every case the reported failing row is the fourth, index 3.
    EXPECT_EQ(index, 3);
    EXPECT_EQ(sv_status(sv_last_error), HSDUPLICATE);
    EXPECT_NE(std::string(sv_errmsg(s, sv_last_error)).find("duplicate row"), std::string::npos);
    EXPECT_EQ(calls_starting("SQLExecute").size(), f.executes);
    EXPECT_EQ(calls_starting("SQLEndTran ROLLBACK").size(), f.rollbacks);
    // The caller goes on after the failed row: the six others run once each, row by row.
    index = 4;
    EXPECT_EQ(sv_exec_array(c, 10, &index), 0) << sv_errmsg(s, sv_last_error);
    EXPECT_EQ(index, 10);
    EXPECT_EQ(calls_starting("SQLExecute").size(), f.executes + 6);
    std::vector<std::string> rows = executed_rows();
    ASSERT_GE(rows.size(), 6u);
    // Keeps only the last six recorded rows, those of the resumed call.
    rows.erase(rows.begin(), rows.end() - 6);
    for (int k = 4; k < 10; ++k)
      EXPECT_EQ(rows[k - 4], "row 0: name " + std::to_string(k) + "|" + std::to_string(100 + k));
    close(s);
  }
}

TEST_F(Exec, ArrayInATransactionIsCommittedOnce) {
  // txn_capable is not set here, unlike in the cases above.
  odbc_session* s = scripted({{"dbms_name", "Informix"}});
  ASSERT_NE(s, nullptr);
  SVSTMT* c = prepare_insert(s, 5);
  ASSERT_NE(c, nullptr);
  int32_t index = 0;
  EXPECT_EQ(sv_exec_array(c, 5, &index), 0);
  EXPECT_EQ(calls_starting("SQLEndTran COMMIT").size(), 1u);
  EXPECT_TRUE(calls_starting("SQLEndTran ROLLBACK").empty());
  // Autocommit off for the array, on again after it.
  const std::string off = "SQLSetConnectAttr " + std::to_string(SQL_ATTR_AUTOCOMMIT) + " 0";
  const std::string on = "SQLSetConnectAttr " + std::to_string(SQL_ATTR_AUTOCOMMIT) + " 1";
  std::vector<std::string> switches;
  for (const std::string& line : calls())
    if (line == off || line == on) switches.push_back(line);
  // Only the last two switches are compared: off just before the array's commit, and on after it.
  ASSERT_GE(switches.size(), 2u);
  EXPECT_EQ(switches[switches.size() - 2], off);
  EXPECT_EQ(switches.back(), on);
}

TEST_F(Exec, UpdateOrDeleteOfNoRowIsTheEndOfData) {
  struct count_case {
    const char* sql;
    int32_t rows;
    int row_count;
    int result;
  } cases[] = {
      {"UPDATE T SET A = ? WHERE B = ?", 1, 0, -1},
      {"delete from T where A = ? and B = ?", 1, 0, -1},
      {"UPDATE T SET A = ? WHERE B = ?", 3, 2, -2},  // one of three rows touched nothing
      {"UPDATE T SET A = ? WHERE B = ?", 3, 7, 0},   // rows that touch several rows each
      {"UPDATE T SET A = ? WHERE B = ?", 1, 1, 0},
  };
  // rows is the statement's array size and row_count is the count the driver gives for the whole
  // execution; with txn_capable 0 the array is not undone, so a total of 2 for 3 rows ends with -2
  // while 7 passes.
  for (const count_case& k : cases) {
    SCOPED_TRACE(std::string(k.sql) + " " + std::to_string(k.rows));
    odbc_session* s = scripted(
        {{"dbms_name", "Informix"}, {"txn_capable", 0}, {"statements", {{{"sql", ""}, {"row_count", k.row_count}}}}});
    ASSERT_NE(s, nullptr);
    SVSTMT* c = prepare_insert(s, k.rows, k.sql);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(sv_exec(c), k.result);
    if (k.result != 0) {
      EXPECT_EQ(sv_last_error, SQL_NO_DATA_FOUND);
      EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
      // The message holds the catalog text for ERR_HSENDOFFETCH.
      EXPECT_NE(std::string(sv_errmsg(s, sv_last_error)).find(msgcat_lookup("ERR_HSENDOFFETCH")), std::string::npos);
    }
    close(s);
  }
  // In a transaction the array is undone and its rows run alone: the one that touched nothing fails.
  {
    // The array's count of 2 for 3 rows undoes it; alone, row 0 gives 1 and row 1 gives 0, so row
    // 1 fails; the last rule answers 1 for the rest.
    const json rules = {{{"sql", "UPDATE"}, {"times", 1}, {"row_count", 2}},
                        {{"sql", "UPDATE"}, {"times", 1}, {"row_count", 1}},
                        {{"sql", "UPDATE"}, {"times", 1}, {"row_count", 0}},
                        {{"sql", "UPDATE"}, {"row_count", 1}}};
    odbc_session* s = scripted({{"dbms_name", "Informix"}, {"statements", rules}});
    SVSTMT* c = prepare_insert(s, 3, "UPDATE T SET A = ? WHERE B = ?");
    ASSERT_NE(c, nullptr);
    int32_t index = 0;
    EXPECT_EQ(sv_exec_array(c, 3, &index), -1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
    // Resumes past the failed row, and row 2 gets a count of 1 and passes.
    index = 2;
    EXPECT_EQ(sv_exec_array(c, 3, &index), 0);
    close(s);
  }
  // Without parameters.
  odbc_session* s = scripted({{"dbms_name", "Informix"}, {"statements", {{{"sql", "DELETE"}, {"row_count", 0}}}}});
  char text[] = "DELETE FROM T";
  SVSTMT* c = sv_prepare_ex(s, text, nullptr, nullptr, 1);
  ASSERT_NE(c, nullptr);
  // A DELETE without parameters that touches nothing also ends with -1 and HSENDOFFETCH.
  EXPECT_EQ(sv_exec(c), -1);
  EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
}

TEST_F(Exec, SerialInsertPassesOnlyOnARealDuplicateKey) {
  // Only the native code listed for the product lets a SERIAL insert pass: 2601 passes, while 515
  // fails with the same SQLSTATE 23000, and so does the HY000 deadlock.
  write_settings("[Microsoft SQL Server]\nIllegalDuplicateKey=2601\n");
  struct serial_case {
    json answer;
    int result;
  } cases[] = {
      {error("23000", 2601, "Cannot insert duplicate key row"), 0},
      {error("23000", 515, "Cannot insert the value NULL"), -1},
      {error("HY000", 0, "deadlock"), -1},
  };
  for (const serial_case& k : cases) {
    odbc_session* s = scripted({{"dbms_name", "Microsoft SQL Server"}, {"statements", {{{"sql", "INSERT"}, {"return", "error"}, {"diags", k.answer["diags"]}}}}});
    ASSERT_NE(s, nullptr);
    SVSTMT* c = prepare_insert(s, 1, "INSERT INTO SERIAL VALUES (?, ?)");
    ASSERT_NE(c, nullptr);
    auto* oc = static_cast<odbc_cursor*>(c);
    oc->kind = ODBC_SERIAL_INSERT;
    EXPECT_EQ(sv_exec(c), k.result) << k.answer.dump();
    EXPECT_EQ(sv_last_error, k.result == 0 ? 0 : SQL_ERROR);
    // sv_exec sets the kind back to 0, so the next sv_exec runs as an ordinary insert and reports
    // the duplicate.
    EXPECT_EQ(oc->kind, 0);
    // An ordinary insert reports even a duplicate.
    EXPECT_EQ(sv_exec(c), -1);
    close(s);
  }
}

TEST_F(Exec, SerialInsertPassesOnEachProductsDuplicateCode) {
  const struct {
    const char* dbms;
    int native;
  } products[] = {{"ACCESS", -1605}, {"Microsoft SQL Server", 2601}, {"Oracle7", 1},      {"SQL Server", 2601},
                  {"DB2/NT", -803},  {"Informix", -239},             {"InterBase", -803}, {"MySQL", 1062}};
  for (const auto& p : products) {
    SCOPED_TRACE(p.dbms);
    // Each product gets its own section and native code; the SQLSTATE is S1000, so the pass rests
    // on the native code alone.
    write_settings(std::string("[") + p.dbms + "]\nIllegalDuplicateKey=" + std::to_string(p.native) + "\n");
    odbc_session* s = scripted({{"dbms_name", p.dbms},
                                {"statements", {{{"sql", "INSERT"}, {"return", "error"}, {"diags", error("S1000", p.native, "dup")["diags"]}}}}});
    ASSERT_NE(s, nullptr);
    SVSTMT* c = prepare_insert(s, 1, "INSERT INTO SERIAL VALUES (?, ?)");
    ASSERT_NE(c, nullptr);
    static_cast<odbc_cursor*>(c)->kind = ODBC_SERIAL_INSERT;
    EXPECT_EQ(sv_exec(c), 0) << sv_errmsg(s, sv_last_error);
    close(s);
  }
}

// With the driver SIMBA.DLL, a duplicate-key failure of a plain insert gives -1 with HSDUPLICATE,
// and the statement is prepared again, which takes the SQLPrepare count from 1 to 2.
TEST_F(Exec, SimbaDriverPreparesAgainAfterADuplicate) {
  write_settings("[ACCESS]\nIllegalDuplicateKey=-1605\n");
  odbc_session* s = scripted({{"dbms_name", "ACCESS"},
                              {"driver_name", "SIMBA.DLL"},
                              {"statements", {{{"sql", "INSERT"}, {"return", "error"}, {"diags", error("23000", -1605, "dup")["diags"]}}}}});
  ASSERT_NE(s, nullptr);
  SVSTMT* c = prepare_insert(s, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(calls_starting("SQLPrepare INSERT").size(), 1u);
  EXPECT_EQ(sv_exec(c), -1);
  EXPECT_EQ(sv_status(sv_last_error), HSDUPLICATE);
  EXPECT_EQ(calls_starting("SQLPrepare INSERT").size(), 2u);
}

TEST_F(Exec, QueryOnASingleThreadSelectSourceWaitsForTheFirstFetch) {
  write_settings("[Informix]\nSingleThreadSelect=yes\n");
  odbc_session* s = scripted({{"dbms_name", "Informix"}});
  ASSERT_NE(s, nullptr);
  // The setting in the Informix section turns on ODBC_SINGLE_THREAD_SELECT for the connection.
  ASSERT_TRUE(s->connection->flags & ODBC_SINGLE_THREAD_SELECT);
  SVDA* results = odbc_descriptor({{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, SQL_INTEGER, 10, SVDA_DIR_OUTPUT}}, 3);
  char text[] = "SELECT A FROM T";
  SVSTMT* c = sv_prepare_ex(s, text, nullptr, results, 1);
  ASSERT_NE(c, nullptr);
  // The select returns 0 at once and is left ODBC_DEFERRED, with no SQLExecute yet.
  EXPECT_EQ(sv_exec(c), 0);
  EXPECT_EQ(static_cast<odbc_cursor*>(c)->state, ODBC_DEFERRED);
  EXPECT_TRUE(calls_starting("SQLExecute").empty());
}

TEST_F(Exec, DateAndTimeParametersFromTextAndSeconds) {
  ASSERT_EQ(dt_set_display_spec("Date=year-mo-dy"), 0);
  ASSERT_EQ(dt_set_display_spec("Time=hr:mi:sc"), 0);
  odbc_session* s = scripted({{"dbms_name", "Informix"}});
  ASSERT_NE(s, nullptr);
  // 1980-01-02 00:01:01 is 86461 seconds after the epoch of long analog dates.
  SVDA* params = odbc_descriptor({{SVDA_MESSAGE, 24, SVDA_CLASS_DATE, SQL_TIMESTAMP, 23},
                                  {SVDA_MESSAGE, 11, SVDA_CLASS_DATE, SQL_DATE, 10},
                                  {SVDA_MESSAGE, 13, SVDA_CLASS_DATE, SQL_TIME, 12},
                                  {SVDA_LONG_ANALOG, 4, SVDA_CLASS_DATE, SQL_TIMESTAMP, 19}},
                                 3);
  // The third stamp is a leap day, which the date conversion must accept.
  const char* stamps[] = {"2024-03-05 10:11:12", "1999-12-31 23:59:59", "2024-02-29 00:00:00"};
  for (int k = 0; k < 3; ++k) {
    dt_record r{};
    // Each stamp is first checked to parse in the combined display format; on failure the format
    // is printed.
    ASSERT_EQ(dt_parse(stamps[k], &r, DT_COMBINED), 0) << stamps[k] << " " << dt_display_format(DT_COMBINED);
    odbc_put_text(params, 0, k, stamps[k]);
    odbc_put_text(params, 1, k, std::string(stamps[k]).substr(0, 10));
    odbc_put_text(params, 2, k, std::string(stamps[k]).substr(11));
    // Row k's LA is k seconds past 00:01:01: k = 2 gives 86463, sent as 1980-01-02 00:01:03.
    odbc_put_long(params, 3, k, 86461 + k);
  }
  char text[] = "INSERT INTO T VALUES (?, ?, ?, ?)";
  SVSTMT* c = sv_prepare_ex(s, text, params, nullptr, 1);
  ASSERT_NE(c, nullptr);
  int32_t index = 0;
  ASSERT_EQ(sv_exec_array(c, 3, &index), 0) << sv_errmsg(s, sv_last_error);
  // Timestamps reach the driver with ".000" milliseconds, while dates and times carry none.
  EXPECT_EQ(executed_rows(), (std::vector<std::string>{
                                 "row 0: 2024-03-05 10:11:12.000|2024-03-05|10:11:12|1980-01-02 00:01:01.000",
                                 "row 1: 1999-12-31 23:59:59.000|1999-12-31|23:59:59|1980-01-02 00:01:02.000",
                                 "row 2: 2024-02-29 00:00:00.000|2024-02-29|00:00:00|1980-01-02 00:01:03.000",
                             }));
  // A date the format refuses fails its own row only: the rows before it run, the caller goes on
  // after it.
  odbc_put_text(params, 1, 1, "2024-13-01");
  index = 0;
  // Row 0 runs and row 1 fails in the back-end's own date conversion, with ODBC_OWN_KEY and a
  // message starting with the ERR_INVDATE text.
  EXPECT_EQ(sv_exec_array(c, 3, &index), -1);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(sv_last_error, ODBC_OWN_KEY);
  EXPECT_EQ(sv_status(sv_last_error), HSDBERROR);
  EXPECT_EQ(std::string(sv_errmsg(s, sv_last_error)).rfind(msgcat_lookup("ERR_INVDATE"), 0), 0u);
  index = 2;
  EXPECT_EQ(sv_exec_array(c, 3, &index), 0);
  const std::vector<std::string> rows = executed_rows();
  // Five rows: three from the first call, then rows 0 and 2, each recorded as "row 0" because
  // after the failure they run alone; only the first 33 characters are compared.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3].substr(0, 33), "row 0: 2024-03-05 10:11:12.000|20");
  EXPECT_EQ(rows[4].substr(0, 33), "row 0: 2024-02-29 00:00:00.000|20");
}

TEST_F(Exec, OutputTextsComeBackCutOfTrailingBlanks) {
  // The scripted outputs answer the three parameters in order: trailing blanks for the first, an
  // empty text for the second, and null for the third.
  const json call = {{"sql", "{call"}, {"outputs", json::array({"xyz       ", "", nullptr})}};
  odbc_session* s = scripted({{"dbms_name", "Informix"}, {"statements", json::array({call})}});
  ASSERT_NE(s, nullptr);
  SVDA* params = odbc_descriptor({{SVDA_MESSAGE, 11, SVDA_CLASS_CHARACTER, SQL_CHAR, 10, SVDA_DIR_INOUT},
                                  {SVDA_MESSAGE, 11, SVDA_CLASS_CHARACTER, SQL_CHAR, 10, SVDA_DIR_INPUT},
                                  {SVDA_MESSAGE, 11, SVDA_CLASS_CHARACTER, SQL_CHAR, 10, SVDA_DIR_OUTPUT}},
                                 1);
  odbc_put_text(params, 0, 0, "abc     ");
  odbc_put_text(params, 1, 0, "in  ");
  odbc_put_text(params, 2, 0, "zzz");
  char text[] = "{call P(?, ?, ?)}";
  SVSTMT* c = sv_prepare_ex(s, text, params, nullptr, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sv_exec(c), 0) << sv_errmsg(s, sv_last_error);
  // The input and output text goes with its blanks, and the output-only parameter is sent as NULL.
  EXPECT_EQ(executed_rows(), (std::vector<std::string>{"row 0: abc     |in  |NULL"}));
  // The trailing blanks of "xyz       " are cut, and the input-only text keeps its own blanks.
  EXPECT_EQ(odbc_get_text(params, 0, 0), "xyz");
  EXPECT_EQ(svda_ind_get(params, params->var[0], 0), 0);
  EXPECT_EQ(odbc_get_text(params, 1, 0), "in  ");
  EXPECT_EQ(svda_ind_get(params, params->var[1], 0), 0);
  EXPECT_EQ(svda_ind_get(params, params->var[2], 0), -1);  // the procedure gave NULL
  // A procedure call reads its row count for its outputs.
  EXPECT_EQ(calls_starting("SQLRowCount").size(), 1u);
}

TEST_F(Exec, ProcedureCallOnMicrosoftSqlServerReadsItsResultsToTheEnd) {
  // Unlike the Informix call above, a procedure call here runs SQLMoreResults once and does not
  // call SQLRowCount.
  odbc_session* s = scripted({{"dbms_name", "Microsoft SQL Server"}});
  ASSERT_NE(s, nullptr);
  SVDA* params = odbc_descriptor({{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER}}, 1);
  odbc_put_long(params, 0, 0, 7);
  char text[] = "{call P(?)}";
  SVSTMT* c = sv_prepare_ex(s, text, params, nullptr, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sv_exec(c), 0) << sv_errmsg(s, sv_last_error);
  EXPECT_EQ(calls_starting("SQLMoreResults").size(), 1u);
  EXPECT_TRUE(calls_starting("SQLRowCount").empty());  // the results ran to their end
}

}  // namespace
