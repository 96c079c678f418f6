// The contract run against the Sybase back-end through the real libsybdb on a vq_tds_server that
// each case starts for itself, so cases of several programs can run at once. The table is made
// and read back with plain DB-Library calls on a connection of their own.
#include <string>

#include "tests/backends/sybase/tds_server_fixture.h"
#include "tests/contract/contract.h"

namespace {

tds_test_server g_server;

connect_params setup() {
  std::string error;
  if (!tds_test_server_start(&g_server, {}, &error)) return connect_params{};
  std::vector<std::string> make = {"CREATE TABLE CT (ID int, NAME varchar(10))", "CREATE UNIQUE INDEX CT_ID ON CT (ID)"};
  for (int id = 1; id <= 7; ++id)
    make.push_back("INSERT INTO CT (ID, NAME) VALUES (" + std::to_string(id) + ", 'N" + std::to_string(id) + "')");
  tds_direct(make);
  return tds_test_params();
}

void teardown() {
  sv_shutdown();
  tds_test_server_stop(&g_server);
}

std::vector<int32_t> stored_ids(SVSESS*) { return tds_direct({CONTRACT_SELECT}); }

}  // namespace

// Fetch past the end and an UPDATE or DELETE of no row have codes of their own, both status 8.
const contract_backend contract_adapter = {"TDS", setup, teardown, stored_ids, -110, -105};
