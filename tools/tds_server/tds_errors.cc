// SQLite's error texts mapped onto numbered server messages.
#include "tools/tds_server/tds_errors.h"

#include <cstring>

namespace {

// Returns what follows the first occurrence of prefix, or an empty string when prefix is absent or
// ends the text, so callers treat both cases as no match; after("no such table: t1", "no such
// table: ") gives "t1".
std::string after(const std::string& s, const char* prefix) {
  size_t at = s.find(prefix);
  return at == std::string::npos ? std::string() : s.substr(at + std::strlen(prefix));
}

// The unique index over the columns named in "UNIQUE constraint failed: t.a, t.b".
std::string unique_index_of(sqlite3* db, const std::string& table, const std::string& columns) {
  // Stays empty when the query cannot be prepared or no unique index matches, and the 2601 message
  // then names the index ''.
  std::string found;
  sqlite3_stmt* st = nullptr;
  const char* q =
      "SELECT il.name, group_concat(?1 || '.' || ii.name, ', ') FROM pragma_index_list(?1) il, "
      "pragma_index_info(il.name) ii WHERE il.\"unique\" GROUP BY il.name";
  if (sqlite3_prepare_v2(db, q, -1, &st, nullptr) != SQLITE_OK) return found;
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const char* cols = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    // When several indexes match, the last row read wins.
    if (cols && columns == cols) found = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  return found;
}

}  // namespace

tds_error tds_syntax_error(const std::string& near) {
  return {102, 15, 1, "Incorrect syntax near '" + near + "'.\n", false};
}

tds_error tds_error_from_sqlite(sqlite3* db, int rc) {
  // The text and extended code are read first because unique_index_of runs its own statement on
  // db, which replaces db's error state.
  std::string m = sqlite3_errmsg(db);
  int ext = sqlite3_extended_errcode(db);
  std::string x;
  // The checks run in order and the first match decides the message.
  if (!(x = after(m, "no such table: ")).empty())
    return {208, 16, 1,
            x + " not found. Specify owner.objectname or use sp_help to check whether the object exists "
                "(sp_help may produce lots of output).\n"};
  if (!(x = after(m, "no such column: ")).empty()) return {207, 16, 4, "Invalid column name '" + x + "'.\n"};
  // For "UNIQUE constraint failed: t.a, t.b", cols is "t.a, t.b" and table is "t". The error is
  // statement_only, so the batch goes on after it.
  if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY) {
    std::string cols = after(m, "constraint failed: ");
    std::string table = cols.substr(0, cols.find('.'));
    std::string index = unique_index_of(db, table, cols);
    return {2601, 14, 1,
            "Attempt to insert duplicate key row in object '" + table + "' with unique index '" + index + "'\n",
            true};
  }
  // For "NOT NULL constraint failed: t.c", dot is 1, giving column "c" and table "t"; with no dot,
  // npos + 1 wraps to 0 and both parts become the whole text.
  if (ext == SQLITE_CONSTRAINT_NOTNULL) {
    std::string cols = after(m, "constraint failed: ");
    size_t dot = cols.find('.');
    return {233, 16, 1,
            "The column " + cols.substr(dot + 1) + " in table " + cols.substr(0, dot) +
                " does not allow null values.\n",
            true};
  }
  // For "table t already exists", x is "t already exists" and the name is cut at its first blank,
  // giving "t".
  if (!(x = after(m, "table ")).empty() && m.find("already exists") != std::string::npos) {
    std::string name = x.substr(0, x.find(' '));
    return {2714, 16, 1, "There is already an object named '" + name + "' in the database.\n"};
  }
  if (!(x = after(m, "index ")).empty() && m.find("already exists") != std::string::npos)
    return {1913, 16, 1, "There is already an index named '" + x.substr(0, x.find(' ')) + "'.\n"};
  if (!(x = after(m, "duplicate column name: ")).empty())
    return {2705, 16, 3,
            "Column names in each table must be unique. Column name '" + x +
                "' in table is specified more than once.\n"};
  if (!(x = after(m, "no such index: ")).empty())
    return {3703, 11, 1, "Cannot drop the index '" + x + "', because it doesn't exist in the system catalogs.\n"};
  if (!(x = after(m, "no such function: ")).empty())
    return {14216, 16, 1, "Function '" + x + "' not found.\n"};
  // For near "foo": syntax error, x is everything after the opening quote, and the token is cut at
  // the closing quote, giving foo.
  if (!(x = after(m, "near \"")).empty() && m.find("syntax error") != std::string::npos)
    return tds_syntax_error(x.substr(0, x.find('"')));
  if (m.find("incomplete input") != std::string::npos) return tds_syntax_error("end of batch");
  // Busy and locked come from rc rather than the extended code and are reported as deadlock 1205.
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
    return {1205, 13, 1,
            "Your server command encountered a deadlock situation. Please re-run your command.\n"};
  if (ext == SQLITE_CONSTRAINT_CHECK || ext == SQLITE_CONSTRAINT_FOREIGNKEY)
    return {548, 16, 1, "Check constraint violation occurred: " + m + "\n", true};
  if (rc == SQLITE_MISMATCH) return {257, 16, 1, "Implicit conversion is not allowed: " + m + "\n"};
  // Anything not recognised keeps SQLite's own text under number 20000.
  return {20000, 16, 1, m + "\n"};
}
