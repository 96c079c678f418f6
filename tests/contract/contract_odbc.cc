// The contract run against the ODBC back-end, on a scratch SQLite database through SQLite ODBC
// (the driver that scripts/test.sh names in VQ_ODBC_SQLITE). The table is made and read back with
// plain ODBC calls, beside the back-end.
#include "tests/contract/contract.h"

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string g_dir;

std::string source() {
  const char* driver = std::getenv("VQ_ODBC_SQLITE");
  return std::string(driver ? driver : "") + ";DATABASE=" + g_dir + "/contract.db";
}

// Runs each statement on a connection of its own; the first column of the last one's rows as
// integers.
std::vector<int32_t> run(const std::vector<std::string>& statements) {
  std::vector<int32_t> ids;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocEnv(&env))) return ids;
  if (SQL_SUCCEEDED(SQLAllocConnect(env, &dbc))) {
    std::string text = source();
    if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                       nullptr, SQL_DRIVER_NOPROMPT)) &&
        SQL_SUCCEEDED(SQLAllocStmt(dbc, &stmt))) {
      for (const std::string& sql : statements) {
        std::string s = sql;
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(s.data()), SQL_NTS);
      }
      SQLINTEGER id = 0;
      SQLLEN ind = 0;
      SQLBindCol(stmt, 1, SQL_C_LONG, &id, 0, &ind);
      while (SQL_SUCCEEDED(SQLFetch(stmt))) ids.push_back(id);
      SQLFreeStmt(stmt, SQL_DROP);
      SQLDisconnect(dbc);
    }
    SQLFreeConnect(dbc);
  }
  SQLFreeEnv(env);
  return ids;
}

connect_params setup() {
  char tmpl[] = "/tmp/contract_odbc_XXXXXX";
  g_dir = mkdtemp(tmpl);
  std::vector<std::string> make = {"CREATE TABLE CT (ID INTEGER, NAME VARCHAR(10))", "CREATE UNIQUE INDEX CT_ID ON CT (ID)"};
  for (int id = 1; id <= 7; ++id)
    make.push_back("INSERT INTO CT (ID, NAME) VALUES (" + std::to_string(id) + ", 'N" + std::to_string(id) + "')");
  run(make);
  connect_params p;
  p.target = source();
  p.database = "WRITER";
  p.client_name = "CONTRACT";
  return p;
}

void teardown() {
  sv_shutdown();
  std::filesystem::remove_all(g_dir);
}

std::vector<int32_t> stored_ids(SVSESS*) { return run({CONTRACT_SELECT}); }

}  // namespace

const contract_backend contract_adapter = {"ODBC (SQLite)", setup, teardown, stored_ids, SQL_NO_DATA_FOUND};
