// Data statements through the engine's interface, read back by python3-dbfread: UPDATE, DELETE
// and PURGE (the deleted records keep no keys) and PACK; -1226 for a cursor whose table was packed or
// purged; a ring of 3 rows across a reopen; an array insert with one duplicate key; the
// catalogue refusing client changes.
#include <gtest/gtest.h>

#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/engine/engine_options.h"
#include "backends/xbase/exec/exec_cursor.h"
#include "lib/hs_names.h"
#include "platform/xbase/dbf_format.h"
#include "tests/backends/xbase/exec_statement_fixture.h"
#include "tests/support/lock_probe.h"

namespace {

const std::vector<XbaseFieldDef> kFields = {{"ID", 'N', 4, 0}, {"NAME", 'C', 6, 0}, {"VAL", 'N', 8, 2}};
const std::vector<index_def> kIndexes = {
    {"M_ID", "M_ID", "ID", "ID", true},
    {"M_NAME", "M_NAME", "NAME", "NAME"},
};

// The records of a data file as dbfread sees them, without its field line.
std::string records(const std::string& path) {
  const std::string dump = dbfread_dump(path);
  return dump.substr(dump.find('\n') + 1);
}

// The IDs in a tag's order, read with a library instance of its own.
std::string tag_ids(const std::string& path, const char* tag) {
  XbaseSettings settings;
  xbase_init(&settings);
  std::string out;
  if (XbaseData* d = xbase_open(&settings, path.c_str())) {
    xbase_tag_select(d, xbase_tag(d, tag));
    for (int rc = xbase_top(d); rc == 0; rc = xbase_skip(d, 1))
      out += std::to_string(xbase_field_long(xbase_field(d, "ID"))) + " ";
  }
  xbase_shutdown(&settings);
  return out;
}

long rows_done(const prepared& p) { return static_cast<xb_cursor*>(p.cursor)->state.rows_done; }

class ModifyTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    ASSERT_TRUE(index_support()) << "the table library cannot make an index";
    make_user_table(session_, "M", "m.cdb", kFields, kIndexes);
    const char* names[] = {"A", "B", "C", "D", "E", "F"};
    for (int i = 1; i <= 6; ++i)
      ASSERT_EQ(run_statement(session_, "INSERT INTO M VALUES (" + std::to_string(i) + ", '" + names[i - 1] +
                                            "', " + std::to_string(i) + ".5)"),
                0)
          << sv_last_error;
  }
  std::string path() const { return dir_.path("m.cdb"); }
};

// A number is rounded to its field's decimals as dBASE rounds (half away from zero); one that
// does not fit the width after that is refused with a text naming the column, and nothing of its
// row is stored, by INSERT or UPDATE.
TEST_F(ModifyTest, NumbersRoundedToTheirFieldOrRefused) {
  const std::string before = records(path());
  const struct {
    const char* sql;
    const char* column;
  } refused[] = {
      {"INSERT INTO M VALUES (12345, 'G', 1)", "column ID"},
      {"INSERT INTO M VALUES (-1234, 'G', 1)", "column ID"},
      {"INSERT INTO M VALUES (7, 'G', 99999.995)", "column VAL"},
      {"INSERT INTO M VALUES (7, 'G', 123456789012)", "column VAL"},
      {"UPDATE M SET VAL = 123456.7 WHERE ID = 1", "column VAL"},
      {"UPDATE M SET NAME = 'Q', ID = 10000 WHERE ID = 2", "column ID"},
  };
  for (const auto& r : refused) {
    prepared p = prepare_statement(session_, r.sql);
    ASSERT_NE(p.cursor, nullptr) << r.sql;
    EXPECT_EQ(sv_exec(p.cursor), -1) << r.sql;
    EXPECT_EQ(sv_last_error, XB_ERR_NUMFIT) << r.sql;
    EXPECT_EQ(sv_status(sv_last_error), HSDBERROR) << r.sql;
    EXPECT_NE(std::string(sv_errmsg(session_, sv_last_error)).find(r.column), std::string::npos) << r.sql;
    sv_close_cursor(p.cursor);
    EXPECT_EQ(records(path()), before) << r.sql;
  }
  ASSERT_EQ(run_statement(session_, "INSERT INTO M VALUES (7, 'G', 12.345)"), 0) << sv_last_error;
  ASSERT_EQ(run_statement(session_, "INSERT INTO M VALUES (-999, 'H', 99999.994)"), 0) << sv_last_error;
  ASSERT_EQ(run_statement(session_, "UPDATE M SET VAL = -999.995 WHERE ID = 1"), 0) << sv_last_error;
  EXPECT_EQ(records(path()), "L 1;A;-1000.0\nL 2;B;2.5\nL 3;C;3.5\nL 4;D;4.5\nL 5;E;5.5\nL 6;F;6.5\nL 7;G;12.35\n"
                             "L -999;H;99999.99\n");
}

// A text longer than its character field would be kept cut by the library: a literal of INSERT or
// UPDATE, or a parameter wider than the field, is refused with a text naming the column, and
// nothing of its row is stored. Blanks beyond the width lose nothing and are taken.
TEST_F(ModifyTest, TextsLongerThanTheirFieldRefused) {
  const std::string before = records(path());
  const struct {
    const char* sql;
    const char* param;  // the value of a parameter given 20 characters of width, or none
  } refused[] = {
      {"INSERT INTO M VALUES (7, 'GGGGGGG', 1)", nullptr},
      {"INSERT INTO M (ID, NAME) VALUES (7, 'this note is too long')", nullptr},
      {"UPDATE M SET NAME = 'QQQQQQQ' WHERE ID = 1", nullptr},
      {"UPDATE M SET VAL = 2, NAME = 'QQQQQQQ' WHERE ID >= 2", nullptr},
      {"UPDATE M SET NAME = ? WHERE ID = 3", "PPPPPPP"},
      {"INSERT INTO M (ID, NAME) VALUES (8, ?)", "PPPPPPP  "},
  };
  for (const auto& r : refused) {
    std::string text = r.sql;
    SVDA* params = nullptr;
    SVDA* results = nullptr;
    ASSERT_EQ(sv_describe_sql(session_, text.data(), &params, &results), 0) << r.sql;
    if (params) {
      params->var[0].width = 21;
      ASSERT_EQ(svda_alloc_rows(params, 1), 0);
      put_value(params, 0, 0, r.param);
      params->rows = 1;
    }
    text = r.sql;
    SVSTMT* cursor = sv_prepare_ex(session_, text.data(), params, results, 1);
    ASSERT_NE(cursor, nullptr) << r.sql;
    EXPECT_EQ(sv_exec(cursor), -1) << r.sql;
    EXPECT_EQ(sv_last_error, XB_ERR_TEXTFIT) << r.sql;
    EXPECT_EQ(sv_status(sv_last_error), HSDBERROR) << r.sql;
    EXPECT_NE(std::string(sv_errmsg(session_, sv_last_error)).find("column NAME (width 6)"), std::string::npos)
        << r.sql;
    sv_close_cursor(cursor);
    EXPECT_EQ(records(path()), before) << r.sql;
  }
  ASSERT_EQ(run_statement(session_, "INSERT INTO M VALUES (7, 'GGGGGG    ', 1)"), 0) << sv_last_error;
  ASSERT_EQ(run_statement(session_, "UPDATE M SET NAME = 'QQQQQQ' WHERE ID = 1"), 0) << sv_last_error;
  EXPECT_EQ(records(path()), "L 1;QQQQQQ;1.5\nL 2;B;2.5\nL 3;C;3.5\nL 4;D;4.5\nL 5;E;5.5\nL 6;F;6.5\nL 7;GGGGGG;1.0\n");
}

TEST_F(ModifyTest, UpdateDeletePurgePack) {
  ASSERT_EQ(run_statement(session_, "UPDATE M SET VAL = -0.25 WHERE ID >= 2 AND ID <= 3"), 0);
  EXPECT_EQ(records(path()), "L 1;A;1.5\nL 2;B;-0.25\nL 3;C;-0.25\nL 4;D;4.5\nL 5;E;5.5\nL 6;F;6.5\n");

  // The walk on NAME meets each renamed record again further on: each is changed once.
  prepared up = prepare_statement(session_, "UPDATE M SET NAME = ? WHERE NAME >= ?");
  ASSERT_NE(up.cursor, nullptr) << sv_last_error;
  put_value(up.params(), 0, 0, "Z");
  put_value(up.params(), 1, 0, "E");
  up.params()->rows = 1;
  ASSERT_EQ(sv_exec(up.cursor), 0) << sv_last_error;
  EXPECT_EQ(rows_done(up), 2);
  sv_close_cursor(up.cursor);
  EXPECT_EQ(tag_ids(path(), "M_NAME"), "1 2 3 4 5 6 ");

  EXPECT_EQ(run_statement(session_, "UPDATE M SET VAL = 1 WHERE ID = 99"), -1);
  EXPECT_EQ(sv_last_error, XB_NOTFOUND);
  EXPECT_EQ(sv_status(sv_last_error), 8);

  ASSERT_EQ(run_statement(session_, "DELETE FROM M WHERE ID = 2"), 0);
  ASSERT_EQ(run_statement(session_, "PURGE FROM M WHERE NAME = 'C'"), 0);
  EXPECT_EQ(run_statement(session_, "DELETE FROM M WHERE ID = 2"), -1);
  EXPECT_EQ(sv_last_error, XB_NOTFOUND);
  EXPECT_EQ(records(path()), "L 1;A;1.5\nL 4;D;4.5\nL 5;Z;5.5\nL 6;Z;6.5\nD 2;B;-0.25\nD 3;C;-0.25\n");
  // The library's tags hold live records only: neither deleted record has a key left.
  EXPECT_EQ(tag_ids(path(), "M_ID"), "1 4 5 6 ");
  EXPECT_EQ(tag_ids(path(), "M_NAME"), "1 4 5 6 ");
  EXPECT_EQ(select_rows(session_, "SELECT ID FROM M WHERE ID <= 4"), (std::vector<std::string>{"1", "4"}));

  ASSERT_EQ(run_statement(session_, "PACK TABLE M"), 0) << sv_last_error;
  EXPECT_EQ(records(path()), "L 1;A;1.5\nL 4;D;4.5\nL 5;Z;5.5\nL 6;Z;6.5\n");
  EXPECT_EQ(tag_ids(path(), "M_ID"), "1 4 5 6 ");
  // The packed table goes on taking rows after its last one.
  ASSERT_EQ(run_statement(session_, "INSERT INTO M VALUES (7, 'G', 7)"), 0);
  EXPECT_EQ(select_rows(session_, "SELECT ID, NAME FROM M WHERE ID > 5"), (std::vector<std::string>{"6,Z", "7,G"}));
}

TEST_F(ModifyTest, CursorsOfAPackedOrPurgedTableMustExecuteAgain) {
  for (const char* change : {"PURGE FROM M WHERE ID = 6", "PACK TABLE M"}) {
    prepared sel = prepare_statement(session_, "SELECT ID FROM M", 1, 2);
    ASSERT_NE(sel.cursor, nullptr);
    ASSERT_EQ(sv_exec(sel.cursor), 0);
    ASSERT_EQ(sv_fetch(sel.cursor, 2), 2);
    ASSERT_EQ(run_statement(session_, change), 0) << change << " " << sv_last_error;
    EXPECT_EQ(sv_fetch(sel.cursor, 2), -1) << change;
    EXPECT_EQ(sv_last_error, -1226) << change;
    // Executed again, the cursor reopens the table and starts over.
    ASSERT_EQ(sv_exec(sel.cursor), 0);
    EXPECT_EQ(sv_fetch(sel.cursor, 2), 2) << change;
    EXPECT_EQ(row_value(sel.results(), 0, 0), "1");
    sv_close_cursor(sel.cursor);
  }
  EXPECT_EQ(records(path()), "L 1;A;1.5\nL 2;B;2.5\nL 3;C;3.5\nL 4;D;4.5\nL 5;E;5.5\n");
}

TEST_F(ModifyTest, ArrayInsertReportsTheFailingRowAndStoresTheOthers) {
  prepared ins = prepare_statement(session_, "INSERT INTO M (ID, NAME, VAL) VALUES (?, ?, ?)", 4);
  ASSERT_NE(ins.cursor, nullptr) << sv_last_error;
  const char* rows[][3] = {{"10", "P", "1"}, {"11", "Q", "-2.5"}, {"3", "R", "3"}, {"12", "S", "4"}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) put_value(ins.params(), c, r, rows[r][c]);
  int32_t index = 0;
  EXPECT_EQ(sv_exec_array(ins.cursor, 4, &index), -1);
  EXPECT_EQ(index, 2);
  // As the core reports a failure: the text, then the status.
  const int32_t code = sv_last_error;
  const std::string text = sv_errmsg(nullptr, code);
  EXPECT_EQ(sv_status(code), 19);
  // The text names the table, not where the server keeps its files.
  EXPECT_EQ(text.find(dir_.dir()), std::string::npos) << text;
  EXPECT_EQ(text.find('/'), std::string::npos) << text;
  EXPECT_NE(text.find(" M M_ID "), std::string::npos) << text;
  std::string detail;
  ASSERT_NE(sv_error_detail(&detail), nullptr);
  EXPECT_NE(detail.find("ID='   3'"), std::string::npos) << detail;
  // The rows of one array share the table's locks; each call ends with the rows it stored in the
  // files and the locks given back, with the cursor still open.
  std::string all = records(path());
  EXPECT_EQ(all.substr(all.find("L 10")), "L 10;P;1.0\nL 11;Q;-2.5\n");
  EXPECT_FALSE(locked_elsewhere(path(), kDbfLockAppend));
  index = 3;
  EXPECT_EQ(sv_exec_array(ins.cursor, 4, &index), 0) << sv_last_error;
  EXPECT_EQ(index, 4);
  all = records(path());
  EXPECT_EQ(all.substr(all.find("L 10")), "L 10;P;1.0\nL 11;Q;-2.5\nL 12;S;4.0\n");
  EXPECT_FALSE(locked_elsewhere(path(), kDbfLockAppend));
  EXPECT_EQ(tag_ids(path(), "M_ID"), "1 2 3 4 5 6 10 11 12 ");
  sv_close_cursor(ins.cursor);
}

// The duplicate detail reads the failed row's table only while that table is open: once it has
// gone (its last cursor closed, or evicted for another table's files) the detail is none, and
// nothing reads the freed table (the sanitizer watches).
TEST_F(ModifyTest, DuplicateDetailEndsWithItsTable) {
  const struct {
    const char* name;
    bool evict;  // else the cursor's close takes the table
  } cases[] = {{"cursor closed", false}, {"table evicted", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepared ins = prepare_statement(session_, "INSERT INTO M (ID, NAME, VAL) VALUES (?, ?, ?)", 1);
    ASSERT_NE(ins.cursor, nullptr) << sv_last_error;
    put_value(ins.params(), 0, 0, "3");
    put_value(ins.params(), 1, 0, "DUP");
    put_value(ins.params(), 2, 0, "1");
    int32_t index = 0;
    ASSERT_EQ(sv_exec_array(ins.cursor, 1, &index), -1);
    const int32_t code = sv_last_error;
    (void)sv_errmsg(nullptr, code);
    ASSERT_EQ(sv_status(code), HSDUPLICATE);
    std::string detail;
    ASSERT_NE(sv_error_detail(&detail), nullptr);
    open_table* table = static_cast<xb_cursor*>(ins.cursor)->state.table;
    ASSERT_NE(table, nullptr);
    if (c.evict) {
      close_table(nullptr, table, CLOSE_EVICTED);
    } else {
      sv_close_cursor(ins.cursor);
      ins.cursor = nullptr;
    }
    EXPECT_EQ(sv_error_detail(&detail), nullptr) << detail;
    if (ins.cursor) sv_close_cursor(ins.cursor);
  }
}

// A tag that lost a live record's key (damaged by another program): an UPDATE that changes that
// key fails, says the index is damaged, and leaves it rebuilt with every live record keyed once.
TEST_F(ModifyTest, UpdateOfARecordMissingFromATagRebuildsTheDamagedIndex) {
  {
    XbaseSettings settings;
    xbase_init(&settings);
    XbaseData* d = xbase_open(&settings, path().c_str());
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(xbase_go(d, 3), XBASE_OK);
    ASSERT_EQ(xbase_tag_remove_key(xbase_tag(d, "M_NAME")), 0);
    xbase_shutdown(&settings);
  }
  ASSERT_EQ(tag_ids(path(), "M_NAME"), "1 2 4 5 6 ");
  EXPECT_EQ(run_statement(session_, "UPDATE M SET NAME = 'Q' WHERE ID = 3"), -1);
  const int32_t code = sv_last_error;
  const std::string text = sv_errmsg(nullptr, code);
  EXPECT_EQ(sv_status(code), 17);
  EXPECT_EQ(sv_last_error, E4ENTRY);
  EXPECT_NE(text.find("damaged index"), std::string::npos) << text;
  EXPECT_NE(text.find("rebuilt"), std::string::npos) << text;
  EXPECT_EQ(tag_ids(path(), "M_NAME"), "1 2 3 4 5 6 ");
  EXPECT_EQ(records(path()), "L 1;A;1.5\nL 2;B;2.5\nL 3;C;3.5\nL 4;D;4.5\nL 5;E;5.5\nL 6;F;6.5\n");
  // The rebuilt index takes the change.
  ASSERT_EQ(run_statement(session_, "UPDATE M SET NAME = 'Q' WHERE ID = 3"), 0) << sv_last_error;
  EXPECT_EQ(tag_ids(path(), "M_NAME"), "1 2 4 5 6 3 ");
}

TEST_F(ModifyTest, CatalogueRefusesClientChanges) {
  for (const char* sql : {"DELETE FROM SYSTEM_TABLE", "UPDATE SYSTEM_TABLE SET TNAME = 'X'",
                          "PURGE FROM SYSTEM_TABLE", "PACK TABLE SYSTEM_TABLE"}) {
    EXPECT_EQ(run_statement(session_, sql), -1) << sql;
    EXPECT_EQ(sv_last_error, -1202) << sql;
  }
  EXPECT_EQ(select_rows(session_, "SELECT ID FROM M WHERE ID = 6"), std::vector<std::string>{"6"});
}

TEST_F(ModifyTest, UniqueIndexDescribedByItsColumns) {
  std::string table = "m";
  svda_ptr d(sv_describe_unique_index(session_, table.data()));
  ASSERT_TRUE(d) << sv_last_error;
  ASSERT_EQ(d->count, 1);
  EXPECT_STREQ(d->var[0].name, "ID");
  EXPECT_EQ(d->var[0].word[1], 0);
  table = "NOPE";
  EXPECT_EQ(sv_describe_unique_index(session_, table.data()), nullptr);
  EXPECT_EQ(sv_last_error, XB_ERR_TBLNOTFOUND);
  // A table whose indexes are all plain, and one without any: no rows (status 8).
  make_user_table(session_, "P", "p.cdb", kFields, {{"P_NAME", "P_NAME", "NAME", "NAME"}});
  make_user_table(session_, "Q", "q.cdb", kFields, {});
  for (const char* name : {"P", "Q"}) {
    table = name;
    EXPECT_EQ(sv_describe_unique_index(session_, table.data()), nullptr) << name;
    EXPECT_EQ(sv_last_error, XB_NOTFOUND) << name;
    EXPECT_EQ(sv_status(sv_last_error), 8) << name;
  }
}

TEST_F(StatementTest, RingOfThreeKeepsTheNewestRowsAcrossAReopen) {
  ASSERT_TRUE(index_support()) << "the table library cannot make an index";
  make_user_table(session_, "R", "r.cdb", {{"ID", 'N', 4, 0}}, {{"R_ID", "R_ID", "ID", "ID", true}});
  std::string table = "R";
  ASSERT_EQ(sv_set_maxrec(session_, table.data(), 3), 0);
  auto log = [&](int id) { return run_statement(session_, "LOG INTO R VALUES (" + std::to_string(id) + ")"); };
  for (int id = 1; id <= 5; ++id) ASSERT_EQ(log(id), 0) << sv_last_error;
  EXPECT_EQ(records(dir_.path("r.cdb")), "L 4\nL 5\nL 3\n");
  reopen();
  EXPECT_EQ(catalogue_field(dir_.dir(), "R", "INDX_EXP"), "MAXREC 3 2");
  ASSERT_EQ(log(6), 0) << sv_last_error;
  ASSERT_EQ(log(7), 0) << sv_last_error;
  EXPECT_EQ(records(dir_.path("r.cdb")), "L 7\nL 5\nL 6\n");
  EXPECT_EQ(select_rows(session_, "SELECT ID FROM R ORDER BY ID"), (std::vector<std::string>{"5", "6", "7"}));
  // A duplicate key in ring mode leaves the oldest row in place.
  EXPECT_EQ(log(6), -1);
  EXPECT_EQ(sv_status(sv_last_error), 19);
  EXPECT_EQ(records(dir_.path("r.cdb")), "L 7\nL 5\nL 6\n");
  reopen();
  EXPECT_EQ(catalogue_field(dir_.dir(), "R", "INDX_EXP"), "MAXREC 3 1");
}

// A tag log of a DATE column with its times: the ring of 3 wraps over values of one tag on one
// day, PURGE takes the older times out, and every value keeps its time to the millisecond.
TEST_F(StatementTest, RingAndPurgeOfATagLogWithTimesOfOneDay) {
  ASSERT_TRUE(index_support()) << "the table library cannot make an index";
  ASSERT_EQ(run_statement(session_, "CREATE TABLE EV (TAG CHAR(8), AT DATE, V FLOAT)"), 0) << sv_last_error;
  ASSERT_EQ(run_statement(session_, "CREATE UNIQUE INDEX EV_KEY ON EV (TAG, AT)"), 0) << sv_last_error;
  std::string table = "EV";
  ASSERT_EQ(sv_set_maxrec(session_, table.data(), 3), 0);
  const char* times[] = {"20240131080000125", "20240131080000126", "20240131120000000", "20240131235959999",
                         "20240131000000001"};
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(run_statement(session_, "LOG INTO EV VALUES ('A', '" + std::string(times[i]) + "', " +
                                          std::to_string(i) + ")"),
              0)
        << times[i] << " " << sv_last_error;
  // The newest three, in the unique index's order.
  EXPECT_EQ(select_rows(session_, "SELECT AT, V FROM EV WHERE TAG = 'A' ORDER BY TAG, AT"),
            (std::vector<std::string>{"20240131000000001,4", "20240131120000000,2", "20240131235959999,3"}));
  ASSERT_EQ(run_statement(session_, "PURGE FROM EV WHERE AT < '20240131235959999'"), 0) << sv_last_error;
  EXPECT_EQ(select_rows(session_, "SELECT AT, V FROM EV ORDER BY TAG, AT"),
            (std::vector<std::string>{"20240131235959999,3"}));
  // The same time again is a duplicate.
  EXPECT_EQ(run_statement(session_, "INSERT INTO EV VALUES ('A', '20240131235959999', 9)"), -1);
  EXPECT_EQ(sv_status(sv_last_error), 19);
}

}  // namespace

namespace {

// Tables and indexes defined by statements serve the data statements at once.
TEST_F(StatementTest, DefinedTablesServeTheDataStatements) {
  ASSERT_TRUE(index_support()) << "the table library cannot make an index";
  ASSERT_EQ(run_statement(session_, "CREATE TABLE X (K CHAR(4), N INTEGER, F FLOAT)"), 0) << sv_last_error;
  ASSERT_EQ(run_statement(session_, "CREATE UNIQUE INDEX X_K ON X (K)"), 0) << sv_last_error;
  for (const char* v : {"('b', 2, -1.5)", "('a', 1, 0.25)", "('c', -3, 2)"})
    ASSERT_EQ(run_statement(session_, std::string("INSERT INTO X VALUES ") + v), 0) << v << " " << sv_last_error;
  EXPECT_EQ(run_statement(session_, "INSERT INTO X VALUES ('a', 9, 9)"), -1);
  EXPECT_EQ(sv_status(sv_last_error), 19);
  EXPECT_EQ(select_rows(session_, "SELECT K, N, F FROM X ORDER BY K DESC"),
            (std::vector<std::string>{"c,-3,2", "b,2,-1.5", "a,1,0.25"}));
  EXPECT_EQ(select_rows(session_, "SELECT K FROM X WHERE N < 2"), (std::vector<std::string>{"a", "c"}));
}

}  // namespace
