// The contract run against the Oracle back-end over the project's OCI 7 layer on the private
// PostgreSQL server of scripts/test.sh (its names file names it VQTEST). Each case gets an Oracle
// user of its own, made by the layer's setup command, so that cases of several programs can run at
// once; the table is made and read back with plain OCI calls, beside the back-end.
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/oci/oci.h"
#include "tests/backends/oracle/oracle_fixture.h"
#include "tests/contract/contract.h"

namespace {

std::string g_user;
std::string g_password;

std::string login() { return g_user + "/" + g_password + "@VQTEST"; }

connect_params setup() {
  static std::atomic<int> serial{0};
  const std::string n = std::to_string(getpid()) + "_" + std::to_string(++serial);
  g_user = "ct_" + n;
  g_password = "pw" + n;
  connect_params p;
  if (!oracle_make_user(g_user, g_password)) return p;
  std::vector<std::string> make = {"CREATE TABLE CT (ID NUMBER(10), NAME VARCHAR2(10))",
                                   "CREATE UNIQUE INDEX CT_ID ON CT (ID)"};
  for (int id = 1; id <= 7; ++id)
    make.push_back("INSERT INTO CT (ID, NAME) VALUES (" + std::to_string(id) + ", 'N" + std::to_string(id) + "')");
  oracle_run(login(), make);
  p.user = g_user;
  p.password = g_password;
  p.target = "VQTEST";
  p.database = "WRITER";
  p.client_name = "CONTRACT";
  return p;
}

void teardown() {
  sv_shutdown();
  oracle_run(login(), {"DROP TABLE CT", "DROP TABLE SERIAL_TABLE"});
}

// What the session stored, once committed: an Oracle session's rows reach another login only then.
std::vector<int32_t> stored_ids(SVSESS* session) {
  sv_commit(session);
  return oracle_run(login(), {CONTRACT_SELECT});
}

}  // namespace

const contract_backend contract_adapter = {"Oracle", setup, teardown, stored_ids, OCI_NO_DATA};
