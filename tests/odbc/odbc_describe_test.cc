// Describes of the ODBC back-end: a table of every common column type on the three real servers,
// the unique-index describe, statement texts and their parameters, procedure-call escapes and the
// per-product branches through the scripted driver, and the refusals that keep request texts out
// of the SQL a describe prepares.
#include "backends/odbc/odbc_backend.h"
#include "lib/hs_names.h"
#include "tests/odbc/odbc_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>

using nlohmann::json;

namespace {

// A settings file in a scratch application directory; every session closed at the end.
class OdbcBackend : public ::testing::Test {
 protected:
  // The back-end layout is selected, VQAPP points at the scratch directory, and a vidud.ini
  // holding only an [Other] section is written there, so the settings read come from a file the
  // test controls.
  void SetUp() override {
    sv_layout_use(&sv_backend_layout);
    setenv("VQAPP", settings.path("").c_str(), 1);
    std::ofstream(settings.path("vidud.ini")) << "[Other]\nX=1\n";
  }
  // Every session open() recorded is closed before sv_shutdown, and VQAPP is cleared so no later
  // test inherits the scratch directory.
  void TearDown() override {
    for (SVSESS* s : sessions) sv_close(s);
    sv_shutdown();
    unsetenv("VQAPP");
  }
  // Only sessions that opened are recorded for TearDown; a failed open returns null.
  odbc_session* open(const std::string& target) {
    connect_params p;
    p.target = target;
    p.database = "WRITER";
    p.client_name = "CLIENT";
    SVSESS* s = sv_open(p);
    if (s) sessions.push_back(s);
    return static_cast<odbc_session*>(s);
  }
  // Each script gets its own scratch directory, kept alive in scripts; calls() and called() read
  // the log of the most recent one.
  std::string scripted(const json& script) {
    scripts.push_back(std::make_unique<odbc_scratch>());
    return scripted_source(*scripts.back(), script);
  }
  std::vector<std::string> calls() { return read_lines(scripts.back()->path("calls.log")); }
  // A line matches only when it is equal to the whole logged line.
  bool called(const std::string& line) {
    for (const std::string& l : calls())
      if (l == line) return true;
    return false;
  }

  odbc_scratch settings;
  std::vector<std::unique_ptr<odbc_scratch>> scripts;
  std::vector<SVSESS*> sessions;
};

// One expected describe entry; sql_len -1 or sql_type 0 leaves that field unchecked.
struct entry_want {
  const char* name;
  uint16_t type, width;
  int16_t sql_class;
  int sql_len;  // -1: the driver's column size, not checked
  int16_t sql_type;
};

// The ASSERT on the index stops the helper before it reads past a describe that is too short; the
// name may come back in any case.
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
    // odbc_var_sql_type takes a non-const reference, hence the const_cast.
    EXPECT_EQ(odbc_var_sql_type(const_cast<svda_var&>(v)), w.sql_type);
  }
}

// Text types take one more byte than their size for the NUL (VARCHAR 40 gives 41) with class 50;
// numbers get class 51, 2 bytes up to SMALLINT and BINARY, 4 for INTEGER, an 8-byte float from
// BIGINT on; dates and times become text of class 52 (11, 9 and 20 wide). CHAR 32766 keeps its
// full width, while the LONGVARCHAR and VARBINARY cases come out 255 wide with length 254.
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
    // Reading back the same ODBC type and scale from the filled entry shows both travel inside the
    // entry.
    sql_type_to_var(v, c.sql_type, c.size, c.digits);
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.sql_class, c.sql_class);
    EXPECT_EQ(v.sql_len, c.sql_len);
    EXPECT_EQ(odbc_var_sql_type(v), c.sql_type);
    EXPECT_EQ(odbc_var_scale(v), c.digits);
  }
}

// --- The real servers -------------------------------------------------------------------------

struct real_source {
  // One real server: its label, the environment variable holding its connection text, its
  // date-and-time type word, and the scale it reports for NUMERIC(8,2).
  const char* label;
  const char* env;
  const char* timestamp;  // the type word of a date and time column
  int16_t numeric_scale;  // the decimal digits the driver gives a NUMERIC(8,2)
};

// Test output shows the server's label for a parameter instead of its raw bytes.
void PrintTo(const real_source& c, std::ostream* out) { *out << c.label; }

class RealDescribe : public OdbcBackend, public ::testing::WithParamInterface<real_source> {
 protected:
  // An unset variable gives an empty text, which connect turns into a failure; for SQLite a
  // database file in the scratch directory is added to the text.
  std::string target() {
    std::string text = odbc_source_from_env(GetParam().env);
    if (!text.empty() && std::string(GetParam().env) == "VQ_ODBC_SQLITE")
      text += ";DATABASE=" + settings.path("sqlite.db");
    return text;
  }
  // A direct link for setup and checks and a back-end session open on the same target; the
  // callers' HasFatalFailure check ends the test when either fails.
  void connect() {
    const std::string text = target();
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(SQL_SUCCEEDED(link.connect(text)));
    s = open(text);
    ASSERT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
  }
  // A failed statement fails the test with the first diagnostic's text.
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
  // The result is not checked: this only clears a leftover table of the same name, and fails
  // harmlessly when there is none.
  link.exec_diags("DROP TABLE " + table);
  run("CREATE TABLE " + table +
      " (C CHAR(10), V VARCHAR(40), S SMALLINT, I INTEGER, N NUMERIC(8,2), R REAL, F DOUBLE PRECISION, "
      "D DATE, T TIME, TS " + GetParam().timestamp + ")");
  // The raw pointer is checked for null while svda_ptr owns the describe.
  SVDA* raw = sv_describe(s, const_cast<char*>(table.c_str()));
  svda_ptr d(raw);
  ASSERT_NE(raw, nullptr) << sv_errmsg(s, sv_last_error);
  EXPECT_EQ(sv_last_error, 0);
  ASSERT_EQ(d->count, 10);
  // CHAR(10) is 11 wide like any text; its ODBC type is left unchecked. NUMERIC(8,2) has length 8
  // from its precision, and its scale is compared on its own since SQLite reports 0.
  expect_entry(d.get(), 0, {"C", SVDA_MESSAGE, 11, 50, 10, 0});
  expect_entry(d.get(), 1, {"V", SVDA_MESSAGE, 41, 50, 40, SQL_VARCHAR});
  expect_entry(d.get(), 2, {"S", SVDA_ANALOG, 2, 51, -1, SQL_SMALLINT});
  expect_entry(d.get(), 3, {"I", SVDA_LONG_ANALOG, 4, 51, -1, SQL_INTEGER});
  expect_entry(d.get(), 4, {"N", SVDA_FLOAT, 8, 51, 8, 0});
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
  std::string select = "SELECT V, I FROM " + table + " WHERE S = ?";
  // A return of 0 means both describes were filled; the parameter is described as the column S it
  // is compared with, and marked as input.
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

  std::string insert = "INSERT INTO " + table + " (V, TS) VALUES (?, ?)";
  // A null result pointer asks for the parameters only; each INSERT parameter takes its target
  // column's type, so TS matches the table describe.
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
  // Before any unique index exists the describe returns null with the end-of-fetch status.
  SVDA* none = sv_describe_unique_index(s, const_cast<char*>(table.c_str()));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
  svda_destroy(none);

  // Once the index exists, the entries are its columns in index order, A then B.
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
  std::string missing = odbc_unique_name("VQ_MISSING");
  EXPECT_EQ(sv_describe(s, missing.data()), nullptr);
  EXPECT_NE(sv_last_error, 0);
  const int status = sv_status(sv_last_error);
  // A missing table may be reported as either status, but always with a message.
  EXPECT_TRUE(status == HSNOTABLE || status == HSDBERROR) << status;
  EXPECT_NE(std::string(sv_errmsg(s, sv_last_error)), "");

  const std::string table = odbc_unique_name("VQ_KEEP");
  link.exec_diags("DROP TABLE " + table);
  run("CREATE TABLE " + table + " (A INTEGER)");
  run("INSERT INTO " + table + " (A) VALUES (1)");
  // Texts that would change data if anything ran them: refused before they reach the driver.
  const std::string texts[] = {"DELETE FROM " + table, "SELECT A FROM " + table + "; DELETE FROM " + table,
                               "UPDATE " + table + " SET A = 2"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string copy = text;
    EXPECT_EQ(sv_describe_select(s, copy.data()), nullptr);
    EXPECT_NE(sv_last_error, 0);
    SVDA* results = nullptr;
    copy = text;
    // Only a SELECT has result columns to describe; one followed by a second statement is refused.
    EXPECT_EQ(sv_describe_sql(s, copy.data(), nullptr, &results), text.rfind("SELECT", 0) == 0 ? -1 : 0);
    // In every case no result describe is handed back.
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
  // The single row, still holding 1, shows none of the refused texts ran.
  EXPECT_EQ(count(table), "1");
  EXPECT_EQ(link.scalar("SELECT A FROM " + table), "1");
  run("DROP TABLE " + table);
}

// Each instance is named by its server label.
std::string label_of(const ::testing::TestParamInfo<real_source>& info) { return info.param.label; }

// MariaDB needs DATETIME for a date-and-time column, and SQLite reports a NUMERIC scale of 0.
INSTANTIATE_TEST_SUITE_P(Odbc, RealDescribe,
                         ::testing::Values(real_source{"PostgreSQL", "VQ_ODBC_PG", "TIMESTAMP", 2},
                                           real_source{"MariaDB", "VQ_ODBC_MARIADB", "DATETIME", 2},
                                           // SQLite keeps no scale for a declared NUMERIC
                                           real_source{"SQLite", "VQ_ODBC_SQLITE", "TIMESTAMP", 0}),
                         label_of);

}  // namespace
