/*
 * Helpers for the ODBC tests. odbc_link owns an environment, a connection and, after a successful
 * connect, one statement, which exec, scalar, exec_diags and odbc_type_rows all reuse; scalar,
 * exec_diags and odbc_type_rows close its cursor afterwards. diags drains the error queue through
 * SQLError. odbc_scratch makes a per-process temporary directory, where scripted_source writes the
 * driver's script and names its call log.
 */
#include "tests/backends/odbc/odbc_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

odbc_link::odbc_link() {
  SQLAllocEnv(env_.out());
  SQLAllocConnect(env(), dbc_.out());
}

SQLRETURN odbc_link::connect(const std::string& text) {
  SQLCHAR out[1024];
  SQLSMALLINT out_length = 0;
  SQLRETURN rc = SQLDriverConnect(dbc(), nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
                                  out, sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
  // On failure no statement is allocated, so stmt() stays a null handle.
  if (SQL_SUCCEEDED(rc)) SQLAllocStmt(dbc(), stmt_.out());
  return rc;
}

std::vector<odbc_diag> odbc_link::diags() {
  std::vector<odbc_diag> out;
  SQLCHAR state[6], text[512];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // Each SQLError call removes the record it returns. The loop ends at the first non-SQL_SUCCESS
  // result: SQL_NO_DATA_FOUND once the queue is empty, but also SQL_SUCCESS_WITH_INFO when a text
  // exceeds 511 characters.
  while (SQLError(env(), dbc(), stmt(), state, &native, text, sizeof text, &length) == SQL_SUCCESS)
    out.push_back({reinterpret_cast<char*>(state), native, reinterpret_cast<char*>(text)});
  return out;
}

SQLRETURN odbc_link::exec(const std::string& sql) {
  return SQLExecDirect(stmt(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
}

std::vector<odbc_diag> odbc_link::exec_diags(const std::string& sql, SQLRETURN* rc) {
  SQLRETURN r = exec(sql);
  if (rc) *rc = r;
  // Read before SQLFreeStmt, because a later call on the statement clears its diagnostics.
  std::vector<odbc_diag> out = diags();
  SQLFreeStmt(stmt(), SQL_CLOSE);
  return out;
}

std::string odbc_link::info_text(SQLUSMALLINT type) {
  char buffer[256] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc(), type, buffer, sizeof buffer, &length))) return "<error>";
  return buffer;
}

SQLUSMALLINT odbc_link::info_u16(SQLUSMALLINT type) {
  // When SQLGetInfo writes nothing, 0xffff comes back unchanged and cannot be mistaken for a real
  // 0 or 1.
  SQLUSMALLINT value = 0xffff;
  SQLGetInfo(dbc(), type, &value, sizeof value, nullptr);
  return value;
}

SQLUSMALLINT odbc_link::function(SQLUSMALLINT id) {
  SQLUSMALLINT supported = 0xffff;
  SQLGetFunctions(dbc(), id, &supported);
  return supported;
}

std::string odbc_link::scalar(const std::string& sql) {
  char buffer[256] = {};
  SQLLEN length = 0;
  std::string out;
  // A value longer than 255 characters comes back cut but still counts as success, because
  // SQL_SUCCEEDED accepts SQL_SUCCESS_WITH_INFO.
  if (SQL_SUCCEEDED(exec(sql)) && SQL_SUCCEEDED(SQLFetch(stmt())) &&
      SQL_SUCCEEDED(SQLGetData(stmt(), 1, SQL_C_CHAR, buffer, sizeof buffer, &length)))
    out = buffer;
  // The cursor is closed even after a failure, so the next exec starts on a free statement.
  SQLFreeStmt(stmt(), SQL_CLOSE);
  return out;
}

std::vector<odbc_type_row> odbc_type_rows(odbc_link& link) {
  std::vector<odbc_type_row> rows;
  SQLRETURN rc;
  while ((rc = SQLGetTypeInfo(link.stmt(), SQL_ALL_TYPES)) == SQL_STILL_EXECUTING) {
  }
  if (!SQL_SUCCEEDED(rc)) return rows;
  char name[128], params[128];
  SQLSMALLINT type = 0, auto_increment = 0;
  SQLLEN name_length = 0, type_length = 0, params_length = 0, auto_length = 0;
  SQLBindCol(link.stmt(), 1, SQL_C_CHAR, name, sizeof name, &name_length);
  SQLBindCol(link.stmt(), 2, SQL_C_SHORT, &type, 0, &type_length);
  SQLBindCol(link.stmt(), 6, SQL_C_CHAR, params, sizeof params, &params_length);
  SQLBindCol(link.stmt(), 12, SQL_C_SHORT, &auto_increment, 0, &auto_length);
  for (;;) {
    // For a NULL AUTO_UNIQUE_VALUE the driver sets only the indicator, so without this reset the
    // previous row's value would carry over.
    auto_increment = 0;
    while ((rc = SQLFetch(link.stmt())) == SQL_STILL_EXECUTING) {
    }
    if (!SQL_SUCCEEDED(rc)) break;
    bool has_params = params_length != SQL_NULL_DATA;
    rows.push_back({name, type, has_params, has_params ? params : "", auto_increment});
  }
  SQLFreeStmt(link.stmt(), SQL_CLOSE);
  // The bound buffers are locals of this function, so they are unbound before it returns.
  SQLFreeStmt(link.stmt(), SQL_UNBIND);
  return rows;
}

odbc_scratch::odbc_scratch() {
  static std::atomic<int> serial{0};
  // Process id plus a counter shared within the process: the second scratch of pid 4242 is
  // vq-odbc-4242-1.
  dir_ = fs::temp_directory_path() / ("vq-odbc-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
  // Clears anything left by an earlier process that had the same pid.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
}

odbc_scratch::~odbc_scratch() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(dir_, ec);
}

std::string scripted_source(const odbc_scratch& scratch, const nlohmann::json& script) {
  // The temporary stream is flushed and closed at the end of this statement, before the driver can
  // read the file.
  std::ofstream(scratch.path("script.json")) << script.dump(2);
  return std::string("DRIVER=") + VQ_SCRIPTED_DRIVER + ";SCRIPT=" + scratch.path("script.json") +
         ";LOG=" + scratch.path("calls.log");
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string odbc_source_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    ADD_FAILURE() << name << " is not set: scripts/test.sh starts the servers and exports it";
    return {};
  }
  return value;
}

// Only the pid is added, so the same stem gives the same name twice within one process.
std::string odbc_unique_name(const std::string& stem) { return stem + "_" + std::to_string(getpid()); }
