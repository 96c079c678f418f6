// The handle owners free each handle once, statement before connection, and a connection still
// open is disconnected first; the scripted driver's call log shows what reached the driver.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/backends/odbc/odbc_fixture.h"
#include "tests/backends/odbc/odbc_handles.h"

namespace {

long count_of(const std::vector<std::string>& log, const std::string& line) {
  return std::count(log.begin(), log.end(), line);
}

TEST(OdbcHandles, FreeStatementThenConnectionOnceEach) {
  odbc_scratch scratch;
  std::string source = scripted_source(scratch, nlohmann::json::object());
  {
    odbc_env_handle env;
    ASSERT_EQ(SQLAllocEnv(env.out()), SQL_SUCCESS);
    odbc_dbc_handle dbc;
    ASSERT_EQ(SQLAllocConnect(env.get(), dbc.out()), SQL_SUCCESS);
    SQLCHAR out[256];
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLDriverConnect(dbc.get(), nullptr, reinterpret_cast<SQLCHAR*>(source.data()), SQL_NTS, out,
                               sizeof out, &length, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    odbc_stmt_handle first;
    ASSERT_EQ(SQLAllocStmt(dbc.get(), first.out()), SQL_SUCCESS);
    odbc_stmt_handle moved = std::move(first);
    EXPECT_FALSE(first);
    odbc_stmt_handle kept;
    ASSERT_EQ(SQLAllocStmt(dbc.get(), kept.out()), SQL_SUCCESS);
    SQLHSTMT raw = kept.release();
    EXPECT_FALSE(kept);
    EXPECT_EQ(SQLFreeStmt(raw, SQL_DROP), SQL_SUCCESS);
  }
  std::vector<std::string> log = read_lines(scratch.path("calls.log"));
  EXPECT_EQ(count_of(log, "SQLAllocHandle STMT"), 2);
  EXPECT_EQ(count_of(log, "SQLFreeHandle STMT"), 2);
  EXPECT_EQ(count_of(log, "SQLDisconnect"), 1);
  auto last_free = std::find(log.rbegin(), log.rend(), "SQLFreeHandle STMT");
  auto disconnect = std::find(log.rbegin(), log.rend(), "SQLDisconnect");
  EXPECT_LT(disconnect - log.rbegin(), last_free - log.rbegin()) << "the connection ended before its statement";
}

TEST(OdbcHandles, AConnectionNeverOpenedIsFreedAlone) {
  odbc_env_handle env;
  ASSERT_EQ(SQLAllocEnv(env.out()), SQL_SUCCESS);
  odbc_dbc_handle dbc;
  ASSERT_EQ(SQLAllocConnect(env.get(), dbc.out()), SQL_SUCCESS);
  dbc.reset();
  EXPECT_FALSE(dbc);
  // The environment frees cleanly only when no connection is left on it.
  EXPECT_EQ(SQLFreeEnv(env.release()), SQL_SUCCESS);
}

}  // namespace
