// Sessions of the ODBC back-end on shared data-source connections: the capability probe on the
// three real drivers and on the products only the scripted driver plays, the duplicate-key test and
// its settings key, sharing and cloning of connections, and the refusals of a bad data source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "backends/odbc/odbc_backend.h"
#include "backends/odbc/odbc_module.h"
#include "lib/hs_names.h"
#include "tests/backends/odbc/odbc_fixture.h"

using nlohmann::json;

namespace {

// Reads the whole file through its stream buffer into one string, so tests can compare the
// settings text before and after an open or search it for one section.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The settings file in a scratch application directory, and every session closed at the end.
class OdbcSession : public ::testing::Test {
 protected:
  // Every test starts from a settings file holding only an unrelated section, so no product
  // section is present until a test writes one or an open adds one.
  void SetUp() override {
    sv_layout_use(&sv_backend_layout);
    // The back-end finds vidud.ini in the directory named by VQAPP, which is the same scratch
    // directory that write_settings and settings_text use.
    setenv("VQAPP", settings.path("").c_str(), 1);
    write_settings("[Other]\nX=1\n");
  }
  // Sessions are closed before sv_shutdown; the check after it confirms that nothing the test
  // opened is still listed as a login.
  void TearDown() override {
    for (SVSESS* s : open_sessions) sv_close(s);
    sv_shutdown();
    EXPECT_TRUE(odbc_state().connections.logins.empty());
    unsetenv("VQAPP");
  }

  // The stream truncates, so each call replaces the whole settings file rather than adding to it.
  void write_settings(const std::string& text) { std::ofstream(settings.path("vidud.ini")) << text; }
  std::string settings_text() { return read_file(settings.path("vidud.ini")); }

  // The session name is passed as the database field; "WRITER" is the default, and the reader test
  // passes "reader" instead. Only a non-null session is recorded, so TearDown never closes a
  // failed open.
  odbc_session* open(const std::string& target, const std::string& session_name = "WRITER") {
    connect_params p;
    p.target = target;
    p.database = session_name;
    p.client_name = "CLIENT";
    SVSESS* s = sv_open(p);
    if (s) open_sessions.push_back(s);
    return static_cast<odbc_session*>(s);
  }
  // Removing the session from the list before closing keeps TearDown from closing it a second
  // time.
  void close(odbc_session* s) {
    std::erase(open_sessions, static_cast<SVSESS*>(s));
    EXPECT_EQ(sv_close(s), 0);
  }
  // A scripted data source with its own directory (its script and call log).
  std::string scripted(const json& script) {
    // Each scripted source keeps its scratch directory alive until the fixture ends, so
    // scripts.back() is always the newest source, whose calls.log a test can still read.
    scripts.push_back(std::make_unique<odbc_scratch>());
    return scripted_source(*scripts.back(), script);
  }

  // Scratch directory holding vidud.ini and, for the SQLite case, the sqlite.db file.
  odbc_scratch settings;
  std::vector<std::unique_ptr<odbc_scratch>> scripts;
  std::vector<SVSESS*> open_sessions;
};

// One real driver, chosen by the environment variable that names its data source.
struct real_case {
  const char* env;
  const char* dbms;
  // Value expected under the product mask; 0 where the driver has no product constant.
  uint32_t product;
  uint16_t kind;        // autocommit on, cursors preserved or not as each driver says
  const char* learnt;   // the IllegalDuplicateKey value written
};

TEST_F(OdbcSession, ProbesTheRealSourcesAndLearnsTheirDuplicateCode) {
  // Only PostgreSQL has a product constant here, so for SQLite and MariaDB the kind comes from the
  // autocommit and cursor bits alone.
  const real_case cases[] = {
      {"VQ_ODBC_SQLITE", "SQLite", 0, 0, "19"},
      {"VQ_ODBC_PG", "PostgreSQL", ODBC_POSTGRESQL, 0x0804, "0"},
      {"VQ_ODBC_MARIADB", "MariaDB", 0, 0, "1062"},
  };
  for (const real_case& c : cases) {
    SCOPED_TRACE(c.dbms);
    std::string target = odbc_source_from_env(c.env);
    // An unset variable fails the test rather than skipping it.
    ASSERT_FALSE(target.empty());
    // SQLite gets a database file inside the scratch directory, so each run starts with a fresh
    // file.
    if (std::string(c.env) == "VQ_ODBC_SQLITE") target += ";DATABASE=" + settings.path("sqlite.db");
    odbc_session* s = open(target);
    ASSERT_NE(s, nullptr) << sv_last_error << " " << sv_errmsg(nullptr, sv_last_error);
    const odbc_connection* conn = s->connection;
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->dbms, c.dbms);
    EXPECT_TRUE(conn->connected && conn->probed);
    // The masked bits of the flags must equal the product constant, or be zero for a product
    // without one.
    EXPECT_EQ(conn->flags & 0x3FE00u, c.product);
    EXPECT_TRUE(conn->flags & ODBC_AUTOCOMMIT);
    EXPECT_NE(conn->txn_capable, 0);
    // The kind: the product's number in the high byte, autocommit and cursor behaviour below.
    const uint16_t kind = sv_server_kind(s);
    // Example for PostgreSQL with cursors preserved: 0x6000 + 0x04 + 0x0804 = 0x6808. If commit
    // closes cursors, 0x02 is added, giving 0x680A.
    EXPECT_EQ(kind, 0x6000 + 0x04 + ((conn->flags & ODBC_COMMIT_CLOSES) ? 0x02 : 0) + c.kind);
    EXPECT_EQ(s->server_kind, kind);
    // The type table: what the driver lists, without auto-increment types, a text type among them.
    ASSERT_FALSE(conn->types.empty());
    // The table is capped at ODBC_TYPE_ENTRIES whatever the driver lists.
    EXPECT_LE(conn->types.size(), ODBC_TYPE_ENTRIES);
    bool has_text = false;
    for (const odbc_type_entry& e : conn->types) {
      EXPECT_FALSE(e.name.empty());
      // A character type is needed because the duplicate-key test creates its table with one.
      has_text = has_text || e.sql_type == SQL_CHAR || e.sql_type == SQL_VARCHAR;
    }
    EXPECT_TRUE(has_text);
    EXPECT_EQ(conn->learnt_duplicate, std::atoi(c.learnt));
    // The key must sit on the line directly after its product's section header.
    EXPECT_NE(settings_text().find(std::string("[") + c.dbms + "]\nIllegalDuplicateKey=" + c.learnt + "\n"),
              std::string::npos)
        << settings_text();
    // The test table is gone.
    odbc_link link;
    // A separate link outside the back-end checks that the probe dropped VQ_TEST; selecting from
    // it must fail.
    ASSERT_TRUE(SQL_SUCCEEDED(link.connect(target)));
    SQLRETURN rc = SQL_SUCCESS;
    link.exec_diags("SELECT FIELD_1 FROM VQ_TEST", &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    // A second open shares the connection and probes nothing again; the last close disconnects.
    odbc_session* second = open(target);
    // The second open uses the same connection pointer, so both sessions are its users.
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->connection, conn);
    EXPECT_EQ(conn->users.size(), 2u);
    close(s);
    // After the first close, the one login stays connected because the second session still uses
    // it.
    ASSERT_EQ(odbc_state().connections.logins.size(), 1u);
    EXPECT_TRUE(odbc_state().connections.logins.front()->connected);
    close(second);
    EXPECT_TRUE(odbc_state().connections.logins.empty());
    // A product the settings already know is not tested again.
    const std::string before = settings_text();
    // By now the settings hold the learnt key, so this open reads the value back and leaves the
    // file unchanged byte for byte.
    odbc_session* third = open(target);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->connection->learnt_duplicate, std::atoi(c.learnt));
    EXPECT_EQ(settings_text(), before);
    close(third);
  }
}

// commit and rollback are the cursor behaviours the scripted driver reports; only 2 for both
// leaves ODBC_COMMIT_CLOSES clear.
struct product_case {
  const char* dbms;
  const char* driver;
  bool autocommit;
  int commit, rollback;
  uint32_t product;
  uint16_t kind;
};

// Example: Oracle7 has autocommit off and commit 1, so its kind is 0x6000 + 0x02 + 0x0420 =
// 0x6422. An unknown name gets product 0 and plain 0x6004.
TEST_F(OdbcSession, NamesTheProductAndComputesTheServerKind) {
  const product_case cases[] = {
      {"Microsoft SQL Server", "SQLSRV32.DLL", true, 2, 2, ODBC_MS_SQL_SERVER, 0x6000 + 0x04 + 0x030C},
      {"Oracle7", "SQORA32.DLL", false, 1, 2, ODBC_ORACLE, 0x6000 + 0x02 + 0x0420},
      {"Some Product", "X.DLL", true, 2, 2, 0, 0x6004},
      {"DB2/NT", "DB2CLI.DLL", true, 2, 0, ODBC_DB2, 0x6000 + 0x04 + 0x02 + 0x0104},
      {"ACCESS", "simba.dll", true, 2, 2, ODBC_ACCESS, 0x6000 + 0x04 + 0x0604},
      {"MySQL", "MYODBC.DLL", true, 2, 2, ODBC_MYSQL, 0x6000 + 0x04 + 0x0904},
      {"Oracle 9", "X.DLL", true, 2, 2, 0, 0x6004},  // names are compared whole
  };
  for (const product_case& c : cases) {
    SCOPED_TRACE(c.dbms);
    // A key already present for the product means the probe skips the duplicate-key test, so the
    // script needs no types or statements.
    write_settings(std::string("[") + c.dbms + "]\nIllegalDuplicateKey=0\n");
    odbc_session* s = open(scripted({{"dbms_name", c.dbms},
                                     {"driver_name", c.driver},
                                     {"autocommit", c.autocommit},
                                     {"cursor_commit", c.commit},
                                     {"cursor_rollback", c.rollback},
                                     {"procedures", "Y"},
                                     {"functions", {"SQLRowCount", "SQLNumParams"}}}));
    ASSERT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
    const odbc_connection* conn = s->connection;
    EXPECT_EQ(conn->flags & 0x3FE00u, c.product);
    // The commit-closes flag is set when either behaviour is not 2. For example, DB2 with rollback
    // 0 and Oracle7 with commit 1 both set it.
    EXPECT_EQ(sv_server_kind(s), c.kind);
    // unixODBC answers for SQLParamOptions itself (it maps it onto statement attributes).
    EXPECT_EQ(conn->flags & 0x7Du, (c.commit == 2 && c.rollback == 2 ? 0u : ODBC_COMMIT_CLOSES) | ODBC_PROCEDURES |
                                       ODBC_ROW_COUNT | ODBC_NUM_PARAMS);
    // Both flags come from an exact match on the driver file name: "simba.dll" in lower case and
    // "SQLSRV32.DLL" in upper case.
    EXPECT_EQ(conn->simba, std::string(c.driver) == "simba.dll");
    EXPECT_EQ(conn->sqlsrv32, std::string(c.driver) == "SQLSRV32.DLL");
    close(s);
  }
}

// Sixty-three types are listed; COUNTER is dropped for auto_increment, and the remaining sixty-two
// are cut to ODBC_TYPE_ENTRIES in listed order.
TEST_F(OdbcSession, TypeTableSkipsAutoIncrementAndHoldsFiftyEntries) {
  json types = json::array();
  types.push_back({{"name", "COUNTER"}, {"type", SQL_INTEGER}, {"params", nullptr}, {"auto_increment", 1}});
  types.push_back({{"name", "NUMERIC"}, {"type", SQL_NUMERIC}, {"params", "precision,scale"}});
  types.push_back({{"name", "VARCHAR"}, {"type", SQL_VARCHAR}, {"params", "max length"}});
  for (int i = 0; i < 60; ++i) types.push_back({{"name", "T" + std::to_string(i)}, {"type", SQL_INTEGER}, {"params", nullptr}});
  // Key 7 is taken from the settings without testing, and "no" leaves the single-thread-select
  // flag clear.
  write_settings("[Typed]\nIllegalDuplicateKey=7\nSingleThreadSelect=no\n");
  odbc_session* s = open(scripted({{"dbms_name", "Typed"}, {"types", types}}));
  ASSERT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
  const odbc_type_table& t = s->connection->types;
  ASSERT_EQ(t.size(), ODBC_TYPE_ENTRIES);
  EXPECT_EQ(t[0].name, "NUMERIC");
  // param_kind counts the listed create parameters: two for "precision,scale", one for "max
  // length" and none for a null list (T0, in entry 2).
  EXPECT_EQ(t[0].param_kind, 2);
  EXPECT_EQ(t[1].name, "VARCHAR");
  EXPECT_EQ(t[1].param_kind, 1);
  EXPECT_EQ(t[2].param_kind, 0);
  EXPECT_EQ(s->connection->learnt_duplicate, 7);
  EXPECT_FALSE(s->connection->flags & ODBC_SINGLE_THREAD_SELECT);
}

TEST_F(OdbcSession, DuplicateTestTellsADuplicateFromOtherErrors) {
  const json types = json::array({{{"name", "VARCHAR"}, {"type", SQL_VARCHAR}, {"params", "max length"}}});
  // Builds a statement rule that fails with one diagnostic record of state S1000 and the given
  // native code.
  auto failing = [](const char* sql, int native) {
    return json{{"sql", sql}, {"return", "error"}, {"diags", {{{"state", "S1000"}, {"native", native}, {"text", "no"}}}}};
  };
  struct dup_case {
    const char* dbms;
    int duplicate, other;
    const char* written;
  } cases[] = {{"Distinct", 2601, 207, "2601"}, {"Same", 1, 1, "0"}};
  for (const dup_case& c : cases) {
    SCOPED_TRACE(c.dbms);
    // The second INSERT fails: the first use of the rule is the first INSERT's, which succeeds.
    json statements = json::array({{{"sql", "INSERT INTO VQ_TEST"}, {"times", 1}, {"return", "success"}},
                                   failing("INSERT INTO VQ_TEST", c.duplicate),
                                   failing("SELECT VQ_NO_SUCH_FIELD", c.other)});
    // The script gives the probe a VARCHAR to build its table with, and the three statement rules
    // above.
    odbc_session* s = open(scripted({{"dbms_name", c.dbms}, {"types", types}, {"statements", statements}}));
    ASSERT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
    EXPECT_EQ(s->connection->learnt_duplicate, std::atoi(c.written));
    EXPECT_NE(settings_text().find(std::string("[") + c.dbms + "]\nIllegalDuplicateKey=" + c.written + "\n"),
              std::string::npos);
    const std::vector<std::string> calls = read_lines(scripts.back()->path("calls.log"));
    int drops = 0;
    for (const std::string& line : calls) drops += line.find("DROP TABLE VQ_TEST") != std::string::npos;
    // The table is dropped exactly once, whether a code was learnt or not.
    EXPECT_EQ(drops, 1);
    close(s);
  }
  // A failure after the table was made drops it again, and the product is written as untested.
  json statements = json::array({failing("CREATE UNIQUE INDEX", 5)});
  // The unique index fails after the table was created, so nothing is learnt, 0 is still written,
  // and the single DROP shows the table was removed.
  odbc_session* s = open(scripted({{"dbms_name", "Early"}, {"types", types}, {"statements", statements}}));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->connection->learnt_duplicate, 0);
  EXPECT_NE(settings_text().find("[Early]\nIllegalDuplicateKey=0\n"), std::string::npos);
  int drops = 0;
  for (const std::string& line : read_lines(scripts.back()->path("calls.log")))
    drops += line.find("DROP TABLE VQ_TEST") != std::string::npos;
  EXPECT_EQ(drops, 1);
}

TEST_F(OdbcSession, SettingsKeyWrittenIntoTheWholeNamedSection) {
  // "[mysql]" matches "MySQL" although its case differs, and the key is appended after the
  // section's last entry, ahead of the blank line.
  write_settings("[MySQL Extra]\nA=1\n\n[mysql]\nB=2\n\n[Next]\nC=3\n");
  odbc_session* s = open(scripted({{"dbms_name", "MySQL"}}));
  ASSERT_NE(s, nullptr);
  // No text type: the product cannot be tested, and 0 goes into its own section, not the first
  // section whose name begins with its name.
  EXPECT_EQ(settings_text(), "[MySQL Extra]\nA=1\n\n[mysql]\nB=2\nIllegalDuplicateKey=0\n\n[Next]\nC=3\n");
}

// "yes" gives a reader session its own connection; "0" lets it share the writer's.
TEST_F(OdbcSession, ReaderGetsItsOwnConnectionOnASingleThreadSelectSource) {
  for (const char* value : {"yes", "0"}) {
    SCOPED_TRACE(value);
    write_settings(std::string("[Single]\nSingleThreadSelect=") + value + "\nIllegalDuplicateKey=0\n");
    const std::string target = scripted({{"dbms_name", "Single"}});
    odbc_session* writer = open(target, "WRITER");
    odbc_session* reader = open(target, "reader");
    odbc_session* other = open(target, "WRITER");
    ASSERT_TRUE(writer && reader && other);
    // Only the first character is looked at here: "yes" counts as on, "0" as off.
    const bool single = value[0] == 'y';
    EXPECT_EQ(reader->connection != writer->connection, single);
    // A later open on the string finds the newest connection first.
    EXPECT_EQ(other->connection, reader->connection);
    // Two logins when the reader has its own connection, one when all three sessions share.
    EXPECT_EQ(odbc_state().connections.logins.size(), single ? 2u : 1u);
    close(writer);
    close(reader);
    close(other);
    EXPECT_TRUE(odbc_state().connections.logins.empty());
  }
}

TEST_F(OdbcSession, ConnectionStringsDifferingInCaseAreDifferentSources) {
  write_settings("[Case]\nIllegalDuplicateKey=0\n");
  const std::string target = scripted({{"dbms_name", "Case"}});
  odbc_session* a = open(target);
  std::string upper = target;
  // The first six characters become "driver"; the two strings differ only in case, and each gets
  // its own connection.
  upper.replace(0, 6, "driver");
  odbc_session* b = open(upper);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->connection, b->connection);
}

struct refusal_case {
  const char* label;
  std::string target;
  // An empty state means only a non-empty message is checked.
  const char* state;  // in the message, or "" for an own key
  int32_t code;
};

TEST_F(OdbcSession, BadDataSourcesAreRefusedWithTheDriversError) {
  const std::string before = settings_text();
  // Example for the long string: "DRIVER=x;" plus 250 letters is 259 characters. Like the missing
  // conformance level, it fails with the back-end's own key rather than a driver state.
  const refusal_case cases[] = {
      {"no driver named", "DSN=vq_no_such_source;PWD=secret", "IM002", SQL_ERROR},
      {"driver does not load", "DRIVER=/nonexistent/libnothing.so;PWD=secret", "01000", SQL_ERROR},
      {"login refused",
       scripted({{"connect", {{"return", "error"}, {"diags", {{{"state", "28000"}, {"native", 1045}, {"text", "denied"}}}}}}}) +
           ";PWD=secret",
       "28000(1045)", SQL_ERROR},
      {"server down",
       scripted({{"connect", {{"return", "error"}, {"diags", {{{"state", "08001"}, {"native", 2002}, {"text", "down"}}}}}}}),
       "08001(2002)", SQL_ERROR},
      {"no conformance", scripted({{"api_conformance", 0}}), "", ODBC_OWN_KEY},
      {"string too long", "DRIVER=x;" + std::string(250, 'A'), "", ODBC_OWN_KEY},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.label);
    // A refused open returns null and is never recorded, so TearDown does not close it.
    EXPECT_EQ(open(c.target), nullptr);
    EXPECT_EQ(sv_last_error, c.code);
    const std::string message = sv_errmsg(nullptr, sv_last_error);
    EXPECT_FALSE(message.empty());
    if (*c.state) {
      EXPECT_NE(message.find(c.state), std::string::npos) << message;
    }
    // The password given in the connection string must never appear in the message.
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_NE(sv_status(sv_last_error), 0);
    EXPECT_TRUE(sv_error_line(nullptr, sv_last_error).logged);
    // No refused source may add a section to the settings.
    EXPECT_EQ(settings_text(), before);
  }
  // Nothing half-made stays open: a failed data source keeps only its listed record.
  for (const auto& c : odbc_state().connections.logins) EXPECT_TRUE(c->users.empty());
}

}  // namespace
