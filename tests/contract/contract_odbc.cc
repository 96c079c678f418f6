// The contract run against the ODBC back-end on one real data source, named by VQ_CONTRACT_SOURCE
// (PG, MARIADB or SQLITE; the connection strings are those scripts/test.sh exports as VQ_ODBC_PG,
// VQ_ODBC_MARIADB and VQ_ODBC_SQLITE). Each case gets a database of its own: a scratch SQLite file,
// or a database created on the shared server and dropped afterwards, so that cases of several
// programs can run at once. The table is made and read back with plain ODBC calls, beside the
// back-end. A source whose server did not start leaves its string unset: the case fails.
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/string_helpers.h"
#include "tests/contract/contract.h"

namespace {

std::string g_dir;       // SQLite: the scratch directory
std::string g_server;    // PostgreSQL, MariaDB: the string of the server's own database
std::string g_database;  // the case's database on that server
std::string g_source;    // the case's connection string

std::string source_kind() {
  const char* kind = std::getenv("VQ_CONTRACT_SOURCE");
  return kind && *kind ? kind : "SQLITE";
}

// The connection string with its DATABASE= value replaced.
std::string with_database(const std::string& connection, const std::string& database) {
  std::string out;
  size_t at = 0;
  while (at <= connection.size()) {
    size_t end = connection.find(';', at);
    if (end == std::string::npos) end = connection.size();
    std::string item = connection.substr(at, end - at);
    if (string_starts_nocase(item, "DATABASE=")) item = "DATABASE=" + database;
    if (!item.empty()) out += (out.empty() ? "" : ";") + item;
    at = end + 1;
  }
  return out;
}

// Runs each statement on a connection of its own to the string; the first column of the last
// one's rows as integers.
std::vector<int32_t> run(const std::string& connection, const std::vector<std::string>& statements) {
  std::vector<int32_t> ids;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocEnv(&env))) return ids;
  if (SQL_SUCCEEDED(SQLAllocConnect(env, &dbc))) {
    std::string text = connection;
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
  const std::string kind = source_kind();
  const char* connection = std::getenv(("VQ_ODBC_" + kind).c_str());
  const std::string base = connection ? connection : "";
  if (kind == "SQLITE") {
    char tmpl[] = "/tmp/contract_odbc_XXXXXX";
    g_dir = mkdtemp(tmpl);
    g_source = base + ";DATABASE=" + g_dir + "/contract.db";
  } else {
    static std::atomic<int> serial{0};
    g_server = base;
    g_database = "contract_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    run(g_server, {"CREATE DATABASE " + g_database});
    g_source = base.empty() ? "" : with_database(base, g_database);
  }
  std::vector<std::string> make = {"CREATE TABLE CT (ID INTEGER, NAME VARCHAR(10))", "CREATE UNIQUE INDEX CT_ID ON CT (ID)"};
  for (int id = 1; id <= 7; ++id)
    make.push_back("INSERT INTO CT (ID, NAME) VALUES (" + std::to_string(id) + ", 'N" + std::to_string(id) + "')");
  run(g_source, make);
  connect_params p;
  p.target = g_source;
  p.database = "WRITER";
  p.client_name = "CONTRACT";
  return p;
}

void teardown() {
  sv_shutdown();
  if (!g_dir.empty()) std::filesystem::remove_all(g_dir);
  if (!g_database.empty()) {
    // PostgreSQL refuses to drop a database that a connection still holds.
    run(g_server, {"DROP DATABASE " + g_database + (source_kind() == "PG" ? " WITH (FORCE)" : "")});
  }
  g_dir.clear();
  g_database.clear();
}

std::vector<int32_t> stored_ids(SVSESS*) { return run(g_source, {CONTRACT_SELECT}); }

}  // namespace

const contract_backend contract_adapter = {"ODBC", setup, teardown, stored_ids, SQL_NO_DATA_FOUND};
