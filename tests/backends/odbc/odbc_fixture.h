// Raw ODBC calls for the tests of the ODBC chain, made the way the historian makes them (the
// ODBC 2 calls of an application that asks for no ODBC version), and the scripted driver's setup.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/backends/odbc/odbc_handles.h"

struct odbc_diag {
  std::string state;
  SQLINTEGER native = 0;
  std::string text;
};

// One environment, one connection and one statement, freed in that order's reverse.
class odbc_link {
 public:
  odbc_link();

  // SQLDriverConnect without a prompt; on success also allocates the statement.
  SQLRETURN connect(const std::string& text);
  // The queue of the last failed call, drained through SQLError on all three handles.
  std::vector<odbc_diag> diags();
  SQLRETURN exec(const std::string& sql);
  // Runs sql and returns its diagnostics; the cursor is closed afterwards.
  std::vector<odbc_diag> exec_diags(const std::string& sql, SQLRETURN* rc = nullptr);
  std::string info_text(SQLUSMALLINT type);
  SQLUSMALLINT info_u16(SQLUSMALLINT type);
  SQLUSMALLINT function(SQLUSMALLINT id);
  // A one-column, one-row query's text, or "" when it fails.
  std::string scalar(const std::string& sql);

  SQLHENV env() const { return env_.get(); }
  SQLHDBC dbc() const { return dbc_.get(); }
  SQLHSTMT stmt() const { return stmt_.get(); }

 private:
  odbc_env_handle env_;
  odbc_dbc_handle dbc_;
  odbc_stmt_handle stmt_;
};

struct odbc_type_row {
  std::string name;
  SQLSMALLINT type = 0;
  bool has_params = false;  // CREATE_PARAMS not NULL
  std::string params;
  SQLSMALLINT auto_increment = 0;
};

// SQLGetTypeInfo SQL_ALL_TYPES read with the columns the capability probe binds.
std::vector<odbc_type_row> odbc_type_rows(odbc_link& link);

// A scratch directory, removed with its files.
class odbc_scratch {
 public:
  odbc_scratch();
  ~odbc_scratch();
  odbc_scratch(const odbc_scratch&) = delete;
  odbc_scratch& operator=(const odbc_scratch&) = delete;
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

// Writes the script and returns the connection string that loads the scripted driver with it
// and its call log at scratch/calls.log.
std::string scripted_source(const odbc_scratch& scratch, const nlohmann::json& script);
std::vector<std::string> read_lines(const std::string& path);

// The connection string that scripts/test.sh exported under this name; the test fails (it does not
// skip) when its server did not start.
std::string odbc_source_from_env(const char* name);
// A name unique to this process, for tables on the shared servers.
std::string odbc_unique_name(const std::string& stem);
