// SELECT through the engine's interface against python3-dbfread: rows stored by an array INSERT
// are read back by dbfread, and for a table of conditions the rows fetched (a few per fetch)
// equal dbfread's brute-force filter, in the sort order ORDER BY asks for.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/backends/xbase/exec_statement_fixture.h"

namespace {

// Field order matches the INSERT's five parameters in SetUp.
const std::vector<XbaseFieldDef> kFields = {
    {"ID", 'N', 4, 0}, {"NAME", 'C', 6, 0}, {"VAL", 'N', 8, 2}, {"DAY", 'D', 8, 0}, {"CODE", 'C', 2, 0}};

// Four indexes over the columns the ORDER BY cases sort by: CODE with NAME, VAL, DAY and ID.
const std::vector<index_def> kIndexes = {
    {"T_CN", "T_CN", "CODE,NAME", "CODE+NAME"},
    {"T_VAL", "T_VAL", "VAL", "VAL"},
    {"T_DAY", "T_DAY", "DAY", "DAY"},
    {"T_ID", "T_ID", "ID", "ID", true},
};

// Texts passed unchanged as parameter values; only an empty day becomes a NULL parameter.
struct row {
  const char* id;
  const char* name;
  const char* val;
  const char* day;  // empty: NULL
  const char* code;
};
// Negative and fractional numbers, blank and repeated names, NULL dates, repeated keys.
const std::vector<row> kRows = {
    {"1", "AB", "-12.5", "20240131", "X"},  {"2", "ABC", "3.25", "20231231", "X"},
    {"3", "", "0", "", "Y"},                {"4", "A", "-0.75", "20240101", "X"},
    {"5", "ABCD", "100", "20240131", "Y"},  {"6", "B", "-100", "19991231", "Z"},
    {"7", "AB", "3.25", "20240215", "Y"},   {"8", "ZZ", "7", "", "X"},
    {"9", "AB!", "-2.5", "20240301", "X"},  {"10", "Q", "2.5", "20240101", "Z"},
};

struct select_case {
  const char* where;   // after WHERE (empty: none)
  const char* order;   // after ORDER BY (empty: none)
  const char* python;  // the condition over a dbfread record r
  const char* key;     // the sort key over r (empty: record order)
  bool descending;
};

// day(r) turns a NULL DAY into date.min, so DAY < '20240101' expects IDs 2, 3, 6 and 8: the two
// NULL dates count as earlier than every date.
const std::vector<select_case> kCases = {
    {"CODE = 'X'", "", "r['CODE'] == 'X'", "", false},
    {"CODE = 'X' AND NAME >= 'AB'", "", "r['CODE'] == 'X' and r['NAME'] >= 'AB'", "", false},
    {"CODE BETWEEN 'X' AND 'Y' AND NAME < 'AB!'", "", "'X' <= r['CODE'] <= 'Y' and r['NAME'] < 'AB!'", "", false},
    {"VAL > -3.5 AND VAL <= 3.25", "", "-3.5 < r['VAL'] <= 3.25", "", false},
    {"VAL >= -0.75 AND VAL < 3", "", "-0.75 <= r['VAL'] < 3", "", false},
    {"VAL < 0 OR CODE = 'Z'", "", "r['VAL'] < 0 or r['CODE'] == 'Z'", "", false},
    {"NOT VAL BETWEEN -1 AND 5", "", "not (-1 <= r['VAL'] <= 5)", "", false},
    {"NOT (CODE = 'X' OR VAL > 50)", "", "not (r['CODE'] == 'X' or r['VAL'] > 50)", "", false},
    {"DAY >= '20240101' AND DAY < '20240201'", "", "D('20240101') <= day(r) < D('20240201')", "", false},
    {"DAY < '20240101'", "", "day(r) < D('20240101')", "", false},
    {"DAY IS NULL", "", "r['DAY'] is None", "", false},
    {"ID BETWEEN 3 AND 7 AND NOT CODE = 'X'", "", "3 <= r['ID'] <= 7 and r['CODE'] != 'X'", "", false},
    {"NAME = 'AB' AND VAL = 3.25", "", "r['NAME'] == 'AB' and r['VAL'] == 3.25", "", false},
    {"VAL >= -100", "VAL DESC", "r['VAL'] >= -100", "r['VAL']", true},
    {"", "VAL", "True", "r['VAL']", false},
    {"VAL > -1", "VAL ASC", "r['VAL'] > -1", "r['VAL']", false},
    {"VAL <= 3.25", "VAL DESC", "r['VAL'] <= 3.25", "r['VAL']", true},
    {"CODE >= 'Y'", "CODE DESC", "r['CODE'] >= 'Y'", "(r['CODE'], r['NAME'])", true},
    {"VAL > 0", "CODE, NAME", "r['VAL'] > 0", "(r['CODE'], r['NAME'])", false},
    {"CODE = 'X'", "CODE DESC, NAME DESC", "r['CODE'] == 'X'", "(r['CODE'], r['NAME'])", true},
    {"DAY > '19991231'", "DAY DESC", "day(r) > D('19991231')", "day(r)", true},
    {"ID > 2 AND ID < 9", "ID DESC", "2 < r['ID'] < 9", "r['ID']", true},
};

// One array INSERT stores all ten rows: each row is one parameter row, with put_null for an empty
// day.
class SelectTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    ASSERT_TRUE(index_support()) << "the table library cannot make an index";
    make_user_table(session_, "T", "t.cdb", kFields, kIndexes);
    // The parameter descriptor is sized to one row per record in kRows.
    prepared ins = prepare_statement(session_, "INSERT INTO T (ID, NAME, VAL, DAY, CODE) VALUES (?, ?, ?, ?, ?)",
                                     static_cast<int32_t>(kRows.size()));
    ASSERT_NE(ins.cursor, nullptr) << sv_last_error;
    SVDA* p = ins.params();
    for (std::size_t r = 0; r < kRows.size(); ++r) {
      const row& x = kRows[r];
      const int32_t i = static_cast<int32_t>(r);
      put_value(p, 0, i, x.id);
      put_value(p, 1, i, x.name);
      put_value(p, 2, i, x.val);
      if (*x.day) put_value(p, 3, i, x.day);
      else put_null(p, 3, i);
      put_value(p, 4, i, x.code);
    }
    // The row count must be set before sv_exec, which executes the statement once for each of the
    // ten parameter rows.
    p->rows = static_cast<int32_t>(kRows.size());
    ASSERT_EQ(sv_exec(ins.cursor), 0) << sv_last_error;
    sv_close_cursor(ins.cursor);
  }

  // For each case, the IDs dbfread's brute force selects, sorted as the case asks (ties in
  // record order, all reversed for a descending sort), one line per case.
  std::vector<std::string> expected() {
    // Python sorts by (key, record index) and reverses the whole list when descending, so ties
    // come out in reverse record order then.
    const std::string script = dir_.path("sel.py");
    std::ofstream py(script);
    py << "import sys, dbfread, datetime\n"
          "D = lambda s: datetime.date(int(s[:4]), int(s[4:6]), int(s[6:]))\n"
          "day = lambda r: r['DAY'] or datetime.date.min\n"
          "rows = list(dbfread.DBF(sys.argv[1]))\n"
          "cases = [\n";
    for (const select_case& c : kCases)
      py << "  (lambda r: " << c.python << ", " << (*c.key ? std::string("lambda r: ") + c.key : "None") << ", "
         << (c.descending ? "True" : "False") << "),\n";
    py << "]\n"
          "for cond, key, desc in cases:\n"
          "    hit = [(i, r) for i, r in enumerate(rows) if cond(r)]\n"
          "    if key: hit.sort(key=lambda p: (key(p[1]), p[0]), reverse=desc)\n"
          "    print(' '.join(str(int(r['ID'])) for i, r in hit))\n";
    py.close();
    // Python's error output is merged into the lines, so a failing script's message is shown when
    // the line count is checked.
    std::istringstream out(run_command("/usr/bin/python3 " + script + " " + dir_.path("t.cdb") + " 2>&1"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
  }
};

// The dump's first line lists name:type:length:decimals; each record line starts with L, a NULL
// date reads None, a blank name is empty and VAL 0 reads 0.0.
TEST_F(SelectTest, InsertedRowsReadBackByDbfread) {
  const std::string dump = dbfread_dump(dir_.path("t.cdb"));
  EXPECT_EQ(dump.substr(0, dump.find('\n')), "F ID:N:4:0;NAME:C:6:0;VAL:N:8:2;DAY:D:8:0;CODE:C:2:0");
  EXPECT_NE(dump.find("L 1;AB;-12.5;2024-01-31;X\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("L 3;;0.0;None;Y\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("L 10;Q;2.5;2024-01-01;Z\n"), std::string::npos) << dump;
}

TEST_F(SelectTest, ResultsEqualTheBruteForceFilterAndSort) {
  const std::vector<std::string> want = expected();
  ASSERT_EQ(want.size(), kCases.size()) << (want.empty() ? "" : want[0]);
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    const select_case& c = kCases[i];
    std::string sql = "SELECT ID FROM T";
    if (*c.where) sql += std::string(" WHERE ") + c.where;
    if (*c.order) sql += std::string(" ORDER BY ") + c.order;
    std::vector<std::string> ids = select_rows(session_, sql);
    // Without ORDER BY no order is required, so IDs are sorted numerically (10 after 9) to match
    // dbfread's record order.
    if (!*c.order) std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a) < std::stoi(b);
    });
    std::string got;
    for (const std::string& id : ids) got += (got.empty() ? "" : " ") + id;
    EXPECT_EQ(got, want[i]) << sql;
  }
}

// VAL > -1 with DAY on or after 20240101, sorted by VAL, gives 4 (-0.75), 10 (2.5), 7 (3.25) and 5
// (100): three rows, then one.
TEST_F(SelectTest, ParametersBoundAtExecution) {
  prepared p = prepare_statement(session_, "SELECT ID, NAME, DAY FROM T WHERE VAL > ? AND DAY >= ? ORDER BY VAL", 1, 4);
  ASSERT_NE(p.cursor, nullptr) << sv_last_error;
  put_value(p.params(), 0, 0, "-1");
  put_value(p.params(), 1, 0, "20240101");
  p.params()->rows = 1;
  ASSERT_EQ(sv_exec(p.cursor), 0) << sv_last_error;
  ASSERT_EQ(sv_fetch(p.cursor, 3), 3);
  EXPECT_EQ(sv_last_error, 0);
  EXPECT_EQ(row_value(p.results(), 0, 0), "4");
  // Column 2 of the first row is record 4's DAY.
  EXPECT_EQ(row_value(p.results(), 2, 0), "20240101");
  EXPECT_EQ(row_value(p.results(), 0, 2), "7");
  ASSERT_EQ(sv_fetch(p.cursor, 3), 1);
  // The short fetch returns its last row and sets XB_NOTFOUND to say the walk has ended.
  EXPECT_EQ(sv_last_error, XB_NOTFOUND);
  EXPECT_EQ(row_value(p.results(), 0, 0), "5");
  // The end reported, further fetches give nothing.
  EXPECT_EQ(sv_fetch(p.cursor, 3), 0);
  // Executed again with another value: a new walk.
  put_value(p.params(), 0, 0, "50");
  // Only the first parameter changes; with VAL > 50 and the same date, record 5 alone qualifies.
  ASSERT_EQ(sv_exec(p.cursor), 0);
  ASSERT_EQ(sv_fetch(p.cursor, 4), 1);
  EXPECT_EQ(row_value(p.results(), 1, 0), "ABCD");
  sv_close_cursor(p.cursor);
}

// Each statement must fail at prepare with no cursor and its own code; the six-value INSERT into
// five columns is refused with the same code as the unknown column names.
TEST_F(SelectTest, PrepareRefusals) {
  const struct {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"SELECT ID FROM NOPE", -1207},
      {"SELECT ID FROM T ORDER BY NAME", -1212},
      {"SELECT ID FROM T ORDER BY CODE ASC, NAME DESC", -1213},
      {"SELECT ID FROM T ORDER BY NOPE", -1211},
      {"SELECT ID FROM T WHERE NOPE = 1", -1215},
      {"SELECT NOPE FROM T", -1216},
      {"INSERT INTO T VALUES (1, 'A', 2, '20240101', 'X', 9)", -1216},
      {"UPDATE T SET NOPE = 1", -1216},
  };
  for (const auto& c : cases) {
    prepared p = prepare_statement(session_, c.sql);
    EXPECT_EQ(p.cursor, nullptr) << c.sql;
    EXPECT_EQ(sv_last_error, c.code) << c.sql;
    if (p.cursor) sv_close_cursor(p.cursor);
  }
  // With no result descriptor and a last argument of 1, this ORDER BY statement is refused with
  // -1214, while SELECT * with the same arguments below is prepared.
  std::string ordered = "SELECT ID FROM T ORDER BY VAL";
  EXPECT_EQ(sv_prepare_ex(session_, ordered.data(), nullptr, nullptr, 1), nullptr);
  EXPECT_EQ(sv_last_error, -1214);
  // The caller's result descriptor must have the statement's columns.
  std::string text = "SELECT * FROM T";
  // Two entries against SELECT *'s five columns.
  svda_ptr two(svda_new(2));
  SVSTMT* cursor = sv_prepare_ex(session_, text.data(), nullptr, two.get(), 0);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(sv_last_error, XB_ERR_DESCRIPTOR);
  // Without one, SELECT * keeps its own; a fetch needs the caller's.
  cursor = sv_prepare_ex(session_, text.data(), nullptr, nullptr, 1);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(sv_exec(cursor), 0);
  // The statement executes, but the fetch fails, since no caller's descriptor was given.
  EXPECT_EQ(sv_fetch(cursor, 1), -1);
  sv_close_cursor(cursor);
}

TEST_F(SelectTest, FetchBeforeExecuteIsRefused) {
  prepared p = prepare_statement(session_, "SELECT ID FROM T");
  ASSERT_NE(p.cursor, nullptr);
  EXPECT_EQ(sv_fetch(p.cursor, 1), -1);
  // Fetching before sv_exec fails with -1224 and leaves the cursor open for closing.
  EXPECT_EQ(sv_last_error, -1224);
  sv_close_cursor(p.cursor);
}

// The rows wanted are capped at the result descriptor's capacity; none wanted is refused.
TEST_F(SelectTest, FetchWantsAtMostTheCapacityAndAtLeastOneRow) {
  prepared p = prepare_statement(session_, "SELECT ID FROM T", 1, 3);
  ASSERT_NE(p.cursor, nullptr);
  ASSERT_EQ(sv_exec(p.cursor), 0);
  // Zero and negative counts are both refused with XB_ERR_INVARGS.
  for (int32_t wanted : {0, -1}) {
    EXPECT_EQ(sv_fetch(p.cursor, wanted), -1) << wanted;
    EXPECT_EQ(sv_last_error, XB_ERR_INVARGS) << wanted;
  }
  // 1000 rows asked for are cut to the capacity of 3, and the descriptor's row count says so.
  EXPECT_EQ(sv_fetch(p.cursor, 1000), 3);
  EXPECT_EQ(sv_last_error, 0);
  EXPECT_EQ(p.results()->rows, 3);
  sv_close_cursor(p.cursor);
}

}  // namespace
