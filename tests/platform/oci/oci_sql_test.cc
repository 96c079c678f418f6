// Oracle statement texts as the server gets them.
#include <gtest/gtest.h>

#include "platform/oci/oci_sql.h"

namespace {

struct translate_case {
  const char* oracle;
  const char* postgres;
  std::vector<std::string> names;
};

TEST(OciSql, StatementsAsTheServerGetsThem) {
  const translate_case cases[] = {
      {"select a from t where b = :1 and c = :2", "select a from t where b = $1 and c = $2", {"1", "2"}},
      {"INSERT into t values (:1, :2)", "INSERT into t values ($1, $2)", {"1", "2"}},
      // One name used twice is one parameter; names are case-insensitive.
      {"update t set a = :v where b = :V", "update t set a = $1 where b = $1", {"V"}},
      // Quoted texts, quoted names and comments keep their colons.
      {"select ':1', \"a:b\" from t where x = :2 -- :3", "select ':1', \"a:b\" from t where x = $1 -- :3", {"2"}},
      {"select 'it''s :x' from dual where a = :1", "select 'it''s :x' from dual where a = $1", {"1"}},
      {"CREATE TABLE SERIAL_TABLE (TABLE_REF VARCHAR(32),KEY_REF VARCHAR(64), CUR_VAL NUMBER(10), INCR_VAL NUMBER(5))",
       "CREATE TABLE SERIAL_TABLE (TABLE_REF VARCHAR(32),KEY_REF VARCHAR(64), CUR_VAL numeric(10), INCR_VAL numeric(5))",
       {}},
      {"create table x (a varchar2(40), b char(5), c date, d number, e number(8,2))",
       "create table x (a varchar(40), b char(5), c timestamp(0), d numeric, e numeric(8,2))", {}},
      {"select sysdate, user, nvl(a, 0) from t", "select localtimestamp(0), upper(current_user), coalesce(a, 0) from t", {}},
      // A column that only looks like a type keeps its name outside DDL.
      {"select t.date from t", "select t.date from t", {}},
      {"delete from t where a = :1;", "delete from t where a = $1", {"1"}},
      {"select cast(:1 as number(8,2)), cast(b as varchar2(9)) from t",
       "select cast($1 as numeric(8,2)), cast(b as varchar(9)) from t", {"1"}},
  };
  for (const translate_case& c : cases) {
    oci_sql_translation t = oci_sql_translate(c.oracle);
    EXPECT_EQ(t.text, c.postgres) << c.oracle;
    EXPECT_EQ(t.names, c.names) << c.oracle;
    EXPECT_TRUE(t.error.empty()) << c.oracle;
  }
}

struct block_case {
  const char* oracle;
  const char* name;
  const char* result;
  std::vector<std::string> args;
  const char* call;  // as a procedure
};

TEST(OciSql, BlocksThatCallOneProcedure) {
  const block_case cases[] = {
      {"begin p(:V1, :V2); end;", "p", "", {":V1", ":V2"}, "CALL p($1, $2)"},
      {"begin :V1 := f(:V2); end;", "f", "V1", {":V2"}, "CALL f($1)"},
      {"begin p; end;", "p", "", {}, "CALL p()"},
      {"BEGIN owner.p(nvl(:V1, 0), 'a,b'); END;", "owner.p", "", {"nvl(:V1, 0)", "'a,b'"},
       "CALL owner.p(coalesce($1, 0), 'a,b')"},
  };
  for (const block_case& c : cases) {
    oci_sql_translation t = oci_sql_translate(c.oracle);
    ASSERT_TRUE(t.error.empty()) << c.oracle;
    EXPECT_EQ(t.kind, oci_sql_kind::block);
    EXPECT_EQ(t.call.name, c.name);
    EXPECT_EQ(t.call.result, c.result);
    EXPECT_EQ(t.call.args, c.args);
    EXPECT_EQ(oci_sql_call_text(t, true), c.call);
  }
  for (const char* bad : {"begin p(:V1); q(:V2); end;", "begin p(:V1) end;", "begin x := 1; end;"})
    EXPECT_FALSE(oci_sql_translate(bad).error.empty()) << bad;
}

TEST(OciSql, ServerPositionsPointIntoTheOracleText) {
  // "select $1, nocol" : the server's position 12 (nocol) is offset 11 of the text it came from... after
  // a placeholder of another length the offsets differ by that length.
  oci_sql_translation t = oci_sql_translate("select :first, nocol from dual");
  EXPECT_EQ(t.text, "select $1, nocol from dual");
  EXPECT_EQ(oci_sql_source_offset(t, 12), std::string("select :first, ").size());
  EXPECT_EQ(oci_sql_source_offset(t, 1), 0u);
}

}  // namespace
