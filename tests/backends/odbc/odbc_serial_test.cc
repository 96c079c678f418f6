// Serial numbers of the ODBC back-end on the three real servers, each test in a database of its
// own so that the SERIAL table starts missing: the first set-up makes the table and its index;
// set up, read and advance; an integrity failure that is not a key already there; advancing
// against another transaction and from two processes at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "lib/hs_names.h"
#include "tests/backends/odbc/odbc_statement_fixture.h"

namespace {

struct serial_source {
  const char* label;
  const char* env;
};

void PrintTo(const serial_source& c, std::ostream* out) { *out << c.label; }

// The connection string with its DATABASE= value replaced.
std::string with_database(const std::string& target, const std::string& database) {
  std::string out;
  size_t pos = 0;
  bool replaced = false;
  while (pos < target.size()) {
    size_t end = target.find(';', pos);
    if (end == std::string::npos) end = target.size();
    std::string pair = target.substr(pos, end - pos);
    if (strncasecmp(pair.c_str(), "DATABASE=", 9) == 0) {
      pair = "DATABASE=" + database;
      replaced = true;
    }
    out += (out.empty() ? "" : ";") + pair;
    pos = end + 1;
  }
  return replaced ? out : out + ";DATABASE=" + database;
}

class RealSerial : public OdbcStatement, public ::testing::WithParamInterface<serial_source> {
 protected:
  void SetUp() override {
    OdbcStatement::SetUp();
    const std::string base = odbc_source_from_env(GetParam().env);
    ASSERT_FALSE(base.empty());
    if (std::string(GetParam().env) == "VQ_ODBC_SQLITE") {
      target = with_database(base, settings.path("serial.db"));
    } else {
      // A database of its own, so that SERIAL is missing at first and no other test sees it.
      database = "vq_serial_" + std::to_string(getpid());
      ASSERT_TRUE(SQL_SUCCEEDED(admin.connect(base)));
      admin.exec_diags("DROP DATABASE " + database);
      SQLRETURN rc = 0;
      std::vector<odbc_diag> d = admin.exec_diags("CREATE DATABASE " + database, &rc);
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << (d.empty() ? "" : d[0].text);
      target = with_database(base, database);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(link->connect(target)));
  }
  void TearDown() override {
    OdbcStatement::TearDown();
    if (!database.empty()) {
      link.reset();  // disconnected: a database in use cannot be dropped
      admin.exec_diags("DROP DATABASE " + database);
    }
  }
  odbc_session* open() {
    odbc_session* s = open_target(target);
    EXPECT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
    return s;
  }
  std::string stored(const std::string& table_ref, const std::string& key_ref) {
    return link->scalar("SELECT CUR_VAL FROM SERIAL WHERE TABLE_REF = '" + table_ref + "' AND KEY_REF = '" + key_ref + "'");
  }
  void run(odbc_link& on, const std::string& sql) {
    SQLRETURN rc = 0;
    std::vector<odbc_diag> d = on.exec_diags(sql, &rc);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << (d.empty() ? "" : d[0].text);
  }

  std::string target, database;
  odbc_link admin;
  std::unique_ptr<odbc_link> link = std::make_unique<odbc_link>();
};

int32_t next(odbc_session* s, const char* table, const char* key) {
  std::string t = table, k = key;
  int32_t value = -77;
  EXPECT_EQ(sv_next_serialid(s, t.data(), k.data(), &value), 0) << sv_errmsg(s, sv_last_error);
  return value;
}

int32_t current(odbc_session* s, const char* table, const char* key) {
  std::string t = table, k = key;
  int32_t value = -77;
  EXPECT_EQ(sv_read_serialid(s, t.data(), k.data(), &value), 0) << sv_errmsg(s, sv_last_error);
  return value;
}

int set_up(odbc_session* s, const std::string& table, const std::string& key, int32_t start, int16_t increment) {
  std::string t = table, k = key;
  return sv_set_serialid(s, t.data(), k.data(), start, increment);
}

TEST_P(RealSerial, FirstSetUpMakesTheTableThenKeysAreReadAndAdvanced) {
  odbc_session* s = open();
  ASSERT_NE(s, nullptr);
  SQLRETURN rc = 0;
  link->exec_diags("SELECT CUR_VAL FROM SERIAL", &rc);
  ASSERT_EQ(rc, SQL_ERROR);  // no table yet

  ASSERT_EQ(set_up(s, "TAGS", "FIC101", 100, 5), 0) << sv_errmsg(s, sv_last_error);
  EXPECT_EQ(stored("TAGS", "FIC101"), "100");
  EXPECT_EQ(current(s, "TAGS", "FIC101"), 100);
  EXPECT_EQ(next(s, "TAGS", "FIC101"), 105);
  EXPECT_EQ(stored("TAGS", "FIC101"), "105");
  EXPECT_EQ(current(s, "TAGS", "FIC101"), 105);
  EXPECT_EQ(next(s, "TAGS", "FIC101"), 110);

  // An existing key: success, and its values stay.
  EXPECT_EQ(set_up(s, "TAGS", "FIC101", 1, 1), 0) << sv_errmsg(s, sv_last_error);
  EXPECT_EQ(next(s, "TAGS", "FIC101"), 115);
  // The unique index is there: the server itself refuses a second row of the key.
  link->exec_diags("INSERT INTO SERIAL (TABLE_REF, KEY_REF, CUR_VAL, INCR_VAL) VALUES ('TAGS', 'FIC101', 0, 1)", &rc);
  EXPECT_EQ(rc, SQL_ERROR);

  // A signed 16-bit increment counts down; keys are told apart by both references.
  ASSERT_EQ(set_up(s, "TAGS", "DOWN", 10, -3), 0) << sv_errmsg(s, sv_last_error);
  ASSERT_EQ(set_up(s, "OTHER", "FIC101", 0, 1), 0) << sv_errmsg(s, sv_last_error);
  EXPECT_EQ(next(s, "TAGS", "DOWN"), 7);
  EXPECT_EQ(next(s, "TAGS", "DOWN"), 4);
  EXPECT_EQ(next(s, "OTHER", "FIC101"), 1);
  EXPECT_EQ(current(s, "TAGS", "FIC101"), 115);

  // A missing key: no rows, value 0, and nothing is made.
  for (int advance = 0; advance < 2; ++advance) {
    SCOPED_TRACE(advance ? "next" : "read");
    std::string t = "TAGS", k = "MISSING";
    int32_t value = -77;
    EXPECT_EQ(advance ? sv_next_serialid(s, t.data(), k.data(), &value) : sv_read_serialid(s, t.data(), k.data(), &value),
              -1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
  }
  EXPECT_EQ(link->scalar("SELECT COUNT(*) FROM SERIAL"), "3");

  // A key reference longer than its column would be cut into another key: refused.
  EXPECT_EQ(set_up(s, "TAGS", std::string(65, 'K'), 0, 1), -1);
  EXPECT_EQ(set_up(s, "TAGS", std::string(64, 'K'), 0, 1), 0) << sv_errmsg(s, sv_last_error);
  EXPECT_EQ(link->scalar("SELECT COUNT(*) FROM SERIAL"), "4");

  // A second session of its own prepares its own statements on the same table.
  odbc_session* other = open();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(next(other, "TAGS", "FIC101"), 120);
}

// A constraint other than the key's fails the insert with an integrity error that the status
// table cannot tell from a duplicate: the set-up fails, it is not taken for a key already there.
TEST_P(RealSerial, AnIntegrityFailureThatIsNotTheKeyFailsTheSetUp) {
  run(*link, "CREATE TABLE SERIAL (TABLE_REF VARCHAR(32), KEY_REF VARCHAR(64), CUR_VAL INTEGER, INCR_VAL INTEGER, "
            "CHECK (CUR_VAL < 1000000))");
  run(*link, "CREATE UNIQUE INDEX SERIAL_1 ON SERIAL (TABLE_REF, KEY_REF)");
  odbc_session* s = open();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(set_up(s, "TAGS", "BIG", 2000000, 1), -1);
  EXPECT_NE(sv_status(sv_last_error), 0);
  EXPECT_NE(std::string(sv_errmsg(s, sv_last_error)), "");
  EXPECT_EQ(link->scalar("SELECT COUNT(*) FROM SERIAL"), "0");
  EXPECT_EQ(set_up(s, "TAGS", "SMALL", 5, 1), 0) << sv_errmsg(s, sv_last_error);
  EXPECT_EQ(set_up(s, "TAGS", "SMALL", 6, 1), 0) << sv_errmsg(s, sv_last_error);
  EXPECT_EQ(current(s, "TAGS", "SMALL"), 5);
}

// Another connection has advanced the key and not yet committed: the next number waits for it
// and comes after its number, never the same one.
TEST_P(RealSerial, AdvancingWaitsForAnotherTransactionOnTheKey) {
  odbc_session* s = open();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(set_up(s, "TAGS", "SHARED", 0, 1), 0) << sv_errmsg(s, sv_last_error);
  odbc_link other;
  ASSERT_TRUE(SQL_SUCCEEDED(other.connect(target)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectOption(other.dbc(), SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF)));
  run(other, "UPDATE SERIAL SET CUR_VAL = CUR_VAL + INCR_VAL WHERE TABLE_REF = 'TAGS' AND KEY_REF = 'SHARED'");
  EXPECT_EQ(other.scalar("SELECT CUR_VAL FROM SERIAL WHERE KEY_REF = 'SHARED'"), "1");  // its number
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SQLTransact(other.env(), other.dbc(), SQL_COMMIT);
  });
  const auto begun = std::chrono::steady_clock::now();
  const int32_t mine = next(s, "TAGS", "SHARED");
  commit.join();
  EXPECT_EQ(mine, 2);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(200));
  EXPECT_EQ(stored("TAGS", "SHARED"), "2");
}

// Two historian processes drawing from one key at once get distinct numbers, none lost.
TEST_P(RealSerial, TwoProcessesDrawDistinctNumbersFromOneKey) {
  const char* knob = std::getenv("VQ_SERIAL_DRAWS");
  const int draws = knob ? std::max(1, std::atoi(knob)) : 300;
  {
    odbc_session* s = open();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(set_up(s, "TAGS", "RACE", 0, 1), 0) << sv_errmsg(s, sv_last_error);
  }
  // The children make connections of their own: nothing of this process's back-end is shared.
  for (SVSESS* s : open_sessions) sv_close(s);
  open_sessions.clear();
  sv_shutdown();
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      std::ofstream out(settings.path("draws" + std::to_string(i)));
      connect_params p;
      p.target = target;
      p.database = "WRITER";
      p.client_name = "CLIENT";
      SVSESS* s = sv_open(p);
      int failures = s ? 0 : 1;
      for (int n = 0; s && n < draws; ++n) {
        std::string t = "TAGS", k = "RACE";
        int32_t value = 0;
        if (sv_next_serialid(s, t.data(), k.data(), &value) != 0) {
          out << "error " << sv_errmsg(s, sv_last_error) << "\n";
          ++failures;
          continue;
        }
        out << value << "\n";
      }
      out.close();
      if (s) sv_close(s);
      _exit(failures == 0 ? 0 : 1);
    }
  }
  std::set<int32_t> seen;
  size_t drawn = 0;
  for (int i = 0; i < 2; ++i) {
    int status = 0;
    ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << i;
    for (const std::string& line : read_lines(settings.path("draws" + std::to_string(i)))) {
      if (line.rfind("error", 0) == 0) {
        ADD_FAILURE() << line;
        continue;
      }
      seen.insert(std::stoi(line));
      ++drawn;
    }
  }
  EXPECT_EQ(drawn, size_t(2 * draws));
  EXPECT_EQ(seen.size(), size_t(2 * draws));
  if (!seen.empty()) {
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 2 * draws);
  }
  EXPECT_EQ(stored("TAGS", "RACE"), std::to_string(2 * draws));
}

// --- The per-product paths through the scripted driver -----------------------------------------

using nlohmann::json;

json failure(const char* state, int native) {
  json answer = json::object();
  answer["return"] = "error";
  answer["diags"] = json::array({json{{"state", state}, {"native", native}, {"text", "constraint"}}});
  return answer;
}

json rule(const char* sql, json columns, json rows = json::array()) {
  json r = json::object();
  r["sql"] = sql;
  r["columns"] = std::move(columns);
  r["rows"] = std::move(rows);
  return r;
}

// The statements of the three serial-number cursors and their describes (the describe-by-select
// texts as the builder writes them).
json serial_script(const json& insert_rules, bool table_missing = false) {
  const auto column = [](const char* name, int type, int size) {
    return json{{"name", name}, {"type", type}, {"size", size}};
  };
  json statements = json::array();
  if (table_missing) {
    json missing = json::object();
    missing["sql"] = "SELECT CUR_VAL,INCR_VAL,TABLE_REF,KEY_REF FROM SERIAL";
    missing["times"] = 1;
    missing["prepare"] = failure("S0002", 208);
    statements.push_back(missing);
  }
  statements.push_back(rule("SELECT CUR_VAL,INCR_VAL,TABLE_REF,KEY_REF FROM SERIAL",
                            json::array({column("CUR_VAL", SQL_INTEGER, 10), column("INCR_VAL", SQL_INTEGER, 10),
                                         column("TABLE_REF", SQL_VARCHAR, 32), column("KEY_REF", SQL_VARCHAR, 64)})));
  statements.push_back(rule("SELECT TABLE_REF,KEY_REF FROM SERIAL",
                            json::array({column("TABLE_REF", SQL_VARCHAR, 32), column("KEY_REF", SQL_VARCHAR, 64)})));
  statements.push_back(rule("SELECT CUR_VAL, INCR_VAL FROM SERIAL",
                            json::array({column("CUR_VAL", SQL_INTEGER, 10), column("INCR_VAL", SQL_INTEGER, 10)}),
                            json::array({json::array({105, 5})})));
  for (const json& r : insert_rules) statements.push_back(r);
  return statements;
}

json insert_failing(int native, const char* state = "23000") {
  json r = failure(state, native);
  r["sql"] = "INSERT INTO SERIAL";
  r["times"] = 1;
  return r;
}

class ScriptedSerial : public OdbcStatement {
 protected:
  odbc_session* product(const std::string& dbms, const std::string& ini, json script) {
    std::ofstream(settings.path("vidud.ini")) << "[" << dbms << "]\n" << ini;
    script["dbms_name"] = dbms;
    odbc_session* s = scripted(script);
    EXPECT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
    return s;
  }
  // The first place of the line in the call log from `from` on (the log's size when absent).
  size_t position(const std::string& line, size_t from = 0) {
    const std::vector<std::string> log = calls();
    return std::find(log.begin() + std::min(from, log.size()), log.end(), line) - log.begin();
  }
};

TEST_F(ScriptedSerial, AdvancingIncrementsThenReadsInOneTransaction) {
  odbc_session* s = product("Microsoft SQL Server", "IllegalDuplicateKey=2601\n", {{"statements", serial_script(json::array())}});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(next(s, "TAGS", "FIC101"), 105);
  const std::vector<std::string> log = calls();
  const size_t off = position("SQLSetConnectAttr 102 0");
  const size_t update = position("SQLPrepare UPDATE SERIAL SET CUR_VAL = CUR_VAL + INCR_VAL WHERE TABLE_REF = ? AND KEY_REF = ?");
  const size_t commit = position("SQLEndTran COMMIT");
  const size_t on = position("SQLSetConnectAttr 102 1", off);
  ASSERT_LT(on, log.size());
  EXPECT_LT(update, off);
  EXPECT_LT(off, commit);
  EXPECT_LT(commit, on);
  // Both statements run between autocommit off and the commit, the update first.
  std::vector<size_t> executes;
  for (size_t i = off; i < commit; ++i)
    if (log[i] == "SQLExecute") executes.push_back(i);
  ASSERT_EQ(executes.size(), 2u);
  EXPECT_NE(log[executes[0] + 1].find("row 0: TAGS|FIC101"), std::string::npos) << log[executes[0] + 1];

  // The statements are prepared once per session.
  EXPECT_EQ(next(s, "TAGS", "FIC101"), 105);
  EXPECT_EQ(calls_starting("SQLPrepare UPDATE").size(), 1u);
  EXPECT_EQ(calls_starting("SQLEndTran COMMIT").size(), 2u);
}

TEST_F(ScriptedSerial, AFailedAdvanceRollsBackItsOwnTransactionOnly) {
  // A key the update finds no row of: the end of data, rolled back, autocommit on again.
  json statements = serial_script(json::array());
  statements.insert(statements.begin(), json{{"sql", "UPDATE SERIAL"}, {"row_count", 0}});
  statements[3]["rows"] = json::array();
  odbc_session* s = product("Microsoft SQL Server", "IllegalDuplicateKey=2601\n", {{"statements", statements}});
  ASSERT_NE(s, nullptr);
  std::string t = "TAGS", k = "MISSING";
  int32_t value = -77;
  EXPECT_EQ(sv_next_serialid(s, t.data(), k.data(), &value), -1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
  const size_t off = position("SQLSetConnectAttr 102 0");
  const size_t rollback = position("SQLEndTran ROLLBACK", off);
  EXPECT_LT(rollback, position("SQLSetConnectAttr 102 1", off));
  EXPECT_EQ(calls_starting("SQLEndTran COMMIT").size(), 0u);

  // Without autocommit the session's own transaction holds both statements; it is committed
  // either way, since it may hold the client's work too.
  odbc_session* manual = product("Oracle7", "IllegalDuplicateKey=1\n",
                                 {{"autocommit", false}, {"statements", serial_script(json::array())}});
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(next(manual, "TAGS", "FIC101"), 105);
  EXPECT_EQ(calls_starting("SQLSetConnectAttr 102 0").size(), 0u);
  EXPECT_EQ(calls_starting("SQLEndTran COMMIT").size(), 1u);
  EXPECT_EQ(calls_starting("SQLEndTran ROLLBACK").size(), 0u);
}

TEST_F(ScriptedSerial, OnlyAKeyThatIsThereCountsAsAlreadySetUp) {
  struct duplicate_case {
    const char* what;
    json insert;
    int want;
  };
  const duplicate_case cases[] = {
      {"the product's duplicate code, key there", insert_failing(2601), 0},
      {"another integrity failure", insert_failing(547), -1},
      {"a general error", insert_failing(0, "HY000"), -1},
  };
  for (const duplicate_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The key is there only when the duplicate is real: the select finds no row otherwise.
    json statements = serial_script(json::array({c.insert}));
    if (c.want != 0) statements[2]["rows"] = json::array();
    odbc_session* s = product("Microsoft SQL Server", "IllegalDuplicateKey=2601\n", {{"statements", statements}});
    ASSERT_NE(s, nullptr);
    std::string t = "TAGS", k = "FIC101";
    EXPECT_EQ(sv_set_serialid(s, t.data(), k.data(), 1, 1), c.want) << sv_errmsg(s, sv_last_error);
    if (c.want != 0) {
      EXPECT_NE(std::string(sv_errmsg(s, sv_last_error)), "");
    }
    close(s);
  }
}

TEST_F(ScriptedSerial, TheFirstSetUpMakesTheTableAndItsIndex) {
  odbc_session* s = product("InterBase", "IllegalDuplicateKey=0\n",
                            {{"autocommit", false}, {"txn_capable", SQL_TC_DML}, {"statements", serial_script(json::array(), true)}});
  ASSERT_NE(s, nullptr);
  std::string t = "TAGS", k = "FIC101";
  ASSERT_EQ(sv_set_serialid(s, t.data(), k.data(), 100, 5), 0) << sv_errmsg(s, sv_last_error);
  const std::vector<std::string> table = calls_starting("SQLPrepare CREATE TABLE SERIAL");
  ASSERT_EQ(table.size(), 1u);
  EXPECT_NE(table[0].find("TABLE_REF"), std::string::npos);
  const size_t create = position(table[0]);
  const size_t index = position("SQLPrepare CREATE UNIQUE INDEX SERIAL_1 ON SERIAL (TABLE_REF, KEY_REF)");
  const size_t insert = position("SQLPrepare INSERT INTO SERIAL (CUR_VAL, INCR_VAL, TABLE_REF, KEY_REF) VALUES (?, ?, ?, ?)");
  EXPECT_LT(create, index);
  EXPECT_LT(index, insert);
  EXPECT_LT(insert, calls().size());
  // A data source whose transactions hold no DDL commits before each DDL statement.
  const size_t failed = position("SQLPrepare SELECT CUR_VAL,INCR_VAL,TABLE_REF,KEY_REF FROM SERIAL WHERE 1=2");
  EXPECT_LT(position("SQLEndTran COMMIT", failed), create);
  EXPECT_LT(position("SQLEndTran COMMIT", create), index);
  EXPECT_LT(position("SQLEndTran COMMIT", index), insert);
}

std::string label_of(const ::testing::TestParamInfo<serial_source>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Odbc, RealSerial,
                         ::testing::Values(serial_source{"PostgreSQL", "VQ_ODBC_PG"},
                                           serial_source{"MariaDB", "VQ_ODBC_MARIADB"},
                                           serial_source{"SQLite", "VQ_ODBC_SQLITE"}),
                         label_of);

}  // namespace
