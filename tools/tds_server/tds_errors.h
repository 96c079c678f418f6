// Server messages for what SQLite refuses, numbered and worded as the clients of such a server
// expect them (208 no such object, 207 no such column, 2601 duplicate key ...).
#pragma once

#include <sqlite3.h>

#include <string>

struct tds_error {
  int number = 0;
  int severity = 16;
  int state = 1;
  std::string text;
  bool statement_only = false;  // the batch or procedure goes on after it (a duplicate key)
};

// The message for the failure rc of a statement on db (its error text read from db).
tds_error tds_error_from_sqlite(sqlite3* db, int rc);
// A syntax error near a token.
tds_error tds_syntax_error(const std::string& near);
