// The whole chain on real data sources: unixODBC with psqlODBC, MariaDB Connector/ODBC and SQLite
// ODBC, on the private servers that scripts/test.sh starts. What each driver reports here (its
// product name, type table and the codes of its errors) is what the historian's probe and its status
// mapping are built on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <ostream>

#include "backends/odbc/odbc_ddl.h"
#include "backends/odbc/odbc_status.h"
#include "lib/hs_names.h"
#include "tests/backends/odbc/odbc_fixture.h"

namespace {

struct error_codes {
  const char* state;
  SQLINTEGER native;
  int status;  // what the historian makes of them
};

struct source_case {
  const char* label;
  const char* env;  // the exported connection string
  const char* dbms;
  SQLUSMALLINT txn_capable;
  odbc_duplicate_rules rules;  // as the probe learns them
  error_codes duplicate, no_table, no_column, table_exists, killed;
};

void PrintTo(const source_case& c, std::ostream* out) { *out << c.label; }

// psqlODBC gives the native code 1 to every error, so the probe learns no duplicate code and the
// SQLSTATE decides; SQLite ODBC gives S1000 to all, and only its native code 19 tells a duplicate.
const source_case postgres = {"PostgreSQL", "VQ_ODBC_PG", "PostgreSQL", SQL_TC_ALL, {0, false},
                              {"23505", 1, HSDUPLICATE}, {"42P01", 1, HSNOTABLE}, {"42703", 1, HSNOFIELD},
                              {"42P07", 1, HSTBLEXISTS}, {"57P01", 35, HSDBLINKFAIL}};
const source_case mariadb = {"MariaDB", "VQ_ODBC_MARIADB", "MariaDB", SQL_TC_DDL_COMMIT, {1062, false},
                             {"23000", 1062, HSDUPLICATE}, {"S0002", 1146, HSNOTABLE}, {"S0022", 1054, HSNOFIELD},
                             {"S0001", 1050, HSTBLEXISTS}, {"08S01", 2006, HSDBLINKFAIL}};
const source_case sqlite = {"SQLite", "VQ_ODBC_SQLITE", "SQLite", SQL_TC_ALL, {19, false},
                            {"S1000", 19, HSDUPLICATE}, {"S1000", 1, HSDBERROR}, {"S1000", 1, HSDBERROR},
                            {"S1000", 1, HSDBERROR}, {"", 0, 0}};

class RealSource : public ::testing::TestWithParam<source_case> {
 protected:
  std::string source() {
    std::string text = odbc_source_from_env(GetParam().env);
    // SQLite has no server: each test has its own database file.
    if (!text.empty() && std::string(GetParam().env) == "VQ_ODBC_SQLITE")
      text += ";DATABASE=" + scratch.path("sqlite.db");
    return text;
  }

  void connect(odbc_link& link) {
    std::string text = source();
    ASSERT_FALSE(text.empty());
    SQLRETURN rc = link.connect(text);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << (link.diags().empty() ? "" : link.diags()[0].text);
  }

  void expect_codes(const std::vector<odbc_diag>& got, const error_codes& want, const char* what) {
    ASSERT_FALSE(got.empty()) << what;
    EXPECT_EQ(got[0].state, want.state) << what << ": " << got[0].text;
    EXPECT_EQ(got[0].native, want.native) << what << ": " << got[0].text;
    EXPECT_EQ(odbc_status_for(SQL_ERROR, got[0].state, got[0].native, &GetParam().rules), want.status) << what;
  }

  odbc_scratch scratch;
};

TEST_P(RealSource, ConnectsThroughItsDriverFileAndDescribesItself) {
  odbc_link link;
  connect(link);
  if (HasFatalFailure()) return;
  EXPECT_EQ(link.info_text(SQL_DBMS_NAME), GetParam().dbms);
  EXPECT_NE(link.info_u16(SQL_ODBC_API_CONFORMANCE), SQL_OAC_NONE);
  EXPECT_EQ(link.info_u16(SQL_TXN_CAPABLE), GetParam().txn_capable);
  EXPECT_EQ(SQLSetConnectOption(link.dbc(), SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
  EXPECT_EQ(link.function(SQL_API_SQLROWCOUNT), SQL_TRUE);

  std::vector<odbc_type_row> types = odbc_type_rows(link);
  ASSERT_FALSE(types.empty());
  auto text_type = std::find_if(types.begin(), types.end(), [](const odbc_type_row& t) {
    return t.type == SQL_CHAR || t.type == SQL_VARCHAR;
  });
  ASSERT_NE(text_type, types.end());
  EXPECT_FALSE(text_type->name.empty());
}

TEST_P(RealSource, ReportsItsErrorsWithStateAndNativeCode) {
  odbc_link link;
  connect(link);
  if (HasFatalFailure()) return;
  const std::string table = odbc_unique_name("VQ_CHAIN");
  link.exec_diags("DROP TABLE " + table);
  SQLRETURN rc = 0;
  EXPECT_TRUE(link.exec_diags("CREATE TABLE " + table + " (FIELD_1 varchar(3))", &rc).empty());
  ASSERT_EQ(rc, SQL_SUCCESS);
  link.exec_diags("CREATE UNIQUE INDEX " + table + "_U ON " + table + " (FIELD_1)", &rc);
  EXPECT_EQ(rc, SQL_SUCCESS);
  const std::string insert = "INSERT INTO " + table + " (FIELD_1) VALUES ('AAA')";
  link.exec_diags(insert, &rc);
  EXPECT_EQ(rc, SQL_SUCCESS);

  expect_codes(link.exec_diags(insert, &rc), GetParam().duplicate, "duplicate key");
  EXPECT_EQ(rc, SQL_ERROR);
  expect_codes(link.exec_diags("SELECT * FROM " + odbc_unique_name("VQ_MISSING")), GetParam().no_table,
               "missing table");
  expect_codes(link.exec_diags("SELECT NO_SUCH_FIELD FROM " + table), GetParam().no_column, "missing column");
  expect_codes(link.exec_diags("CREATE TABLE " + table + " (FIELD_1 varchar(3))"), GetParam().table_exists,
               "table exists");
  link.exec_diags("DROP TABLE " + table, &rc);
  EXPECT_EQ(rc, SQL_SUCCESS);
}

// The generic types of a CREATE TABLE, rewritten against the type table the source lists (without its
// auto-increment types, at most 50 entries), make a table the source accepts, with each column of
// the kind asked for.
TEST_P(RealSource, RewrittenCreateTableRunsOnTheSource) {
  odbc_link link;
  connect(link);
  if (HasFatalFailure()) return;
  odbc_type_table types;
  for (const odbc_type_row& row : odbc_type_rows(link)) {
    if (row.auto_increment != 0 || types.size() == 50) continue;
    types.push_back({row.type, row.name, odbc_param_kind(row.has_params ? row.params.c_str() : nullptr)});
  }
  const std::string table = odbc_unique_name("VQ_DDL");
  link.exec_diags("DROP TABLE " + table);
  std::optional<std::string> ddl = rewrite_ddl(
      types, false,
      "CREATE TABLE " + table + " (TAG CHAR(32) NOT NULL, N NUMERIC(8,2), I INTEGER, S SMALLINT, "
      "V DOUBLE PRECISION, F FLOAT, D DATE);");
  ASSERT_TRUE(ddl.has_value());
  SQLRETURN rc = 0;
  std::vector<odbc_diag> got = link.exec_diags(*ddl, &rc);
  ASSERT_EQ(rc, SQL_SUCCESS) << *ddl << ": " << (got.empty() ? "" : got[0].text);
  link.exec_diags("INSERT INTO " + table + " (TAG, N, I, S, V, F) VALUES ('FIC101.PV', 12.5, 7, 3, 0.25, 1.5)", &rc);
  EXPECT_EQ(rc, SQL_SUCCESS) << *ddl;
  EXPECT_EQ(link.scalar("SELECT TAG FROM " + table).substr(0, 9), "FIC101.PV");
  EXPECT_DOUBLE_EQ(std::stod(link.scalar("SELECT N FROM " + table)), 12.5);
  link.exec_diags("DROP TABLE " + table, &rc);
  EXPECT_EQ(rc, SQL_SUCCESS);
}

// Constraint violations that are not a duplicate key fail as database errors. (SQLite ODBC gives
// every constraint the one native code 19 and the state S1000, so it is left out.)
struct constraint_case {
  const source_case* source;
  error_codes not_null, foreign_key, check;
};
const constraint_case postgres_constraints = {&postgres, {"23502", 1, HSDBERROR}, {"23503", 1, HSDBERROR},
                                              {"23514", 1, HSDBERROR}};
const constraint_case mariadb_constraints = {&mariadb, {"23000", 1048, HSDBERROR}, {"23000", 1452, HSDBERROR},
                                             {"23000", 4025, HSDBERROR}};

class RealConstraints : public ::testing::TestWithParam<constraint_case> {};

TEST_P(RealConstraints, ViolationsOtherThanADuplicateAreDatabaseErrors) {
  const source_case& source = *GetParam().source;
  odbc_link link;
  const std::string text = odbc_source_from_env(source.env);
  ASSERT_FALSE(text.empty());
  ASSERT_TRUE(SQL_SUCCEEDED(link.connect(text)));
  const std::string parent = odbc_unique_name("VQ_PARENT"), child = odbc_unique_name("VQ_CHILD");
  link.exec_diags("DROP TABLE " + child);
  link.exec_diags("DROP TABLE " + parent);
  SQLRETURN rc = 0;
  link.exec_diags("CREATE TABLE " + parent + " (ID integer PRIMARY KEY)", &rc);
  ASSERT_EQ(rc, SQL_SUCCESS);
  link.exec_diags("CREATE TABLE " + child + " (ID integer PRIMARY KEY, PID integer REFERENCES " + parent +
                      " (ID), N varchar(3) NOT NULL, Q integer CHECK (Q > 0))",
                  &rc);
  ASSERT_EQ(rc, SQL_SUCCESS);
  link.exec_diags("INSERT INTO " + parent + " (ID) VALUES (1)", &rc);
  const struct {
    const char* what;
    std::string values;
    const error_codes& want;
  } cases[] = {
      {"NOT NULL", "(1, 1, NULL, 1)", GetParam().not_null},
      {"foreign key", "(2, 9, 'a', 1)", GetParam().foreign_key},
      {"CHECK", "(3, 1, 'a', 0)", GetParam().check},
      {"duplicate key", "(4, 1, 'a', 1)", source.duplicate},
  };
  link.exec_diags("INSERT INTO " + child + " VALUES (4, 1, 'a', 1)", &rc);
  ASSERT_EQ(rc, SQL_SUCCESS);
  for (const auto& c : cases) {
    std::vector<odbc_diag> got = link.exec_diags("INSERT INTO " + child + " VALUES " + c.values, &rc);
    ASSERT_FALSE(got.empty()) << c.what;
    EXPECT_EQ(got[0].state, c.want.state) << c.what << ": " << got[0].text;
    EXPECT_EQ(got[0].native, c.want.native) << c.what << ": " << got[0].text;
    EXPECT_EQ(odbc_status_for(SQL_ERROR, got[0].state, got[0].native, &source.rules), c.want.status) << c.what;
  }
  link.exec_diags("DROP TABLE " + child);
  link.exec_diags("DROP TABLE " + parent);
}

INSTANTIATE_TEST_SUITE_P(Odbc, RealConstraints, ::testing::Values(postgres_constraints, mariadb_constraints),
                         [](const ::testing::TestParamInfo<constraint_case>& i) { return std::string(i.param.source->label); });

// A connection that the server ends under the historian: the next call reports the link's loss.
using RealServer = RealSource;

TEST_P(RealServer, ReportsAConnectionTheServerEnded) {
  odbc_link victim, killer;
  connect(victim);
  if (HasFatalFailure()) return;
  connect(killer);
  if (HasFatalFailure()) return;
  bool pg = std::string(GetParam().dbms) == "PostgreSQL";
  std::string id = victim.scalar(pg ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()");
  ASSERT_FALSE(id.empty());
  SQLRETURN rc = 0;
  killer.exec_diags(pg ? "SELECT pg_terminate_backend(" + id + ")" : "KILL " + id, &rc);
  ASSERT_TRUE(SQL_SUCCEEDED(rc));
  // The server ends the session after it answered: wait until it is gone, so that the victim's next
  // call meets a closed connection rather than a session still being ended.
  const std::string alive = pg ? "SELECT count(*) FROM pg_stat_activity WHERE pid = " + id
                               : "SELECT count(*) FROM information_schema.processlist WHERE id = " + id;
  for (int i = 0; i < 200 && killer.scalar(alive) != "0"; ++i) usleep(20000);
  ASSERT_EQ(killer.scalar(alive), "0");
  expect_codes(victim.exec_diags("SELECT 1"), GetParam().killed, "ended connection");
}

std::string label_of(const ::testing::TestParamInfo<source_case>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Odbc, RealSource, ::testing::Values(postgres, mariadb, sqlite), label_of);
INSTANTIATE_TEST_SUITE_P(Odbc, RealServer, ::testing::Values(postgres, mariadb), label_of);

}  // namespace
