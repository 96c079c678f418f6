// The OCI layer against the private PostgreSQL server of the tests: the layer's setup and two
// Oracle users made by vq_oci_setup, logins and cursors with their data areas, and a libpq
// connection of the administrator that reads back what the layer stored.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>
#include <vector>

#include "platform/oci/oci.h"

// The users the fixture makes, with their passwords.
inline const char* oci_user = "OCITEST";
inline const char* oci_password = "Tiger_1";
inline const char* oci_login_text = "OCITEST/Tiger_1@VQTEST";

// Runs vq_oci_setup with arguments (and standard input); true when it succeeded.
bool oci_setup(const std::string& args, const std::string& input = "");

// A login and its areas.
struct oci_login {
  lda_def lda{};
  uint8_t hda[OCI_HDA_SIZE]{};
  int rc = -1;
  int would_block = 0;  // -3123 answers olog gave before its end
  explicit oci_login(const char* text = oci_login_text, uint32_t mode = OCI_LM_DEFAULT);
  ~oci_login();
  oci_login(const oci_login&) = delete;
  oci_login& operator=(const oci_login&) = delete;
  std::string message(int code);  // oerhms
};

// A cursor of a login; parse, execute and the rest as one-line steps.
struct oci_cur {
  cda_def cda{};
  oci_login& login;
  explicit oci_cur(oci_login& l);
  ~oci_cur();
  oci_cur(const oci_cur&) = delete;
  oci_cur& operator=(const oci_cur&) = delete;
  int parse(const std::string& sql);
  int run(const std::string& sql);  // parse and oexec
};

// Calls a call again while it answers -3123; counts the answers in *blocked.
template <class F>
int oci_until_answered(F&& call, int* blocked = nullptr) {
  int rc;
  while ((rc = call()) == OCI_WOULD_BLOCK) {
    if (blocked) ++*blocked;
  }
  return rc;
}

class OciTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
  // The administrator's connection; a query's single value (or "NULL"), or its rows joined by '|'.
  std::string admin_value(const std::string& sql);
  void admin_run(const std::string& sql);
  // A table name of this test, so that tests running at once keep apart.
  std::string table(const std::string& suffix = "");
  PGconn* admin = nullptr;
};
