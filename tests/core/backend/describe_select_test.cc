// The describe-by-select builder: one table of statement texts with the query built for each
// (an INSERT without a column list describes its table on the test back-end), the naming of the
// described columns, random texts that must always return and leave the statement as it was, and
// the query's text buffer, which is not the request body's.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/backend/describe_select.h"
#include "core/backend/text_slots.h"
#include "lib/text_buffers.h"
#include "tests/core/test_backend.h"

namespace {

class DescribeSelect : public ::testing::Test {
 protected:
  void SetUp() override {
    tb_reset();
    tb_add_table("T", {{SVDA_LONG_ANALOG, 4, 51, 10, "C1"}, {SVDA_MESSAGE, 9, 50, 8, "C2"}, {SVDA_FLOAT, 8, 51, 15, "C3"}});
    connect_params p;
    p.database = "DB1";
    connection = sv_open(p);
    ASSERT_NE(connection, nullptr);
  }
  void TearDown() override { sv_close(connection); }

  SVSESS* connection = nullptr;
};

struct build_case {
  const char* statement;
  const char* query;  // nullptr: none
};

TEST_F(DescribeSelect, BuildsOneItemPerMarker) {
  const build_case cases[] = {
      {"UPDATE T SET A = ?, B = ? WHERE D = ?", "SELECT A,B,D FROM T WHERE 1=2"},
      {"   update t set a = ? where b >= ?", "SELECT a,b FROM t WHERE 1=2"},
      {"SELECT X FROM T WHERE Y BETWEEN ? AND ?", "SELECT Y,Y FROM T WHERE 1=2"},
      {"SELECT X FROM T WHERE Y NOT BETWEEN ? AND ?", "SELECT Y,Y FROM T WHERE 1=2"},
      {"SELECT X FROM T WHERE Y BETWEEN 5 AND ?", "SELECT Y FROM T WHERE 1=2"},
      {"SELECT X FROM T WHERE Y IN (?, ?, ?)", "SELECT Y,Y,Y FROM T WHERE 1=2"},
      {"SELECT X FROM T WHERE Y NOT IN (?, ?) AND Z = ?", "SELECT Y,Y,Z FROM T WHERE 1=2"},
      {"SELECT X FROM T WHERE NAME LIKE ?", "SELECT NAME FROM T WHERE 1=2"},
      // A marker whose column cannot be told, and one in arithmetic on a number.
      {"SELECT X FROM T WHERE ? + 1 = Y", "SELECT 'NULLTYPE' FROM T WHERE 1=2"},
      {"SELECT X FROM T WHERE Y = F(?)", "SELECT 'NULLTYPE' FROM T WHERE 1=2"},
      {"SELECT X FROM T WHERE Y = 2 * ?", "SELECT 0.0 FROM T WHERE 1=2"},
      // INSERT: the columns of the values that hold a marker, from the list or the described table.
      {"INSERT INTO T VALUES (?, 'a', ?)", "SELECT C1,C3 FROM T WHERE 1=2"},
      {"INSERT INTO T (A, B, C) VALUES (?, 5, ?)", "SELECT A,C FROM T WHERE 1=2"},
      {"INSERT INTO T (A) VALUES (?, ?)", "SELECT A FROM T WHERE 1=2"},
      {"INSERT INTO NOSUCH VALUES (?)", nullptr},
      {"log into T (A, B) values (?, f(?))", "SELECT A FROM T WHERE 1=2"},
      // Nested SELECTs: the outer items qualified by the alias, unless there are two tables.
      {"SELECT X FROM T A WHERE Y = ? AND Z IN (SELECT W FROM U WHERE V = ?)", "SELECT A.Y,V FROM T A,U WHERE 1=2"},
      {"SELECT X FROM T, U WHERE Y = ? AND Z IN (SELECT W FROM V WHERE Q = ?)", "SELECT Y,Q FROM T, U,V WHERE 1=2"},
      {"DELETE FROM T WHERE A = ? AND B IN (SELECT C FROM U WHERE D = ?)", "SELECT A,U.D FROM T,U WHERE 1=2"},
      {"PURGE FROM T WHERE A < ?", "SELECT A FROM T WHERE 1=2"},
      // A SELECT word inside a quoted value is no sub-select.
      {"UPDATE T SET A = ? WHERE B = 'x SELECT y'", "SELECT A FROM T WHERE 1=2"},
      {"UPDATE T SET A = (SELECT B FROM U WHERE C = ?) WHERE D = ? AND E = '(SELECT '",
       "SELECT U.C,D FROM T,U WHERE 1=2"},
      // No item, no query.
      {"SELECT X FROM T", nullptr},
      {"SELECT X FROM T WHERE A = '?'", nullptr},
      {"{call proc(?)}", nullptr},
      {"SELECT ? FROM T", nullptr},
      // A marker right after AND that is no BETWEEN's bound gets no item.
      {"SELECT X FROM T WHERE A = ? AND ? = B", "SELECT A FROM T WHERE 1=2"},
  };
  for (const build_case& c : cases) {
    const std::string statement = c.statement;
    const char* q = build_describe_select(connection, statement.c_str());
    if (c.query) {
      EXPECT_STREQ(q, c.query) << c.statement;
    } else {
      EXPECT_EQ(q, nullptr) << c.statement << " gave " << q;
    }
    EXPECT_EQ(statement, c.statement);
  }
}

TEST_F(DescribeSelect, NamesThePlaceholderColumns) {
  const char* q = build_describe_select(connection, "SELECT X FROM T WHERE ? + 1 = B AND A = ? AND C = 2 + ?");
  ASSERT_STREQ(q, "SELECT 'NULLTYPE',A,0.0 FROM T WHERE 1=2");
  SVDA* d = svda_new(3);
  const uint16_t widths[] = {255, 4, 8};
  for (int i = 0; i < 3; ++i) {
    d->var[i].width = widths[i];
    d->var[i].sql_class = 50;
    d->var[i].sql_len = 20;
    svda_set_name(d, d->var[i], "DESCRIBED");
  }
  name_describe_columns(q, d, SVDA_DIR_INPUT);
  EXPECT_STREQ(d->var[0].name, "Var1");
  EXPECT_EQ(d->var[0].width, 80);
  EXPECT_EQ(d->var[0].sql_class, 0);
  EXPECT_EQ(d->var[0].sql_len, 0);
  EXPECT_STREQ(d->var[1].name, "DESCRIBED");
  EXPECT_EQ(d->var[1].sql_class, 50);
  EXPECT_STREQ(d->var[2].name, "Var3");
  EXPECT_EQ(d->var[2].width, 8);
  EXPECT_EQ(d->var[2].sql_len, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d->var[i].direction, SVDA_DIR_INPUT);
  // Without a query only the directions change.
  name_describe_columns(nullptr, d, SVDA_DIR_OUTPUT);
  EXPECT_EQ(d->var[1].direction, SVDA_DIR_OUTPUT);
  EXPECT_STREQ(d->var[1].name, "DESCRIBED");
  svda_destroy(d);
}

// A describe runs while the request body is still in use: the query has a slot of its own.
TEST_F(DescribeSelect, BuildsTheQueryInItsSlotLeavingTheRequestBody) {
  ASSERT_NE(textbuf_reset(TEXT_SLOT_REQUEST, 64), nullptr);
  ASSERT_NE(textbuf_append(TEXT_SLOT_REQUEST, "the request body"), nullptr);
  const char* q = build_describe_select(connection, "SELECT A FROM T WHERE B = ?");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q, textbuf_text(TEXT_SLOT_DESCRIBE_QUERY));
  EXPECT_STREQ(textbuf_text(TEXT_SLOT_REQUEST), "the request body");
}

TEST_F(DescribeSelect, RandomStatementsAlwaysReturn) {
  const char* const words[] = {"SELECT", "UPDATE", "INSERT", "DELETE", "PURGE", "log", "FROM", "WHERE",
                               "SET",    "VALUES", "INTO",   "IN",     "NOT",   "BETWEEN", "AND", "LIKE",
                               "(",      ")",      "?",      "'",      "=",     "<",   ",",   "+",
                               "*",      "1",      "T",      "A",      "B.C",   "\"",  "  ",  "f("};
  std::mt19937 rng(20261215);
  for (int i = 0; i < 4000; ++i) {
    std::string s = words[rng() % 6];
    const int n = static_cast<int>(rng() % 24);
    for (int j = 0; j < n; ++j) {
      if (rng() % 3 != 0) s += ' ';
      s += words[rng() % (sizeof words / sizeof *words)];
    }
    const std::string copy = s;
    const char* q = build_describe_select(connection, s.c_str());
    if (q) {
      EXPECT_EQ(std::string(q).rfind("SELECT ", 0), 0u) << s;
      SVDA* d = svda_new(static_cast<int32_t>(rng() % 4 + 1));
      name_describe_columns(q, d, SVDA_DIR_INPUT);
      svda_destroy(d);
    }
    ASSERT_EQ(s, copy);
  }
}

}  // namespace
