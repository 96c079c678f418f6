// The contract run against the Oracle back-end over the project's OCI 7 layer on the private
// PostgreSQL server of scripts/test.sh (its names file names it VQTEST). Each case gets an Oracle
// user of its own, made by the layer's setup command, so that cases of several programs can run at
// once; the table is made and read back with plain OCI calls, beside the back-end.
#include "tests/contract/contract.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/oci/oci.h"

namespace {

std::string g_user;
std::string g_password;

std::string setup_command() {
  const char* dir = std::getenv("VQ_OCI_SETUP_DIR");
  return std::string(dir && *dir ? dir : VQ_BIN_DIR) + "/vq_oci_setup";
}

// The layer's setup (idempotent) and a user of the case's own; the password goes on standard input.
bool make_user(const std::string& user, const std::string& password) {
  if (std::system((setup_command() + " install >/dev/null").c_str()) != 0) return false;
  FILE* p = popen((setup_command() + " create-user " + user + " >/dev/null").c_str(), "w");
  if (!p) return false;
  std::fprintf(p, "%s\n", password.c_str());
  return pclose(p) == 0;
}

// Runs each statement on a login of its own; the first column of the last one's rows as integers.
std::vector<int32_t> run(const std::vector<std::string>& statements) {
  std::vector<int32_t> ids;
  lda_def lda{};
  uint8_t hda[OCI_HDA_SIZE] = {};
  const std::string login = g_user + "/" + g_password + "@VQTEST";
  if (olog(&lda, hda, login.c_str(), -1, nullptr, -1, nullptr, -1, OCI_LM_DEFAULT) != 0) return ids;
  cda_def cda{};
  if (oopen(&cda, &lda, nullptr, -1, -1, nullptr, -1) == 0) {
    int32_t id = 0;
    for (const std::string& sql : statements) {
      if (oparse(&cda, sql.c_str(), -1, 0, 2) != 0) continue;
      const bool select = sql.rfind("SELECT", 0) == 0;
      if (select) odefin(&cda, 1, &id, sizeof id, OCI_EXT_INTEGER, -1, nullptr, nullptr, -1, -1, nullptr, nullptr);
      if (oexec(&cda) != 0) continue;
      while (select && ofetch(&cda) == 0) ids.push_back(id);
    }
    ocom(&lda);
    oclose(&cda);
  }
  ologof(&lda);
  return ids;
}

connect_params setup() {
  static std::atomic<int> serial{0};
  const std::string n = std::to_string(getpid()) + "_" + std::to_string(++serial);
  g_user = "ct_" + n;
  g_password = "pw" + n;
  connect_params p;
  if (!make_user(g_user, g_password)) return p;
  std::vector<std::string> make = {"CREATE TABLE CT (ID NUMBER(10), NAME VARCHAR2(10))",
                                   "CREATE UNIQUE INDEX CT_ID ON CT (ID)"};
  for (int id = 1; id <= 7; ++id)
    make.push_back("INSERT INTO CT (ID, NAME) VALUES (" + std::to_string(id) + ", 'N" + std::to_string(id) + "')");
  run(make);
  p.user = g_user;
  p.password = g_password;
  p.target = "VQTEST";
  p.database = "WRITER";
  p.client_name = "CONTRACT";
  return p;
}

void teardown() {
  sv_shutdown();
  run({"DROP TABLE CT", "DROP TABLE SERIAL_TABLE"});
}

// What the session stored, once committed: an Oracle session's rows reach another login only then.
std::vector<int32_t> stored_ids(SVSESS* session) {
  sv_commit(session);
  return run({CONTRACT_SELECT});
}

}  // namespace

const contract_backend contract_adapter = {"Oracle", setup, teardown, stored_ids, OCI_NO_DATA};
