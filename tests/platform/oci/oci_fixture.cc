/*
 * Gives the OCI tests their fixture: a way to run vq_oci_setup, login and cursor objects whose
 * calls are repeated while they answer OCI_WOULD_BLOCK, and a libpq administrator connection for
 * reading back results. SetUpTestSuite installs the layer and creates both users once per suite,
 * and each SetUp then drops this test's tables.
 */
#include "tests/platform/oci/oci_fixture.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "tests/support/run_command.h"

bool oci_setup(const std::string& args, const std::string& input) {
  std::string cmd = std::string(VQ_BIN_DIR) + "/vq_oci_setup " + args;
  // The input goes to the tool's standard input as one line, wrapped in single quotes for the
  // shell.
  if (!input.empty()) cmd = "printf '%s\\n' '" + input + "' | " + cmd;
  int status = -1;
  // Standard error is merged into the output, and only the exit status decides the result.
  run_command(cmd + " 2>&1", &status);
  return status == 0;
}

oci_login::oci_login(const char* text, uint32_t mode) {
  // would_block counts how many times olog answered OCI_WOULD_BLOCK before it gave its final code,
  // which is kept in rc.
  rc = oci_until_answered([&] { return olog(&lda, hda, text, -1, nullptr, -1, nullptr, -1, mode); }, &would_block);
}

oci_login::~oci_login() {
  // Logs off only when the login set a handle, so a failed login is not logged off.
  if (lda.handle) ologof(&lda);
}

std::string oci_login::message(int code) {
  char buf[200];
  oerhms(&lda, int16_t(code), buf, sizeof buf);
  return buf;
}

oci_cur::oci_cur(oci_login& l) : login(l) { EXPECT_EQ(oopen(&cda, &l.lda, nullptr, -1, -1, nullptr, -1), 0); }

oci_cur::~oci_cur() {
  if (cda.handle) oclose(&cda);
}

int oci_cur::parse(const std::string& sql) {
  return oci_until_answered([&] { return oparse(&cda, sql.c_str(), -1, 0, 2); });
}

int oci_cur::run(const std::string& sql) {
  int rc = parse(sql);
  // Executes only when the parse returned 0; otherwise the parse's code is returned.
  return rc ? rc : oci_until_answered([&] { return oexec(&cda); });
}

void OciTest::SetUpTestSuite() {
  ASSERT_NE(std::getenv("VQ_OCI_ADMIN"), nullptr) << "no server: source scripts/db_servers.sh; db_oci_exports";
  if (std::getenv("VQ_OCI_FAULT_CHILD")) return;  // a child process of a test: its parent set up
  ASSERT_TRUE(oci_setup("install"));
  ASSERT_TRUE(oci_setup("create-user OCITEST", oci_password));
  ASSERT_TRUE(oci_setup("create-user OCIOTHER", "Other_2"));
}

void OciTest::SetUp() {
  ASSERT_NE(std::getenv("VQ_OCI_ADMIN"), nullptr) << "no server: source scripts/db_servers.sh; db_oci_exports";
  admin = PQconnectdb(std::getenv("VQ_OCI_ADMIN"));
  ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
  // Hides the notices that "drop ... if exists" raises when a table is missing.
  PQclear(PQexec(admin, "set client_min_messages = warning"));
  admin_run("drop table if exists ocitest." + table() + ", ocitest." + table("B") + " cascade");
}

void OciTest::TearDown() {
  if (admin) PQfinish(admin);
}

std::string OciTest::table(const std::string& suffix) {
  std::string n = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string t = "T_";
  for (char c : n)
    if (std::isalnum(static_cast<unsigned char>(c))) t += char(std::toupper(static_cast<unsigned char>(c)));
  // For example, a test named "Foo_bar2" gives "T_FOOBAR2". The name is cut to 24 characters
  // before the suffix, so the suffix always survives.
  return t.substr(0, 24) + suffix;
}

void OciTest::admin_run(const std::string& sql) {
  PGresult* r = PQexec(admin, sql.c_str());
  EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
      << sql << ": " << PQerrorMessage(admin);
  PQclear(r);
}

std::string OciTest::admin_value(const std::string& sql) {
  PGresult* r = PQexec(admin, sql.c_str());
  std::string out;
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    out = std::string("ERROR ") + PQerrorMessage(admin);
  } else {
    // Rows are joined by '|' and columns by ',', and a null field is written as "NULL".
    for (int i = 0; i < PQntuples(r); ++i) {
      if (i) out += "|";
      for (int j = 0; j < PQnfields(r); ++j) {
        if (j) out += ",";
        out += PQgetisnull(r, i, j) ? "NULL" : PQgetvalue(r, i, j);
      }
    }
  }
  PQclear(r);
  return out;
}
