// Describes of the ODBC back-end: a table of every common column type on the three real servers,
// the unique-index describe, statement texts and their parameters, procedure-call escapes and the
// per-product branches through the scripted driver, and the refusals that keep request texts out
// of the SQL a describe prepares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>

#include "backends/odbc/odbc_backend.h"
#include "backends/odbc/odbc_describe.h"
#include "lib/hs_names.h"
#include "lib/msgcat.h"
#include "tests/backends/odbc/odbc_statement_fixture.h"

using nlohmann::json;

namespace {

// Whether the call log holds a line.
class OdbcBackend : public OdbcStatement {
 protected:
  // Matches whole log lines exactly, so "SQLDescribeParam 3" does not match a longer line that
  // merely begins with it.
  bool called(const std::string& line) {
    const std::vector<std::string> log = calls();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
};

// sql_type 0 means the SQL type is not checked.
struct entry_want {
  const char* name;
  uint16_t type, width;
  int16_t sql_class;
  int sql_len;  // -1: the driver's column size, not checked
  int16_t sql_type;
};

// The ASSERT on the index returns only from this helper, so the calling test goes on after a short
// descriptor. Names are compared without regard to case, because drivers may return them in either
// case.
void expect_entry(const SVDA* d, int i, const entry_want& w) {
  ASSERT_LT(i, d->count);
  const svda_var& v = d->var[i];
  SCOPED_TRACE(w.name);
  EXPECT_STRCASEEQ(v.name, w.name);
  EXPECT_EQ(v.type, w.type);
  EXPECT_EQ(v.width, w.width);
  EXPECT_EQ(v.sql_class, w.sql_class);
  if (w.sql_len >= 0) {
    EXPECT_EQ(v.sql_len, w.sql_len);
  }
  if (w.sql_type != 0) {
    EXPECT_EQ(odbc_var_sql_type(const_cast<svda_var&>(v)), w.sql_type);
  }
}

// Worked rows: VARCHAR of size 40 gets width 41 and length 40. The long types are capped at width
// 255 and length 254. The three date and time types share class 52, with lengths 6, 6 and 16. Each
// case's digits come back as the scale.
TEST(OdbcTypeMapping, GivesEachOdbcTypeItsValueTypeWidthClassAndLength) {
  struct mapping_case {
    int16_t sql_type;
    uint64_t size;
    int16_t digits;
    uint16_t type, width;
    int16_t sql_class;
    uint16_t sql_len;
  };
  const mapping_case cases[] = {
      {SQL_BIT, 1, 0, SVDA_DIGITAL, 2, 51, 1},
      {SQL_TINYINT, 3, 0, SVDA_ANALOG, 2, 51, 3},
      {SQL_SMALLINT, 5, 0, SVDA_ANALOG, 2, 51, 5},
      {SQL_BINARY, 8, 0, SVDA_ANALOG, 2, 51, 8},
      {SQL_INTEGER, 10, 0, SVDA_LONG_ANALOG, 4, 51, 10},
      {SQL_BIGINT, 19, 0, SVDA_FLOAT, 8, 51, 19},
      {SQL_NUMERIC, 8, 2, SVDA_FLOAT, 8, 51, 8},
      {SQL_DECIMAL, 12, 4, SVDA_FLOAT, 8, 51, 12},
      {SQL_FLOAT, 15, 0, SVDA_FLOAT, 8, 51, 15},
      {SQL_REAL, 7, 0, SVDA_FLOAT, 8, 51, 7},
      {SQL_DOUBLE, 15, 0, SVDA_FLOAT, 8, 51, 15},
      {SQL_DATE, 10, 0, SVDA_MESSAGE, 11, 52, 6},
      {SQL_TIME, 8, 0, SVDA_MESSAGE, 9, 52, 6},
      {SQL_TIMESTAMP, 23, 3, SVDA_MESSAGE, 20, 52, 16},
      {SQL_VARCHAR, 40, 0, SVDA_MESSAGE, 41, 50, 40},
      {SQL_CHAR, 32766, 0, SVDA_MESSAGE, 32767, 50, 32766},
      {SQL_LONGVARCHAR, 2147483647, 0, SVDA_MESSAGE, 255, 50, 254},
      {SQL_VARBINARY, 32767, 0, SVDA_MESSAGE, 255, 50, 254},
  };
  for (const mapping_case& c : cases) {
    SCOPED_TRACE(c.sql_type);
    svda_var v{};
    sql_type_to_var(v, c.sql_type, c.size, c.digits);
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.sql_class, c.sql_class);
    EXPECT_EQ(v.sql_len, c.sql_len);
    EXPECT_EQ(odbc_var_sql_type(v), c.sql_type);
    EXPECT_EQ(odbc_var_scale(v), c.digits);
  }
}

// --- Products only the scripted driver plays ---------------------------------------------------

class ScriptedDescribe : public OdbcBackend {
 protected:
  // Overwrites the settings with key 0 for the product, so opening skips the duplicate-key test. A
  // null session is only reported, so callers still check it.
  odbc_session* product(const std::string& dbms, json script) {
    std::ofstream(settings.path("vidud.ini")) << "[" << dbms << "]\nIllegalDuplicateKey=0\n";
    script["dbms_name"] = dbms;
    odbc_session* s = scripted(script);
    EXPECT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
    return s;
  }
};

TEST_F(ScriptedDescribe, DescribesTheParametersOfAProcedureCallEscape) {
  const json params = json::array({{{"type", SQL_INTEGER}, {"size", 10}},
                                   {{"type", SQL_VARCHAR}, {"size", 20}},
                                   {{"type", SQL_TIMESTAMP}, {"size", 23}, {"digits", 3}}});
  // The rule matches the call text from "{?= call P", and its params give the driver's count and
  // types.
  const json statements = json::array({{{"sql", "{?= call P"}, {"params", params}}});
  // Without SQLNumParams the markers outside quotes are counted; SQLDescribeParam types them.
  odbc_session* s = product("Procs", {{"procedures", "Y"},
                                      {"functions", {"SQLRowCount", "SQLDescribeParam"}},
                                      {"statements", statements}});
  // Of the markers "?=", "?", "'?'" and "?", the quoted one is skipped, so the text counts 3 and
  // SQLDescribeParam is called for 3.
  ASSERT_NE(s, nullptr);
  std::string call = "  {?= call P(?, '?', ?)}";
  SVDA* raw = nullptr;
  SVDA* results = nullptr;
  ASSERT_EQ(sv_describe_sql(s, call.data(), &raw, &results), 0) << sv_errmsg(s, sv_last_error);
  svda_ptr d(raw);
  EXPECT_EQ(results, nullptr);
  ASSERT_NE(raw, nullptr);
  ASSERT_EQ(d->count, 3);
  // The return value is the output entry, nullable 1. The other entries are named Var2 and Var3,
  // with unknown direction and nullable -1.
  expect_entry(d.get(), 0, {"RETURN_VALUE", SVDA_LONG_ANALOG, 4, 51, 10, SQL_INTEGER});
  EXPECT_EQ(d->var[0].direction, SVDA_DIR_OUTPUT);
  EXPECT_EQ(d->var[0].nullable, 1);
  expect_entry(d.get(), 1, {"Var2", SVDA_MESSAGE, 21, 50, 20, SQL_VARCHAR});
  expect_entry(d.get(), 2, {"Var3", SVDA_MESSAGE, 20, 52, 16, SQL_TIMESTAMP});
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(d->var[i].direction, SVDA_DIR_UNKNOWN);
    EXPECT_EQ(d->var[i].nullable, -1);
  }
  EXPECT_FALSE(called("SQLNumParams"));
  EXPECT_TRUE(called("SQLDescribeParam 3"));
  EXPECT_FALSE(called("SQLExecute"));

  // With SQLNumParams and without SQLDescribeParam: the driver's count, entries without types.
  odbc_session* counted = product("Counted", {{"procedures", "Y"}, {"functions", {"SQLNumParams"}},
                                              {"statements", statements}});
  // The text has two markers, but SQLNumParams returns the script's three, so entry 2 exists with
  // type and width 0.
  ASSERT_NE(counted, nullptr);
  std::string plain = "{?= call P(?)}";
  ASSERT_EQ(sv_describe_sql(counted, plain.data(), &raw, nullptr), 0);
  svda_ptr c(raw);
  ASSERT_NE(raw, nullptr);
  ASSERT_EQ(c->count, 3);
  EXPECT_STREQ(c->var[2].name, "Var3");
  EXPECT_EQ(c->var[2].type, 0);
  EXPECT_EQ(c->var[2].width, 0);

  // A data source without procedures refuses the call.
  odbc_session* none = product("NoProcs", {{"procedures", "N"}});
  // With procedures "N", the describe fails with -1 and leaves the output pointer null.
  ASSERT_NE(none, nullptr);
  ASSERT_EQ(sv_describe_sql(none, plain.data(), &raw, nullptr), -1);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(sv_status(sv_last_error), HSNOTSUPPORTED);
}

// Empty columns make the table's describe fail everywhere; only DB2/NT returns null without any
// error set.
TEST_F(ScriptedDescribe, NoResultColumnIsNoTableExceptOnDb2) {
  const json statements = json::array({{{"sql", "SELECT * FROM EMPTY"}, {"columns", json::array()}}});
  for (const std::string dbms : {"DB2/NT", "Microsoft SQL Server"}) {
    SCOPED_TRACE(dbms);
    odbc_session* s = product(dbms, {{"statements", statements}});
    ASSERT_NE(s, nullptr);
    std::string table = "EMPTY";
    EXPECT_EQ(sv_describe(s, table.data()), nullptr);
    if (dbms == "DB2/NT") {
      EXPECT_EQ(sv_last_error, 0);
      continue;
    }
    EXPECT_EQ(sv_last_error, SQL_ERROR);
    EXPECT_EQ(sv_status(sv_last_error), HSNOTABLE);
    // Its own text, not the one of a report before it.
    EXPECT_STREQ(sv_errmsg(s, sv_last_error), msgcat_lookup("ODBCERR_NOCOLUMNS"));
  }
}

TEST_F(ScriptedDescribe, ReportsTheFailingCallWithTheDriversText) {
  const json statements = json::array(
      {{{"sql", "SELECT * FROM GONE"},
        {"prepare", {{"return", "error"}, {"diags", {{{"state", "S0002"}, {"native", 208}, {"text", "Invalid object name"}}}}}}}});
  // The prepare's state S0002 is reported with status HSNOTABLE, and the text names SQLPrepare and
  // the driver's message.
  odbc_session* s = product("SQL Server", {{"statements", statements}});
  ASSERT_NE(s, nullptr);
  std::string table = "GONE";
  EXPECT_EQ(sv_describe(s, table.data()), nullptr);
  EXPECT_EQ(sv_last_error, SQL_ERROR);
  EXPECT_EQ(sv_status(sv_last_error), HSNOTABLE);
  const std::string text = sv_errmsg(s, sv_last_error);
  EXPECT_NE(text.find("(SQLPrepare)"), std::string::npos) << text;
  EXPECT_NE(text.find("Invalid object name"), std::string::npos) << text;
  // The own statement is left closed, unbound and reset.
  const std::vector<std::string> log = calls();
  ASSERT_GE(log.size(), 3u);
  // The last call is the parameter reset, so the statement handle ends unbound and reset after the
  // failure.
  EXPECT_EQ(log[log.size() - 1], "SQLFreeStmt RESET_PARAMS");
}

// The "SELECT" rule answers every query here with one INTEGER column.
TEST_F(ScriptedDescribe, AccessRunsAQueryWithoutParametersToDescribeIt) {
  const json columns = json::array({{{"name", "A"}, {"type", SQL_INTEGER}}});
  const json statements = json::array({{{"sql", "SELECT"}, {"columns", columns}}});
  struct access_case {
    const char* dbms;
    const char* text;
    bool runs;
  };
  // Only ACCESS with a plain SELECT is executed. A parameter or an INTO clause stops it, and
  // Informix never executes.
  const access_case cases[] = {
      {"ACCESS", "SELECT A FROM T", true},
      {"ACCESS", "SELECT A FROM T WHERE A = ?", false},
      {"ACCESS", "SELECT A INTO COPY FROM T", false},  // would make a table
      {"Informix", "SELECT A FROM T", false},
  };
  for (const access_case& c : cases) {
    SCOPED_TRACE(std::string(c.dbms) + ": " + c.text);
    odbc_session* s = product(c.dbms, {{"statements", statements}});
    ASSERT_NE(s, nullptr);
    std::string text = c.text;
    SVDA* results = nullptr;
    ASSERT_EQ(sv_describe_sql(s, text.data(), nullptr, &results), 0) << sv_errmsg(s, sv_last_error);
    svda_ptr r(results);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(r->count, 1);
    EXPECT_EQ(called("SQLExecute"), c.runs);
  }
}

TEST_F(ScriptedDescribe, UniqueIndexTakesTheFirstUniqueIndexOfTheStatistics) {
  // SQLStatistics rows: qualifier, owner, table, non-unique, index qualifier, index name, type,
  // position, column, ...; a type 0 row gives the table's statistics.
  const auto row = [](const json& index, int type, int position, const json& column) {
    // Builds one 13-column statistics row; the fourth column is 0, so every index listed is
    // unique.
    return json::array({nullptr, nullptr, "PLANT", 0, nullptr, index, type, position, column, "A", 0, 0, nullptr});
  };
  // The table-statistics row is skipped, PLANT_U is first and gives TAG and STAMP by position, and
  // PLANT_V is never read.
  const json stats = json::array({row(nullptr, SQL_TABLE_STAT, 0, nullptr), row("PLANT_U", SQL_INDEX_OTHER, 1, "TAG"),
                                  row("PLANT_U", SQL_INDEX_OTHER, 2, "STAMP"), row("PLANT_V", SQL_INDEX_OTHER, 1, "ID")});
  json stat_columns = json::array();
  // Columns C1 to C13 match the thirteen values of each row.
  for (int i = 0; i < 13; ++i) stat_columns.push_back({{"name", "C" + std::to_string(i + 1)}});
  const json statements = json::array(
      {{{"sql", "SQLStatistics dbo.PLANT"}, {"columns", stat_columns}, {"rows", stats}},
       {{"sql", "SQLStatistics PLANT"}, {"columns", stat_columns}, {"rows", stats}},
       {{"sql", "SQLStatistics OTHER"}, {"columns", stat_columns}},
       {{"sql", "SELECT TAG, STAMP FROM "},
        {"columns", {{{"name", "TAG"}, {"type", SQL_CHAR}, {"size", 32}}, {{"name", "STAMP"}, {"type", SQL_TIMESTAMP}}}}}});
  odbc_session* s = product("Microsoft SQL Server", {{"statements", statements}});
  ASSERT_NE(s, nullptr);
  // A qualified name is passed unchanged to SQLStatistics and into the SELECT of the index
  // columns.
  for (std::string table : {"PLANT", "dbo.PLANT"}) {
    SCOPED_TRACE(table);
    SVDA* raw = sv_describe_unique_index(s, table.data());
    svda_ptr d(raw);
    ASSERT_NE(raw, nullptr) << sv_errmsg(s, sv_last_error);
    ASSERT_EQ(d->count, 2);
    expect_entry(d.get(), 0, {"TAG", SVDA_MESSAGE, 33, 50, 32, SQL_CHAR});
    expect_entry(d.get(), 1, {"STAMP", SVDA_MESSAGE, 20, 52, 16, SQL_TIMESTAMP});
    EXPECT_TRUE(called("SQLPrepare SELECT TAG, STAMP FROM " + table)) << table;
  }
  // No statistics rows: no unique index, the no-rows answer.
  std::string other = "OTHER";
  // OTHER has no statistics rows, which yields HSENDOFFETCH rather than an error about the table.
  EXPECT_EQ(sv_describe_unique_index(s, other.data()), nullptr);
  EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
}

// --- The real servers -------------------------------------------------------------------------

struct real_source {
  const char* label;
  const char* env;
  // The type word differs per server: TIMESTAMP or DATETIME.
  const char* timestamp;  // the type word of a date and time column
  int16_t numeric_scale;  // the decimal digits the driver gives a NUMERIC(8,2)
};

// Prints the label in gtest messages instead of the struct's bytes.
void PrintTo(const real_source& c, std::ostream* out) { *out << c.label; }

class RealDescribe : public OdbcBackend, public ::testing::WithParamInterface<real_source> {
 protected:
  // An unset variable stays empty, so connect fails its assertion.
  std::string target() {
    std::string text = odbc_source_from_env(GetParam().env);
    if (!text.empty() && std::string(GetParam().env) == "VQ_ODBC_SQLITE")
      text += ";DATABASE=" + settings.path("sqlite.db");
    return text;
  }
  // The link runs setup SQL outside the back-end. Its assertions return only from here, so each
  // test checks HasFatalFailure next.
  void connect() {
    const std::string text = target();
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(SQL_SUCCEEDED(link.connect(text)));
    s = open_target(text);
    ASSERT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
  }
  // A failure reports the SQL and the first diagnostic's text.
  void run(const std::string& sql) {
    SQLRETURN rc = 0;
    std::vector<odbc_diag> d = link.exec_diags(sql, &rc);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << (d.empty() ? "" : d[0].text);
  }
  std::string count(const std::string& table) { return link.scalar("SELECT COUNT(*) FROM " + table); }

  odbc_link link;
  odbc_session* s = nullptr;
};

TEST_P(RealDescribe, DescribesATableOfEveryCommonColumnType) {
  connect();
  if (HasFatalFailure()) return;
  const std::string table = odbc_unique_name("VQ_DESC");
  // Removes a table left by an earlier run; the result is ignored because the table is usually
  // absent.
  link.exec_diags("DROP TABLE " + table);
  run("CREATE TABLE " + table +
      " (C CHAR(10), V VARCHAR(40), S SMALLINT, I INTEGER, N NUMERIC(8,2), R REAL, F DOUBLE PRECISION, "
      "D DATE, T TIME, TS " + GetParam().timestamp + ")");
  SVDA* raw = sv_describe(s, const_cast<char*>(table.c_str()));
  svda_ptr d(raw);
  ASSERT_NE(raw, nullptr) << sv_errmsg(s, sv_last_error);
  EXPECT_EQ(sv_last_error, 0);
  ASSERT_EQ(d->count, 10);
  // CHAR's SQL type is not checked, only its width 11 and length 10.
  expect_entry(d.get(), 0, {"C", SVDA_MESSAGE, 11, 50, 10, 0});
  expect_entry(d.get(), 1, {"V", SVDA_MESSAGE, 41, 50, 40, SQL_VARCHAR});
  expect_entry(d.get(), 2, {"S", SVDA_ANALOG, 2, 51, -1, SQL_SMALLINT});
  expect_entry(d.get(), 3, {"I", SVDA_LONG_ANALOG, 4, 51, -1, SQL_INTEGER});
  expect_entry(d.get(), 4, {"N", SVDA_FLOAT, 8, 51, 8, 0});
  // The scale of NUMERIC(8,2) depends on the driver: 2, or 0 for SQLite.
  EXPECT_EQ(odbc_var_scale(d->var[4]), GetParam().numeric_scale);
  expect_entry(d.get(), 5, {"R", SVDA_FLOAT, 8, 51, -1, 0});
  expect_entry(d.get(), 6, {"F", SVDA_FLOAT, 8, 51, -1, 0});
  expect_entry(d.get(), 7, {"D", SVDA_MESSAGE, 11, 52, 6, SQL_DATE});
  expect_entry(d.get(), 8, {"T", SVDA_MESSAGE, 9, 52, 6, SQL_TIME});
  expect_entry(d.get(), 9, {"TS", SVDA_MESSAGE, 20, 52, 16, SQL_TIMESTAMP});
  for (int i = 0; i < d->count; ++i) EXPECT_EQ(d->var[i].nullable, 0);

  // The statement text describe: its result columns, and its parameters from the describe-by-select.
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  // The parameter takes the type of column S, found by describing a select, and comes back as an
  // input entry.
  std::string select = "SELECT V, I FROM " + table + " WHERE S = ?";
  ASSERT_EQ(sv_describe_sql(s, select.data(), &params, &results), 0) << sv_errmsg(s, sv_last_error);
  svda_ptr p(params), r(results);
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(r->count, 2);
  expect_entry(r.get(), 0, {"V", SVDA_MESSAGE, 41, 50, 40, SQL_VARCHAR});
  EXPECT_EQ(r->var[0].direction, SVDA_DIR_OUTPUT);
  ASSERT_NE(params, nullptr);
  ASSERT_EQ(p->count, 1);
  expect_entry(p.get(), 0, {"S", SVDA_ANALOG, 2, 51, -1, SQL_SMALLINT});
  EXPECT_EQ(p->var[0].direction, SVDA_DIR_INPUT);

  // Parameter entries follow the listed columns, so entry 1 is typed as TS.
  std::string insert = "INSERT INTO " + table + " (V, TS) VALUES (?, ?)";
  ASSERT_EQ(sv_describe_sql(s, insert.data(), &params, nullptr), 0) << sv_errmsg(s, sv_last_error);
  svda_ptr ip(params);
  ASSERT_NE(params, nullptr);
  ASSERT_EQ(ip->count, 2);
  expect_entry(ip.get(), 1, {"TS", SVDA_MESSAGE, 20, 52, 16, SQL_TIMESTAMP});
  run("DROP TABLE " + table);
}

TEST_P(RealDescribe, DescribesTheColumnsOfTheFirstUniqueIndex) {
  connect();
  if (HasFatalFailure()) return;
  const std::string table = odbc_unique_name("VQ_UNIQ");
  link.exec_diags("DROP TABLE " + table);
  run("CREATE TABLE " + table + " (A VARCHAR(12) NOT NULL, B INTEGER NOT NULL, C DOUBLE PRECISION)");
  // Without a unique index there are no columns, and the status is HSENDOFFETCH.
  SVDA* none = sv_describe_unique_index(s, const_cast<char*>(table.c_str()));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
  svda_destroy(none);

  // The index's two columns come back in order, with A's VARCHAR(12) as width 13 and length 12.
  run("CREATE UNIQUE INDEX " + table + "_U ON " + table + " (A, B)");
  SVDA* raw = sv_describe_unique_index(s, const_cast<char*>(table.c_str()));
  svda_ptr d(raw);
  ASSERT_NE(raw, nullptr) << sv_errmsg(s, sv_last_error);
  EXPECT_EQ(sv_last_error, 0);
  ASSERT_EQ(d->count, 2);
  expect_entry(d.get(), 0, {"A", SVDA_MESSAGE, 13, 50, 12, SQL_VARCHAR});
  expect_entry(d.get(), 1, {"B", SVDA_LONG_ANALOG, 4, 51, -1, SQL_INTEGER});
  run("DROP TABLE " + table);
}

TEST_P(RealDescribe, AMissingTableIsNoTableAndNoDescribeChangesData) {
  connect();
  if (HasFatalFailure()) return;
  // The unique name keeps the table from existing on any of the servers.
  std::string missing = odbc_unique_name("VQ_MISSING");
  EXPECT_EQ(sv_describe(s, missing.data()), nullptr);
  EXPECT_NE(sv_last_error, 0);
  // SQLite gives it a general error only; the catalogue tells it is no table.
  EXPECT_EQ(sv_status(sv_last_error), HSNOTABLE);
  EXPECT_NE(std::string(sv_errmsg(s, sv_last_error)), "");

  const std::string table = odbc_unique_name("VQ_KEEP");
  link.exec_diags("DROP TABLE " + table);
  run("CREATE TABLE " + table + " (A INTEGER)");
  run("INSERT INTO " + table + " (A) VALUES (1)");
  // Texts that would change data if anything ran them: refused before they reach the driver.
  const std::string texts[] = {"DELETE FROM " + table, "SELECT A FROM " + table + "; DELETE FROM " + table,
                               "UPDATE " + table + " SET A = 2"};
  // Every text must be refused by the select describe.
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string copy = text;
    EXPECT_EQ(sv_describe_select(s, copy.data()), nullptr);
    EXPECT_NE(sv_last_error, 0);
    SVDA* results = nullptr;
    // The DELETE and UPDATE texts return 0 with no result columns. The SELECT followed by a DELETE
    // returns -1.
    copy = text;
    // Only a SELECT has result columns to describe; one followed by a second statement is refused.
    EXPECT_EQ(sv_describe_sql(s, copy.data(), nullptr, &results), text.rfind("SELECT", 0) == 0 ? -1 : 0);
    EXPECT_EQ(results, nullptr);
  }
  // Table names that are not names.
  for (std::string name : {table + "; DELETE FROM " + table, table + " WHERE 1=1 OR 1", std::string("")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sv_describe(s, name.data()), nullptr);
    EXPECT_NE(sv_last_error, 0);
    EXPECT_EQ(sv_describe_unique_index(s, name.data()), nullptr);
    EXPECT_NE(sv_last_error, 0);
  }
  // The row count and value are both still 1, showing that no refused text ran.
  EXPECT_EQ(count(table), "1");
  EXPECT_EQ(link.scalar("SELECT A FROM " + table), "1");
  run("DROP TABLE " + table);
}

// Names each instance by its label, such as Odbc/RealDescribe.X/PostgreSQL.
std::string label_of(const ::testing::TestParamInfo<real_source>& info) { return info.param.label; }

// One instance per real server, each with its timestamp type word and expected NUMERIC scale.
INSTANTIATE_TEST_SUITE_P(Odbc, RealDescribe,
                         ::testing::Values(real_source{"PostgreSQL", "VQ_ODBC_PG", "TIMESTAMP", 2},
                                           real_source{"MariaDB", "VQ_ODBC_MARIADB", "DATETIME", 2},
                                           // SQLite keeps no scale for a declared NUMERIC
                                           real_source{"SQLite", "VQ_ODBC_SQLITE", "TIMESTAMP", 0}),
                         label_of);

}  // namespace
