// Telling the suite's own statement forms from plain SQL.
#pragma once

enum statement_kind_code : int {
  STATEMENT_SQL = 0,        // plain SQL
  STATEMENT_LOG = 1,        // "log " statement
  STATEMENT_REGISTER = 2,   // "register " statement
  STATEMENT_BLOCK = 3,      // "begin " block, or a braced text that is not a procedure call
  STATEMENT_PROCEDURE = 4,  // braced procedure call: braces holding "call "
};

// The kind of a statement text whose leading blanks the caller has already skipped; case is
// ignored throughout, and no blanks are skipped here ("log" needs its blank).
int statement_kind(const char* text);
