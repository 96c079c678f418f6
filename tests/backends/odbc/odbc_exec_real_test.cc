// Execution on the three real sources through their drivers: a block of rows with text, number,
// date, time and timestamp parameters (texts in the display format, long analog seconds) in one
// array and a row at a time, read back with raw ODBC calls; a failing row named by its index with
// the others stored once; an UPDATE of no row; and the bad parameters a server refuses.
#include <cstdio>
#include <regex>

#include "lib/dt_display.h"
#include "lib/hs_names.h"
#include "tests/backends/odbc/odbc_statement_fixture.h"

namespace {

// One real source per instance: env is passed both to real_target, for the raw link, and to real,
// for the back-end session, and the instance name is env without its first eight characters.
struct server_case {
  const char* env;
  const char* datetime;  // the type of a date and time column
  bool checks_lengths;   // refuses a text longer than its column
  bool tells_no_table;   // its state for a missing table is one of its own
};

// SQLite has both flags false, so BadParametersFailTheirRowOnly skips its over-long text case
// there and StatementTheServerRejectsReportsItsState expects HSDBERROR rather than HSNOTABLE.
const server_case servers[] = {
    {"VQ_ODBC_PG", "TIMESTAMP", true, true},
    {"VQ_ODBC_MARIADB", "DATETIME", true, true},
    {"VQ_ODBC_SQLITE", "TIMESTAMP", false, false},  // S1000 to everything
};

// One stored row as raw ODBC reads it back.
struct stored_row {
  long id = 0;
  // Holds "NULL" when the NAME column is NULL; the date texts stay empty when their column is NULL
  // or cannot be read, so a comparison with an expected text then fails.
  std::string name;
  std::string d, t, ts, la;  // the date/time structures printed
};

// Month and day are zero-padded, so {2024, 2, 5} prints "2024-02-05", the same form that
// expected_date builds.
std::string printed(const DATE_STRUCT& d) {
  char b[48];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", d.year, d.month, d.day);
  return b;
}
std::string printed(const TIME_STRUCT& t) {
  char b[48];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", t.hour, t.minute, t.second);
  return b;
}
// Only whole seconds are printed, and the fraction is dropped: row 0 of prepare_insert prints
// "2024-02-01 00:34:56".
std::string printed(const TIMESTAMP_STRUCT& t) {
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return b;
}

// Runs sql on the raw link, not through the back-end under test, and reads the six columns of each
// row with SQLGetData in column order; a failing query records a test failure and returns no rows.
std::vector<stored_row> read_back(odbc_link& link, const std::string& sql) {
  std::vector<stored_row> rows;
  // Closes any cursor left open by an earlier exec on the shared statement handle, so that this
  // exec can start on it.
  SQLFreeStmt(link.stmt(), SQL_CLOSE);
  if (!SQL_SUCCEEDED(link.exec(sql))) {
    ADD_FAILURE() << sql << ": " << (link.diags().empty() ? std::string("?") : link.diags()[0].text);
    return rows;
  }
  // SQLFetch stops returning success after the last row, which ends the loop.
  while (SQL_SUCCEEDED(SQLFetch(link.stmt()))) {
    stored_row r;
    SQLINTEGER id = 0;
    char name[64] = {};
    DATE_STRUCT d{};
    TIME_STRUCT t{};
    TIMESTAMP_STRUCT ts{}, la{};
    // One indicator serves every column, and each SQLGetData overwrites it, so it is read only
    // right after the call that set it.
    SQLLEN ind = 0;
    SQLGetData(link.stmt(), 1, SQL_C_LONG, &id, 0, &ind);
    SQLGetData(link.stmt(), 2, SQL_C_CHAR, name, sizeof name, &ind);
    r.id = id;
    // ind is still the NAME column's here, set by the call just above.
    r.name = ind == SQL_NULL_DATA ? "NULL" : name;
    // A row inserted with only ID and NAME, such as row 103 in
    // AFailingFourthRowIsNamedAndTheOthersLandOnce, leaves d, t, ts and la empty.
    if (SQL_SUCCEEDED(SQLGetData(link.stmt(), 3, SQL_C_DATE, &d, sizeof d, &ind)) && ind != SQL_NULL_DATA) r.d = printed(d);
    if (SQL_SUCCEEDED(SQLGetData(link.stmt(), 4, SQL_C_TIME, &t, sizeof t, &ind)) && ind != SQL_NULL_DATA) r.t = printed(t);
    if (SQL_SUCCEEDED(SQLGetData(link.stmt(), 5, SQL_C_TIMESTAMP, &ts, sizeof ts, &ind)) && ind != SQL_NULL_DATA)
      r.ts = printed(ts);
    if (SQL_SUCCEEDED(SQLGetData(link.stmt(), 6, SQL_C_TIMESTAMP, &la, sizeof la, &ind)) && ind != SQL_NULL_DATA)
      r.la = printed(la);
    rows.push_back(r);
  }
  // Closed again, so the next exec on link finds no open cursor.
  SQLFreeStmt(link.stmt(), SQL_CLOSE);
  return rows;
}

// Reaches each server twice: link is a raw ODBC connection for setup and checks, and s is the
// back-end session under test.
class ExecReal : public OdbcStatement, public ::testing::WithParamInterface<server_case> {
 protected:
  // The display specs are set before any parameter text is converted, the table is dropped and
  // created anew so that rows from earlier runs do not count, and the session is opened last.
  void SetUp() override {
    OdbcStatement::SetUp();
    // With these specs a date reads "year-mo-dy" and a time "hr:mi:sc", the forms that
    // expected_date and expected_time produce.
    ASSERT_EQ(dt_set_display_spec("Date=year-mo-dy"), 0);
    ASSERT_EQ(dt_set_display_spec("Time=hr:mi:sc"), 0);
    table = odbc_unique_name("VQ_EXEC");
    ASSERT_TRUE(SQL_SUCCEEDED(link.connect(real_target(GetParam().env))));
    // The result is ignored, because the table usually does not exist yet.
    link.exec("DROP TABLE " + table);
    const std::string dt = GetParam().datetime;
    // TS and LA take the server's date and time type from the case, DATETIME on MariaDB and
    // TIMESTAMP elsewhere.
    ASSERT_TRUE(SQL_SUCCEEDED(link.exec("CREATE TABLE " + table + " (ID INTEGER PRIMARY KEY, NAME VARCHAR(20), D DATE, T TIME, TS " +
                                        dt + ", LA " + dt + ")")))
        << link.diags()[0].text;
    s = real(GetParam().env);
    ASSERT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
  }
  void TearDown() override {
    // s is still null when SetUp stopped before real succeeded, and then close is skipped.
    if (s) close(s);
    // The cursor is closed before the DROP, so no open result is left on the handle.
    SQLFreeStmt(link.stmt(), SQL_CLOSE);
    link.exec("DROP TABLE " + table);
    dt_reset_display_formats();
    OdbcStatement::TearDown();
  }

  // The insert of every column, rows rows; row k: ID base + k, its name, and dates of day k + 1.
  SVSTMT* prepare_insert(int32_t rows, int base) {
    // The columns follow the INSERT's column list; the date and time text buffers are one byte
    // longer than their length (11 for a 10-character date), and rows sets the array size.
    SVDA* p = odbc_descriptor({{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER},
                               {SVDA_MESSAGE, 31, SVDA_CLASS_CHARACTER, 0, 20},
                               {SVDA_MESSAGE, 11, SVDA_CLASS_DATE, SQL_DATE, 10},
                               {SVDA_MESSAGE, 9, SVDA_CLASS_DATE, SQL_TIME, 8},
                               {SVDA_MESSAGE, 20, SVDA_CLASS_DATE, SQL_TIMESTAMP, 19},
                               {SVDA_LONG_ANALOG, 4, SVDA_CLASS_DATE, SQL_TIMESTAMP, 19}},
                              rows);
    for (int32_t k = 0; k < rows; ++k) {
      odbc_put_long(p, 0, k, base + k);
      odbc_put_text(p, 1, k, "name " + std::to_string(base + k));
      odbc_put_text(p, 2, k, expected_date(k));
      odbc_put_text(p, 3, k, expected_time(k));
      odbc_put_text(p, 4, k, expected_date(k) + " " + expected_time(k));
      // 3661 seconds are 1 hour, 1 minute and 1 second; for k = 2 the value 176461 is two days
      // past that, the row that expected_la(2) checks as "1980-01-03 01:01:01".
      odbc_put_long(p, 5, k, 86400 * k + 3661);  // 1980-01-(k+1) 01:01:01
    }
    std::string text = "INSERT INTO " + table + " (ID, NAME, D, T, TS, LA) VALUES (?, ?, ?, ?, ?, ?)";
    // Returns null when the prepare fails; callers assert on that and print sv_errmsg.
    return sv_prepare_ex(s, text.data(), p, nullptr, 1);
  }
  // Pads the day to two digits: k = 8 gives "2024-02-09" and k = 9 gives "2024-02-10"; the callers
  // keep k below 28, so the day stays valid in February.
  static std::string expected_date(int k) { return "2024-02-" + std::string(k < 9 ? "0" : "") + std::to_string(k + 1); }
  // k is the hour: k = 3 gives "03:34:56"; it is valid only up to 23, hence k % 24 in
  // ArraysAfterASingleRowLandAsSent.
  static std::string expected_time(int k) { return std::string(k < 10 ? "0" : "") + std::to_string(k) + ":34:56"; }
  // The same day padding in January 1980, to match the seconds that prepare_insert writes into LA.
  static std::string expected_la(int k) {
    return "1980-01-" + std::string(k < 9 ? "0" : "") + std::to_string(k + 1) + " 01:01:01";
  }

  // As the historian's core runs a block: after a failed row it goes on with the next one. The
  // rows that failed, and their messages.
  std::vector<std::pair<int32_t, std::string>> run_block(SVSTMT* c, int32_t rows) {
    std::vector<std::pair<int32_t, std::string>> failed;
    int32_t i = 0;
    // sv_exec_array starts at row i and, on a failure, leaves i at the failing row, which is
    // recorded before the loop goes on one past it; with 10 rows and row 3 failing, the first call
    // stops with i = 3, and the call from i = 4 returns 0.
    while (i < rows) {
      if (sv_exec_array(c, rows, &i) == 0) break;
      // An index outside the block would repeat rows or never end, so the loop stops there.
      if (i < 0 || i >= rows) {
        ADD_FAILURE() << "lost its place at " << i;
        break;
      }
      // The message is read at once, before the next call replaces sv_last_error.
      failed.emplace_back(i, sv_errmsg(s, sv_last_error));
      ++i;
    }
    return failed;
  }

  // ORDER BY ID gives the row order in which the tests index the results.
  std::string select_all() const { return "SELECT ID, NAME, D, T, TS, LA FROM " + table + " ORDER BY ID"; }

  odbc_link link;
  std::string table;
  odbc_session* s = nullptr;
};

// Both passes write to the same table, the array with IDs 0 to 9 and NONBATCH with IDs 1000 to
// 1009, so their rows live side by side under the primary key.
TEST_P(ExecReal, TenRowsLandWithTheirDatesInOneArrayAndOneByOne) {
  for (uint32_t non_batch : {0u, 1u}) {
    SCOPED_TRACE(non_batch ? "NONBATCH" : "array");
    // The mode is set on the session before the prepare of each pass.
    s->non_batch = non_batch;
    const int base = non_batch ? 1000 : 0;
    SVSTMT* c = prepare_insert(10, base);
    ASSERT_NE(c, nullptr) << sv_errmsg(s, sv_last_error);
    int32_t index = 0;
    EXPECT_EQ(sv_exec_array(c, 10, &index), 0) << sv_errmsg(s, sv_last_error);
    EXPECT_EQ(index, 10);
    sv_close_cursor(c);
  }
  const std::vector<stored_row> rows = read_back(link, select_all());
  // Twenty rows, ten from each pass.
  ASSERT_EQ(rows.size(), 20u);
  for (size_t n = 0; n < rows.size(); ++n) {
    // Ordered by ID, rows 0 to 9 are the array pass and rows 10 to 19 the NONBATCH pass: n = 13
    // gives k = 3 and id 1003.
    const int k = static_cast<int>(n % 10);
    const int id = (n < 10 ? 0 : 1000) + k;
    SCOPED_TRACE(id);
    EXPECT_EQ(rows[n].id, id);
    EXPECT_EQ(rows[n].name, "name " + std::to_string(id));
    EXPECT_EQ(rows[n].d, expected_date(k));
    EXPECT_EQ(rows[n].t, expected_time(k));
    EXPECT_EQ(rows[n].ts, expected_date(k) + " " + expected_time(k));
    EXPECT_EQ(rows[n].la, expected_la(k));
  }
}

TEST_P(ExecReal, AFailingFourthRowIsNamedAndTheOthersLandOnce) {
  // Row 103 goes in first, so the fourth row of the block (base 100 plus 3) hits the primary key.
  ASSERT_TRUE(SQL_SUCCEEDED(link.exec("INSERT INTO " + table + " (ID, NAME) VALUES (103, 'there before')")));
  SQLFreeStmt(link.stmt(), SQL_CLOSE);
  SVSTMT* c = prepare_insert(10, 100);
  ASSERT_NE(c, nullptr) << sv_errmsg(s, sv_last_error);
  const auto failed = run_block(c, 10);
  ASSERT_EQ(failed.size(), 1u) << failed[0].first << failed[0].second << " / " << failed[1].first << failed[1].second;
  EXPECT_EQ(failed[0].first, 3);
  // The message must hold five uppercase letters or digits followed by a number, which may be
  // negative, in parentheses.
  EXPECT_TRUE(std::regex_search(failed[0].second, std::regex("[0-9A-Z]{5}\\(-?[0-9]+\\)"))) << failed[0].second;
  const std::vector<stored_row> rows = read_back(link, select_all());
  // Ten rows: nine from the block and the one stored before it, none of them twice, because the
  // block went on after row 3 and did not start again.
  ASSERT_EQ(rows.size(), 10u);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(rows[k].id, 100 + k);
    // Row 103 keeps the name it had before, so the failing row changed nothing.
    EXPECT_EQ(rows[k].name, k == 3 ? "there before" : "name " + std::to_string(100 + k));
  }
}

// A statement run with one row and then with arrays: every row lands as it was sent (MariaDB
// Connector/ODBC garbles or refuses the texts of an array on a statement it ran with one row).
TEST_P(ExecReal, ArraysAfterASingleRowLandAsSent) {
  struct run_case {
    const char* name;
    std::vector<int32_t> blocks;  // the rows of each execution in turn
  } cases[] = {{"3, 1, 3", {3, 1, 3}}, {"1, 100", {1, 100}}};
  int base = 0;
  for (const run_case& r : cases) {
    SCOPED_TRACE(r.name);
    // Each case gets its own range of a thousand IDs, which the WHERE of the read-back selects.
    base += 1000;
    // Prepared for 100 rows, the largest block; the smaller blocks reuse the front of the same
    // parameter arrays.
    SVSTMT* c = prepare_insert(100, base);
    ASSERT_NE(c, nullptr) << sv_errmsg(s, sv_last_error);
    // next is the first ID of the next block, so the IDs run on without gaps: "3, 1, 3" gives 1000
    // to 1006.
    int next = base;
    for (int32_t rows : r.blocks) {
      // Rows 0 to rows - 1 are written again before each execution; LA keeps the values that
      // prepare_insert set.
      for (int32_t k = 0; k < rows; ++k) {
        odbc_put_long(c->params, 0, k, next + k);
        odbc_put_text(c->params, 1, k, "name " + std::to_string(next + k));
        // k % 28 and k % 24 keep the day and the hour valid through a block of 100.
        odbc_put_text(c->params, 2, k, expected_date(k % 28));
        odbc_put_text(c->params, 3, k, expected_time(k % 24));
        odbc_put_text(c->params, 4, k, expected_date(k % 28) + " " + expected_time(k % 24));
      }
      int32_t index = 0;
      EXPECT_EQ(sv_exec_array(c, rows, &index), 0) << rows << ": " << sv_errmsg(s, sv_last_error);
      next += rows;
    }
    sv_close_cursor(c);
    const std::vector<stored_row> stored =
        read_back(link, "SELECT ID, NAME, D, T, TS, LA FROM " + table + " WHERE ID >= " + std::to_string(base) +
                            " AND ID < " + std::to_string(base + 1000) + " ORDER BY ID");
    // next - base is the count of rows sent: 7 for "3, 1, 3" and 101 for "1, 100".
    ASSERT_EQ(stored.size(), static_cast<size_t>(next - base));
    // Each name must carry its own ID, which shows texts that were shifted or garbled between
    // rows.
    for (const stored_row& row : stored) EXPECT_EQ(row.name, "name " + std::to_string(row.id));
  }
}

// The display formats' defaults carry milliseconds; a timestamp of 23 characters keeps them.
TEST_P(ExecReal, TimestampKeepsItsMilliseconds) {
  // Drops the year-mo-dy and hr:mi:sc specs that SetUp set, so the digit texts below are read in
  // the default formats.
  dt_reset_display_formats();
  // Three fractional digits in the column type, so the server keeps the milliseconds.
  const std::string dt = GetParam().datetime == std::string("DATETIME") ? "DATETIME(3)" : "TIMESTAMP(3)";
  const std::string name = table + "_MS";
  // Dropped first in case an earlier run left it; TearDown drops only table.
  link.exec("DROP TABLE " + name);
  ASSERT_TRUE(SQL_SUCCEEDED(link.exec("CREATE TABLE " + name + " (ID INTEGER, TS " + dt + ")")));
  SVDA* p = odbc_descriptor({{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER}, {SVDA_MESSAGE, 24, SVDA_CLASS_DATE, SQL_TIMESTAMP, 23}}, 2);
  odbc_put_long(p, 0, 0, 1);
  odbc_put_text(p, 1, 0, "20240305101112345");
  odbc_put_long(p, 0, 1, 2);
  odbc_put_text(p, 1, 1, "19991231235959999");
  std::string text = "INSERT INTO " + name + " (ID, TS) VALUES (?, ?)";
  SVSTMT* c = sv_prepare_ex(s, text.data(), p, nullptr, 1);
  ASSERT_NE(c, nullptr) << sv_errmsg(s, sv_last_error);
  int32_t index = 0;
  EXPECT_EQ(sv_exec_array(c, 2, &index), 0) << sv_errmsg(s, sv_last_error);
  sv_close_cursor(c);
  SQLFreeStmt(link.stmt(), SQL_CLOSE);
  ASSERT_TRUE(SQL_SUCCEEDED(link.exec("SELECT TS FROM " + name + " ORDER BY ID")));
  std::vector<std::string> got;
  while (SQL_SUCCEEDED(SQLFetch(link.stmt()))) {
    TIMESTAMP_STRUCT ts{};
    SQLLEN ind = 0;
    SQLGetData(link.stmt(), 1, SQL_C_TIMESTAMP, &ts, sizeof ts, &ind);
    // TIMESTAMP_STRUCT keeps the fraction in nanoseconds, so 345000000 divided by 1000000 gives
    // the 345 of the first row.
    got.push_back(printed(ts) + "." + std::to_string(ts.fraction / 1000000));
  }
  SQLFreeStmt(link.stmt(), SQL_CLOSE);
  link.exec("DROP TABLE " + name);
  EXPECT_EQ(got, (std::vector<std::string>{"2024-03-05 10:11:12.345", "1999-12-31 23:59:59.999"}));
}

// The SERIAL insert of a key already there passes; another failure of it does not.
TEST_P(ExecReal, SerialInsertPassesOnlyOnADuplicateKey) {
  // Row 5 is there before, so the first case's insert of ID 5 hits the primary key.
  ASSERT_TRUE(SQL_SUCCEEDED(link.exec("INSERT INTO " + table + " (ID, NAME) VALUES (5, 'there')")));
  SQLFreeStmt(link.stmt(), SQL_CLOSE);
  struct serial_case {
    const char* sql;
    int result;
  } cases[] = {
      {"INSERT INTO %s (ID, NAME) VALUES (?, ?)", 0},
      {"INSERT INTO %s (NAME, ID) VALUES (?, NULL)", -1},  // no ID: another constraint
  };
  for (const serial_case& k : cases) {
    SCOPED_TRACE(k.sql);
    // Per its case note, SQLite gives one code for every constraint, so the failing case cannot be
    // told apart there and only the duplicate case runs.
    if (k.result != 0 && std::string(GetParam().env) == "VQ_ODBC_SQLITE") continue;  // one code for every constraint
    char text[200];
    std::snprintf(text, sizeof text, k.sql, table.c_str());
    // The second statement writes a literal NULL for ID, so its descriptor binds the name only.
    const bool named = k.result == 0;
    SVDA* p = named ? odbc_descriptor({{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER}, {SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 0, 20}}, 1)
                    : odbc_descriptor({{SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 0, 20}}, 1);
    if (named) {
      odbc_put_long(p, 0, 0, 5);
      odbc_put_text(p, 1, 0, "again");
    } else {
      odbc_put_text(p, 0, 0, "again");
    }
    SVSTMT* c = sv_prepare_ex(s, text, p, nullptr, 1);
    ASSERT_NE(c, nullptr) << sv_errmsg(s, sv_last_error);
    // The kind is set after the prepare; for the duplicate key sv_exec then returns 0, and for the
    // other failure -1.
    static_cast<odbc_cursor*>(c)->kind = ODBC_SERIAL_INSERT;
    EXPECT_EQ(sv_exec(c), k.result) << sv_errmsg(s, sv_last_error);
    sv_close_cursor(c);
  }
}

// The table is empty after SetUp, so WHERE ID = 9999 touches no row; sv_exec reports that as -1
// with SQL_NO_DATA_FOUND, whose status is HSENDOFFETCH.
TEST_P(ExecReal, UpdateOfNoRowGivesTheEndOfData) {
  // The parameters follow the statement: the NAME text first, then the ID.
  SVDA* p = odbc_descriptor({{SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 0, 20}, {SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER}}, 1);
  odbc_put_text(p, 0, 0, "nobody");
  odbc_put_long(p, 1, 0, 9999);
  std::string text = "UPDATE " + table + " SET NAME = ? WHERE ID = ?";
  SVSTMT* c = sv_prepare_ex(s, text.data(), p, nullptr, 1);
  ASSERT_NE(c, nullptr) << sv_errmsg(s, sv_last_error);
  EXPECT_EQ(sv_exec(c), -1);
  EXPECT_EQ(sv_last_error, SQL_NO_DATA_FOUND);
  EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
}

// Three rows whose middle one the server (or the display format) refuses: that row fails with the
// driver's SQLSTATE and text, the two others land.
TEST_P(ExecReal, BadParametersFailTheirRowOnly) {
  struct bad_case {
    const char* name;
    bool text_id;       // the ID as a text
    std::string value;  // the middle row's ID text, or name, or date
    int column;         // 0 ID, 1 NAME, 2 D
    bool needs_lengths;
    bool own;  // the back-end refuses it itself
  } cases[] = {
      {"a text for a number", true, "abc", 0, false, false},
      {"a text longer than its column", false, std::string(30, 'x'), 1, true, false},
      {"a date the display format refuses", false, "2024-02-30", 2, false, true},
  };
  int base = 0;
  for (const bad_case& b : cases) {
    SCOPED_TRACE(b.name);
    // The over-long text case runs only where checks_lengths is set, because it needs the server
    // to refuse the text.
    if (b.needs_lengths && !GetParam().checks_lengths) continue;
    // base grows only for the cases that run; each case's three IDs lie in [base, base + 10),
    // which the read-back selects.
    base += 10;
    // With text_id the ID goes as text, so the server converts it and refuses "abc"; the 31-byte
    // NAME buffer of length 30 lets the whole 30-character text reach the server, which refuses it
    // against VARCHAR(20).
    SVDA* p = odbc_descriptor({b.text_id ? odbc_entry{SVDA_MESSAGE, 11, SVDA_CLASS_CHARACTER, 0, 10}
                                         : odbc_entry{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER},
                               {SVDA_MESSAGE, 31, SVDA_CLASS_CHARACTER, 0, 30},
                               {SVDA_MESSAGE, 11, SVDA_CLASS_DATE, SQL_DATE, 10}},
                              3);
    for (int k = 0; k < 3; ++k) {
      if (b.text_id) odbc_put_text(p, 0, k, std::to_string(base + k));
      else odbc_put_long(p, 0, k, base + k);
      odbc_put_text(p, 1, k, "row " + std::to_string(k));
      odbc_put_text(p, 2, k, "2024-02-0" + std::to_string(k + 1));
    }
    // Only row 1's chosen column is replaced, so rows 0 and 2 stay valid.
    if (b.column == 0) odbc_put_text(p, 0, 1, b.value);
    if (b.column == 1) odbc_put_text(p, 1, 1, b.value);
    if (b.column == 2) odbc_put_text(p, 2, 1, b.value);
    std::string text = "INSERT INTO " + table + " (ID, NAME, D) VALUES (?, ?, ?)";
    SVSTMT* c = sv_prepare_ex(s, text.data(), p, nullptr, 1);
    ASSERT_NE(c, nullptr) << sv_errmsg(s, sv_last_error);
    const auto failed = run_block(c, 3);
    ASSERT_EQ(failed.size(), 1u) << failed[0].first << failed[0].second << " / " << failed[1].first << failed[1].second;
    EXPECT_EQ(failed[0].first, 1);
    // Only a refusal by the driver is checked for "(SQLExecute)", the text, and the SQLSTATE with
    // its native code; the back-end's own refusal is not.
    if (!b.own) {
      EXPECT_TRUE(std::regex_search(failed[0].second, std::regex("\\(SQLExecute\\) [\\s\\S]+ [0-9A-Z]{5}\\(-?[0-9]+\\)")))
          << failed[0].second;
    }
    sv_close_cursor(c);
    const std::vector<stored_row> rows =
        read_back(link, "SELECT ID, NAME, D, T, TS, LA FROM " + table + " WHERE ID >= " + std::to_string(base) +
                            " AND ID < " + std::to_string(base + 10) + " ORDER BY ID");
    // Rows 0 and 2 land; row 2's date shows that the rows after the failure were sent with their
    // own values.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "row 0");
    EXPECT_EQ(rows[1].name, "row 2");
    EXPECT_EQ(rows[1].d, "2024-02-03");
  }
}

TEST_P(ExecReal, StatementTheServerRejectsReportsItsState) {
  std::string text = "INSERT INTO NO_SUCH_TABLE_X (A) VALUES (?)";
  SVDA* p = odbc_descriptor({{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER}}, 1);
  odbc_put_long(p, 0, 0, 1);
  SVSTMT* c = sv_prepare_ex(s, text.data(), p, nullptr, 1);
  // c is null when the prepare already met the server's refusal; in either case sv_last_error
  // holds it.
  if (c) {
    EXPECT_NE(sv_exec(c), 0);  // a driver that prepares on the client learns it here
  }
  EXPECT_EQ(sv_last_error, SQL_ERROR);
  // HSNOTABLE where the server's state for a missing table is one the back-end knows, HSDBERROR
  // otherwise.
  EXPECT_EQ(sv_status(sv_last_error), GetParam().tells_no_table ? HSNOTABLE : HSDBERROR) << sv_errmsg(s, sv_last_error);
  EXPECT_TRUE(std::regex_search(std::string(sv_errmsg(s, sv_last_error)), std::regex("[0-9A-Z]{5}\\(-?[0-9]+\\)")));
  // The error line keeps the text of the statement that failed.
  EXPECT_STREQ(sv_error_line(s, sv_last_error).statement, text.c_str());
}

INSTANTIATE_TEST_SUITE_P(Real, ExecReal, ::testing::ValuesIn(servers),
                         [](const ::testing::TestParamInfo<server_case>& i) {
                           // Cuts the eight characters of "VQ_ODBC_", which names the instances
                           // PG, MARIADB and SQLITE.
                           return std::string(i.param.env).substr(8);
                         });

}  // namespace
