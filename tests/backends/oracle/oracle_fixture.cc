/*
 * Gives each test its own server user and a back-end session on it. SetUp runs the layer's setup
 * command to create a user whose name is unique to the process and test, then opens a session that
 * TearDown closes. query drives raw OCI calls on a separate login to run statements and collect
 * the first column of SELECT rows; oracle_run and oracle_texts wrap it. oracle_put and
 * oracle_text_at address row r of an entry at data + r * width.
 */
#include "tests/backends/oracle/oracle_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/oci/oci.h"
#include "tests/support/prepare_described.h"

namespace {

std::string setup_command() { return std::string(VQ_BIN_DIR) + "/vq_oci_setup"; }

// Returns empty when the login fails. A statement that fails to parse or execute is skipped
// silently. Rows from every SELECT are appended in order, and everything is committed once before
// the cursor and login are closed.
template <class F>
std::vector<F> query(const std::string& login, const std::vector<std::string>& statements, bool texts,
                     std::vector<std::string>* out_texts) {
  std::vector<F> ids;
  lda_def lda{};
  uint8_t hda[OCI_HDA_SIZE] = {};
  if (olog(&lda, hda, login.c_str(), -1, nullptr, -1, nullptr, -1, OCI_LM_DEFAULT) != 0) return ids;
  cda_def cda{};
  if (oopen(&cda, &lda, nullptr, -1, -1, nullptr, -1) == 0) {
    int32_t id = 0;
    char text[256] = {};
    for (const std::string& sql : statements) {
      if (oparse(&cda, sql.c_str(), -1, 0, 2) != 0) continue;
      // Only the first six characters are compared, so a SELECT preceded by blanks is not
      // recognised.
      const bool select = strncasecmp(sql.c_str(), "SELECT", 6) == 0;
      if (select && !texts) odefin(&cda, 1, &id, sizeof id, OCI_EXT_INTEGER, -1, nullptr, nullptr, -1, -1, nullptr, nullptr);
      if (select && texts) odefin(&cda, 1, text, sizeof text, OCI_EXT_STRING, -1, nullptr, nullptr, -1, -1, nullptr, nullptr);
      if (oexec(&cda) != 0) continue;
      while (select && ofetch(&cda) == 0) {
        if (texts)
          out_texts->push_back(text);
        else
          ids.push_back(id);
      }
    }
    ocom(&lda);
    oclose(&cda);
  }
  ologof(&lda);
  return ids;
}

}  // namespace

bool oracle_make_user(const std::string& user, const std::string& password) {
  if (std::system((setup_command() + " install >/dev/null").c_str()) != 0) return false;
  // The password goes to the command's standard input, not its command line, and pclose gives the
  // exit status.
  FILE* p = popen((setup_command() + " create-user " + user + " >/dev/null").c_str(), "w");
  if (!p) return false;
  std::fprintf(p, "%s\n", password.c_str());
  return pclose(p) == 0;
}

std::vector<int32_t> oracle_run(const std::string& login, const std::vector<std::string>& statements) {
  return query<int32_t>(login, statements, false, nullptr);
}

std::vector<std::string> oracle_texts(const std::string& login, const std::string& select) {
  std::vector<std::string> texts;
  query<int32_t>(login, {select}, true, &texts);
  return texts;
}

void OracleTest::SetUp() {
  ASSERT_NE(std::getenv("VQ_OCI_ADMIN"), nullptr) << "no server: source scripts/db_servers.sh; db_oci_exports";
  // The process id and a counter keep names distinct; for example, the second test in process 4242
  // gets ot_4242_2 with Pw_4242_2.
  static std::atomic<int> serial{0};
  const std::string n = std::to_string(getpid()) + "_" + std::to_string(++serial);
  user_ = "ot_" + n;
  password_ = "Pw_" + n;
  ASSERT_TRUE(oracle_make_user(user_, password_));
  sv_layout_use(&sv_backend_layout);
  session_ = sv_open(params());
  ASSERT_NE(session_, nullptr) << sv_last_error;
}

void OracleTest::TearDown() {
  if (session_) sv_close(session_);
}

connect_params OracleTest::params() const {
  connect_params p;
  p.user = user_;
  p.password = password_;
  p.target = "VQTEST";
  p.database = "PLANT";
  p.client_name = "TESTER";
  return p;
}

SVSTMT* OracleTest::prepare(const std::string& sql, int32_t param_rows, int32_t result_rows) {
  return test_prepare_described(session_, sql, param_rows, result_rows);
}

// The number is stored in the entry's own binary form: a double for SVDA_FLOAT, an int32 for
// SVDA_LONG_ANALOG, and otherwise a truncated int16. The row's indicator is set to 0.
void oracle_put(SVDA* d, int32_t e, int32_t r, double number) {
  svda_var& v = d->var[e];
  uint8_t* at = v.data + static_cast<size_t>(r) * v.width;
  svda_ind_set(d, v, r, 0);
  if (v.type == SVDA_FLOAT) {
    std::memcpy(at, &number, sizeof number);
  } else if (v.type == SVDA_LONG_ANALOG) {
    const auto n = static_cast<int32_t>(number);
    std::memcpy(at, &n, sizeof n);
  } else {
    const auto n = static_cast<int16_t>(number);
    std::memcpy(at, &n, sizeof n);
  }
}

void oracle_put(SVDA* d, int32_t e, int32_t r, const std::string& text) {
  svda_var& v = d->var[e];
  uint8_t* at = v.data + static_cast<size_t>(r) * v.width;
  // The slot is zero-filled and at most width - 1 bytes are copied, so a terminator always
  // remains; a width of 11 holds 10 characters.
  std::memset(at, 0, v.width);
  std::memcpy(at, text.data(), std::min<size_t>(text.size(), v.width - 1u));
  svda_ind_set(d, v, r, 0);
}

std::string oracle_text_at(const SVDA* d, int32_t e, int32_t r) {
  const svda_var& v = d->var[e];
  const char* at = reinterpret_cast<const char*>(v.data + static_cast<size_t>(r) * v.width);
  // strnlen is bounded by the width, so a slot with no terminator still reads safely.
  return std::string(at, strnlen(at, v.width));
}
