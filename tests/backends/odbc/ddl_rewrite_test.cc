// DDL type rewriting on a synthetic type table; the real ones are in real_sources_test.cc.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include "backends/odbc/odbc_ddl.h"

namespace {

// A data source with no CHAR (only a one-parameter VARCHAR), a two-parameter NUMERIC and no DECIMAL,
// no DOUBLE but a FLOAT, an INTEGER without parameters and a TIMESTAMP for dates.
const odbc_type_table synthetic = {
    {SQL_VARCHAR, "varchar2", 1}, {SQL_NUMERIC, "number", 2}, {SQL_FLOAT, "float8", 0},
    {SQL_INTEGER, "int4", 0},     {SQL_INTEGER, "serial4", 0}, {SQL_SMALLINT, "int2", 0},
    {SQL_TIMESTAMP, "datetime", 0},
};

struct rewrite_case {
  const char* in;
  const char* out;  // nullptr: refused
};

TEST(DdlRewrite, TypeWordsBecomeTheSourcesTypes) {
  const rewrite_case cases[] = {
      {"CREATE TABLE T (A CHAR(10))", "CREATE TABLE T (A varchar2(10))"},
      {"create table T (A character(4), B varchar (7))", "create table T (A varchar2(4), B varchar2(7))"},
      {"CREATE TABLE T (N NUMERIC)", "CREATE TABLE T (N number(15,0))"},
      {"CREATE TABLE T (N DECIMAL(8,2), M dec(5))", "CREATE TABLE T (N number(8,2), M number(5,0))"},
      {"CREATE TABLE T (I INTEGER(5), J int)", "CREATE TABLE T (I int4, J int4)"},
      {"CREATE TABLE T (D DOUBLE PRECISION, E double, F FLOAT)", "CREATE TABLE T (D float8, E float8, F float8)"},
      {"CREATE TABLE T (S SMALLINT, W DATE)", "CREATE TABLE T (S int2, W datetime)"},
      {"ALTER TABLE T ADD X CHAR(3)", "ALTER TABLE T ADD X varchar2(3)"},
      {"CREATE TABLE T (A CHAR(3) DEFAULT \"it\");DROP TABLE U", "CREATE TABLE T (A varchar2(3) DEFAULT 'it')"},
      {"  CREATE  TABLE T(A CHAR(2),B INT)", "CREATE TABLE T(A varchar2(2),B int4)"},
      {"CREATE TABLE T (A CHAR(x))", nullptr},
      {"CREATE TABLE T (A NUMERIC(5,))", nullptr},
      {"CREATE TABLE T (A CHAR(5 NOT NULL)", nullptr},
      {"CREATE TABLE T (A CHAR(5", nullptr},
  };
  for (const rewrite_case& c : cases) {
    SCOPED_TRACE(c.in);
    std::optional<std::string> got = rewrite_ddl(synthetic, false, c.in);
    if (!c.out) {
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.out);
    }
  }
}

TEST(DdlRewrite, OtherTextsPassUnchanged) {
  for (const char* text : {"CREATE INDEX I ON T (CHAR)", "CREATE UNIQUE INDEX I ON T (A)", "DROP TABLE T",
                           "SELECT CHAR FROM T WHERE A <> 'x'", "ALTER INDEX I", "CREATETABLE T (A CHAR)",
                           "  INSERT INTO T VALUES (\"a\");"})
    EXPECT_EQ(rewrite_ddl(synthetic, false, text), std::string(text));
}

TEST(DdlRewrite, QuotesOperatorsAndInformixDatetimes) {
  EXPECT_EQ(rewrite_ddl(synthetic, false, "CREATE TABLE T (A CHAR(2) CHECK (A<>'a b' AND A>=\"c\"))"),
            "CREATE TABLE T (A varchar2(2) CHECK (A<>'a b' AND A>='c'))");
  EXPECT_EQ(rewrite_ddl(synthetic, true, "CREATE TABLE T (W DATETIME, V datetime)"),
            "CREATE TABLE T (W DATETIME year to second, V datetime year to second)");
  EXPECT_EQ(rewrite_ddl(synthetic, true, "ALTER TABLE T ADD W datetime"), "ALTER TABLE T ADD W datetime");
  EXPECT_EQ(rewrite_ddl(synthetic, false, "CREATE TABLE T (W datetime)"), "CREATE TABLE T (W datetime)");
}

TEST(DdlRewrite, ALongTokenIsRefusedNotCut) {
  std::string name(257, 'N');
  EXPECT_FALSE(rewrite_ddl(synthetic, false, "CREATE TABLE " + name + " (A CHAR(2))").has_value());
  EXPECT_TRUE(rewrite_ddl(synthetic, false, "CREATE TABLE " + name.substr(1) + " (A CHAR(2))").has_value());
}

TEST(DdlRewrite, SubstitutesFollowTheTable) {
  EXPECT_EQ(substitute_sql_type(SQL_CHAR, {SQL_CHAR}), SQL_VARCHAR);
  EXPECT_EQ(substitute_sql_type(SQL_CHAR, {SQL_CHAR, SQL_VARCHAR}), SQL_LONGVARCHAR);
  EXPECT_EQ(substitute_sql_type(SQL_DATE, {SQL_DATE}), SQL_TIMESTAMP);
  EXPECT_EQ(substitute_sql_type(SQL_BIT, {SQL_BIT}), 0);
  // Only a LONGVARCHAR: CHAR reaches it through VARCHAR.
  const odbc_type_table text_only = {{SQL_LONGVARCHAR, "text", 0}};
  EXPECT_EQ(rewrite_ddl(text_only, false, "CREATE TABLE T (A CHAR(9))"), "CREATE TABLE T (A text)");
  // A source with no type of the kind nor a substitute keeps the word and its parameters as written.
  const odbc_type_table none = {};
  EXPECT_EQ(rewrite_ddl(none, false, "CREATE TABLE T (A CHAR(9), B NUMERIC (5, 2))"),
            "CREATE TABLE T (A CHAR(9), B NUMERIC(5,2))");
  // The table ends at its first entry of type 0.
  const odbc_type_table ended = {{0, "", 0}, {SQL_INTEGER, "int4", 0}};
  EXPECT_EQ(rewrite_ddl(ended, false, "CREATE TABLE T (B INT)"), "CREATE TABLE T (B INT)");
}

}  // namespace
