// A server stopped under a running login (pg_ctl stop -m immediate): the call that finds the
// connection gone answers 3113, every later call of that login -3114, and a new login works once
// the server is back. The test runs a private server of its own, so that others keep theirs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/oci/oci.h"
#include "tests/platform/oci/oci_fixture.h"
#include "tests/support/run_command.h"

namespace {

class OciLostConnection : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vqocilost.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(server("db_start_postgres " + dir_)) << log_;
    std::string admin = "host=" + dir_ + "/pg dbname=postgres user=vq";
    ASSERT_TRUE(oci_setup("--conninfo '" + admin + "' install"));
    ASSERT_TRUE(oci_setup("--conninfo '" + admin + "' create-user LOSTTEST", "Lost_pw9"));
    std::string names = dir_ + "/names.ora";
    ASSERT_EQ(std::system(("printf 'LOSTDB = host=" + dir_ + "/pg dbname=postgres\\n' >" + names).c_str()), 0);
    if (const char* old = std::getenv("VQ_OCI_NAMES")) old_names_ = old;
    setenv("VQ_OCI_NAMES", names.c_str(), 1);
  }
  void TearDown() override {
    server("db_stop_servers");
    if (old_names_.empty()) unsetenv("VQ_OCI_NAMES");
    else setenv("VQ_OCI_NAMES", old_names_.c_str(), 1);
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  // Runs a db_servers.sh step on this test's server.
  bool server(const std::string& step) {
    std::string cmd = "bash -c 'source " + std::string(VQ_SOURCE_DIR) + "/scripts/db_servers.sh; db_pg_data=" + dir_ +
                      "/pg/data; db_pg_socket_dir=" + dir_ + "/pg; [ -d $db_pg_data ] || db_pg_data=; " + step +
                      "' 2>&1";
    int status = -1;
    log_ = run_command(cmd, &status);
    return status == 0;
  }
  bool stop_immediate() {
    return server("\"${db_as_pg[@]}\" \"$(db_pg_bin)/pg_ctl\" -D \"$db_pg_data\" -m immediate -w stop >/dev/null");
  }
  std::string dir_, old_names_, log_;
};

TEST_P(OciLostConnection, TheBrokenCallAnswers3113AndEveryLaterOne3114) {
  oci_login l("LOSTTEST/Lost_pw9@LOSTDB", GetParam());
  ASSERT_EQ(l.rc, 0);
  oci_cur c(l);
  ASSERT_EQ(c.parse("select 1 from dual"), 0);
  ASSERT_EQ(c.run("create table kept (a number)"), 0);
  ASSERT_EQ(c.run("insert into kept values (1)"), 0);  // open work, lost with the connection
  ASSERT_TRUE(stop_immediate()) << log_;
  ASSERT_EQ(c.parse("select a from kept"), OCI_LOST_CONNECTION);
  EXPECT_EQ(c.cda.rc, OCI_LOST_CONNECTION);
  EXPECT_EQ(l.message(OCI_LOST_CONNECTION).rfind("ORA-03113: end-of-file on communication channel", 0), 0u);
  EXPECT_EQ(oexec(&c.cda), OCI_NOT_CONNECTED);
  EXPECT_EQ(ofetch(&c.cda), OCI_NOT_CONNECTED);
  EXPECT_EQ(ocom(&l.lda), OCI_NOT_CONNECTED);
  EXPECT_EQ(orol(&l.lda), OCI_NOT_CONNECTED);
  cda_def other{};
  EXPECT_EQ(oopen(&other, &l.lda, nullptr, -1, -1, nullptr, -1), OCI_NOT_CONNECTED);
  EXPECT_EQ(l.message(OCI_NOT_CONNECTED).rfind("ORA-03114: not connected to ORACLE", 0), 0u);
  // While the server is down a login is refused; once it is back a new one works.
  oci_login down("LOSTTEST/Lost_pw9@LOSTDB", GetParam());
  EXPECT_EQ(down.rc, OCI_NO_LISTENER);
  ASSERT_TRUE(server("db_postgres_up")) << log_;
  oci_login again("LOSTTEST/Lost_pw9@LOSTDB", GetParam());
  ASSERT_EQ(again.rc, 0);
  oci_cur c2(again);
  int32_t n = -1;
  ASSERT_EQ(c2.parse("select count(*) from kept"), 0);
  ASSERT_EQ(odefin(&c2.cda, 1, &n, 4, OCI_EXT_INTEGER, -1, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oci_until_answered([&] { return oexec(&c2.cda); }), 0);
  ASSERT_EQ(oci_until_answered([&] { return ofetch(&c2.cda); }), 0);
  EXPECT_EQ(n, 0);  // the uncommitted row went with the connection
}

INSTANTIATE_TEST_SUITE_P(Modes, OciLostConnection, ::testing::Values(uint32_t(OCI_LM_DEFAULT), uint32_t(OCI_LM_NONBLOCKING)),
                         [](const auto& info) { return info.param == OCI_LM_DEFAULT ? "Blocking" : "NonBlocking"; });

}  // namespace
