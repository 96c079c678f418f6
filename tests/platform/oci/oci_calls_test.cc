// OCI 7 call sequences against the real server, with Oracle's return codes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/platform/oci/oci_fixture.h"
#include "tests/support/run_command.h"

namespace {

struct login_case {
  const char* text;
  uint32_t mode;
  int rc;
  // It is compared as a prefix, so a case may give only the code.
  const char* message;  // what oerhms begins with
};

TEST_F(OciTest, LoginsRightAndWrong) {
  const login_case cases[] = {
      {"OCITEST/Tiger_1@VQTEST", OCI_LM_DEFAULT, 0, "ORA-00000"},
      {"ocitest/Tiger_1@vqtest", OCI_LM_DEFAULT, 0, "ORA-00000"},
      {"OCITEST/Tiger_1@@VQTEST", OCI_LM_DEFAULT, 0, "ORA-00000"},
      {"OCITEST/Tiger_1", OCI_LM_DEFAULT, 0, "ORA-00000"},  // the environment's default database
      {"OCITEST/Tiger_1@VQTEST", OCI_LM_NONBLOCKING, 0, "ORA-00000"},
      {"OCITEST/tiger_1@VQTEST", OCI_LM_DEFAULT, 1017, "ORA-01017: invalid username/password; logon denied"},
      // A user that does not exist reads the same as a wrong password.
      {"NOBODY/x@VQTEST", OCI_LM_DEFAULT, 1017, "ORA-01017: invalid username/password; logon denied"},
      {"OCITEST@VQTEST", OCI_LM_DEFAULT, 1017, "ORA-01017"},
      {"NOBODY/x@VQTEST", OCI_LM_DEFAULT, 1017, "ORA-01017"},
      {"bad name/x@VQTEST", OCI_LM_DEFAULT, 1017, "ORA-01017"},
      {"OCITEST/Tiger_1@NOSUCH", OCI_LM_DEFAULT, 12154, "ORA-12154: TNS:could not resolve"},
      {"OCITEST/wrong@VQTEST", OCI_LM_NONBLOCKING, 1017, "ORA-01017"},
  };
  // Each case checks the return value, the rc kept in the login data area and the message text.
  for (const login_case& c : cases) {
    oci_login l(c.text, c.mode);
    EXPECT_EQ(l.rc, c.rc) << c.text;
    EXPECT_EQ(l.lda.rc, c.rc) << c.text;
    std::string m = l.message(c.rc);
    // rfind with position 0 answers 0 only when m begins with the expected text.
    EXPECT_EQ(m.rfind(c.message, 0), 0u) << c.text << ": " << m;
    if (c.rc == 1017) {
      // Every 1017, for a wrong password, an unknown user, a missing password or a bad name, must
      // give the same full text.
      EXPECT_EQ(m, "ORA-01017: invalid username/password; logon denied");
    }
    // The password never shows in the message.
    EXPECT_EQ(m.find("Tiger_1"), std::string::npos) << m;
  }
}

TEST_F(OciTest, NonBlockingLoginAndCallsAnswerWouldBlockUntilTheServerAnswers) {
  oci_login l(oci_login_text, OCI_LM_NONBLOCKING);
  ASSERT_EQ(l.rc, 0);
  // would_block counts the would-block answers of the login call itself.
  EXPECT_GT(l.would_block, 0);
  oci_cur c(l);
  int blocked = 0;
  // oci_until_answered takes the call as a lambda; blocked receives how many would-block answers
  // came before the real one.
  ASSERT_EQ(oci_until_answered([&] { return oparse(&c.cda, "select pg_sleep(0.2), 7 from dual", -1, 0, 2); }, &blocked), 0);
  int32_t v = 0;
  // Only column 2 is defined; the pg_sleep column is not fetched.
  ASSERT_EQ(odefin(&c.cda, 2, &v, 4, OCI_EXT_INTEGER, -1, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  // blocked is reset so the check after the execute counts that call alone.
  blocked = 0;
  ASSERT_EQ(oci_until_answered([&] { return oexec(&c.cda); }, &blocked), 0) << l.message(c.cda.rc);
  EXPECT_GT(blocked, 0);  // the sleep kept the answer away for a while
  EXPECT_EQ(oci_until_answered([&] { return ofetch(&c.cda); }), 0);
  EXPECT_EQ(v, 7);
}

TEST_F(OciTest, AnotherCallAfterAnUnansweredOneKeepsTheTransactionRight) {
  oci_login l(oci_login_text, OCI_LM_NONBLOCKING);
  ASSERT_EQ(l.rc, 0);
  oci_cur c(l);
  std::string t = table();
  ASSERT_EQ(c.run("create table " + t + " (k number(4) primary key)"), 0);
  // An insert left unanswered: the commit that follows waits for it and stores its row.
  ASSERT_EQ(c.parse("insert into " + t + " select 1 from pg_sleep(0.2)"), 0);
  // The 0.2 s sleep keeps the insert from being answered at once, so the first execute answers
  // would-block.
  EXPECT_EQ(oexec(&c.cda), OCI_WOULD_BLOCK);
  // The commit must wait for the pending insert, so its row 1 is stored.
  EXPECT_EQ(oci_until_answered([&] { return ocom(&l.lda); }), 0);
  EXPECT_EQ(admin_value("select k from ocitest." + t), "1");
  // A failing one left unanswered does not spoil the work after it.
  ASSERT_EQ(c.run("insert into " + t + " values (2)"), 0);
  // This insert of key 1 breaks the primary key, so it fails while nothing waits for it.
  ASSERT_EQ(c.parse("insert into " + t + " select 1 from pg_sleep(0.2)"), 0);
  EXPECT_EQ(oexec(&c.cda), OCI_WOULD_BLOCK);
  oci_cur d(l);
  EXPECT_EQ(d.run("insert into " + t + " values (3)"), 0);
  EXPECT_EQ(oci_until_answered([&] { return ocom(&l.lda); }), 0);
  // Rows 2 and 3 are kept in spite of the failed insert between them, giving "1|2|3".
  EXPECT_EQ(admin_value("select k from ocitest." + t + " order by k"), "1|2|3");
}

TEST_F(OciTest, InjectedWouldBlockAnswersComeFirstThenTheCallRuns) {
  oci_login l;
  ASSERT_EQ(l.rc, 0);
  oci_cur c(l);
  ASSERT_EQ(c.parse("select 1 from dual"), 0);
  // As the calls below show, one oexec is let through, the next three answer would-block and the
  // one after runs again.
  oci_fault_would_block("oexec", 1, 3);
  EXPECT_EQ(oexec(&c.cda), 0);  // the one call let through first
  for (int i = 0; i < 3; ++i) EXPECT_EQ(oexec(&c.cda), OCI_WOULD_BLOCK);
  EXPECT_EQ(c.cda.rc, OCI_WOULD_BLOCK);
  EXPECT_EQ(oexec(&c.cda), 0);
  // With no name the injection applies to any call: none let through and two would-block answers,
  // spent here on ocom and ofetch.
  oci_fault_would_block(nullptr, 0, 2);  // any call
  EXPECT_EQ(ocom(&l.lda), OCI_WOULD_BLOCK);
  EXPECT_EQ(ofetch(&c.cda), OCI_WOULD_BLOCK);
  EXPECT_EQ(ocom(&l.lda), 0);
}

struct parse_case {
  const char* sql;
  int rc;
  // The offset into the SQL text that the error is reported at.
  int peo;
};

TEST_F(OciTest, ParseErrorsWithTheirOffset) {
  oci_login l;
  ASSERT_EQ(l.rc, 0);
  oci_cur c(l);
  // The offsets count characters from 0: "nocol" starts at 7 after "select ", after "select :abc,
  // " it starts at 13, and an incomplete statement reports its whole length, 24 and 28; the PL/SQL
  // blocks report 0.
  const parse_case cases[] = {
      {"select nocol from dual", 904, 7},
      {"select :abc, nocol from dual", 904, 13},
      {"select * from nosuch", 942, 14},
      {"selec 1 from dual", 900, 0},
      {"select 1 from dual where", 900, 24},
      {"begin nosuch(:V1); end;", 6550, 0},
      {"begin a(:V1); b(:V2); end;", 6550, 0},
      {"create table dual_ (a number", 900, 28},
  };
  for (const parse_case& p : cases) {
    EXPECT_EQ(c.parse(p.sql), p.rc) << p.sql;
    EXPECT_EQ(c.cda.rc, p.rc) << p.sql;
    EXPECT_EQ(c.cda.peo, p.peo) << p.sql;
    // fc names the call that set the error, here oparse.
    EXPECT_EQ(c.cda.fc, OCI_FC_OPARSE);
  }
  // The login is still good after them.
  EXPECT_EQ(c.run("select 1 from dual"), 0);
}

TEST_F(OciTest, DdlRunsAtParseAndNamesInUseAnswer955) {
  oci_login l;
  ASSERT_EQ(l.rc, 0);
  oci_cur c(l);
  std::string t = table();
  // A DDL statement runs during the parse, so the table exists before any oexec.
  EXPECT_EQ(c.parse("CREATE TABLE " + t + " (A NUMBER(10), B VARCHAR2(40), C CHAR(5), D DATE)"), 0);
  EXPECT_EQ(admin_value("select count(*) from information_schema.tables where table_schema = 'ocitest' and "
                        "table_name = lower('" + t + "')"),
            "1");
  EXPECT_EQ(oexec(&c.cda), 0);  // nothing more to do
  EXPECT_EQ(c.parse("CREATE TABLE " + t + " (A NUMBER)"), 955);
  // The server's own text follows in parentheses, with the table name in the lower case the server
  // stores.
  EXPECT_EQ(l.message(955), "ORA-00955: name is already used by an existing object (relation \"" +
                                std::string(admin_value("select lower('" + t + "')")) + "\" already exists)");
  // OWNER.TABLE names the same table.
  EXPECT_EQ(c.run("insert into OCITEST." + t + " (A) values (1)"), 0);
  EXPECT_EQ(ocom(&l.lda), 0);
  EXPECT_EQ(admin_value("select a from ocitest." + t), "1");
}

TEST_F(OciTest, ArrayInsertStopsAtTheFailingRowAndKeepsTheRowsBefore) {
  oci_login l;
  ASSERT_EQ(l.rc, 0);
  oci_cur c(l);
  std::string t = table();
  ASSERT_EQ(c.parse("create table " + t + " (k number(10) primary key, s varchar2(8))"), 0);
  // An earlier row of the same transaction must survive the failure too.
  ASSERT_EQ(c.run("insert into " + t + " values (100, 'first')"), 0);
  ASSERT_EQ(c.parse("insert into " + t + " values (:1, :2)"), 0);
  // Key 2 is repeated at index 2, so the execute stops there.
  int32_t keys[5] = {1, 2, 2, 4, 5};
  char texts[5][9] = {"a", "b", "c", "d", ""};
  int16_t ind[5] = {0, 0, 0, 0, -1};
  ASSERT_EQ(obndrn(&c.cda, 1, keys, 4, OCI_EXT_INTEGER, -1, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&c.cda, 2, texts, 9, OCI_EXT_STRING, -1, ind, nullptr, -1, -1), 0);
  // oexn answers 1, and rpc shows that rows 0 and 1 were inserted before the duplicate.
  EXPECT_EQ(oexn(&c.cda, 5, 0), 1);
  EXPECT_EQ(c.cda.rpc, 2u);  // rows 0 and 1
  EXPECT_EQ(l.message(1).rfind("ORA-00001: unique constraint violated", 0), 0u);
  // An offset of 3 runs rows 3 and 4 only; rpc counts the rows of this call, 2.
  EXPECT_EQ(oexn(&c.cda, 5, 3), 0);  // resumed after the failing row
  EXPECT_EQ(c.cda.rpc, 2u);
  EXPECT_EQ(ocom(&l.lda), 0);
  // Row 4's indicator of -1 stores NULL in place of "", and row 100 of before the failure is still
  // there.
  EXPECT_EQ(admin_value("select k, s from ocitest." + t + " order by k"), "1,a|2,b|4,d|5,NULL|100,first");
  // A placeholder without binding.
  ASSERT_EQ(c.parse("insert into " + t + " values (:1, :2)"), 0);
  ASSERT_EQ(obndrn(&c.cda, 1, keys, 4, OCI_EXT_INTEGER, -1, nullptr, nullptr, -1, -1), 0);
  // Only :1 is bound, so the execute refuses to run.
  EXPECT_EQ(oexec(&c.cda), OCI_NOT_ALL_BOUND);
  // Position 3 is past the two placeholders and is refused at bind time with 1036.
  EXPECT_EQ(obndrn(&c.cda, 3, keys, 4, OCI_EXT_INTEGER, -1, nullptr, nullptr, -1, -1), 1036);
}

TEST_F(OciTest, RollbackDropsTheWorkAndUpdatesCountTheirRows) {
  oci_login l;
  ASSERT_EQ(l.rc, 0);
  oci_cur c(l);
  std::string t = table();
  ASSERT_EQ(c.parse("create table " + t + " (k number(10), v number(10))"), 0);
  ASSERT_EQ(c.run("insert into " + t + " values (1, 0)"), 0);
  ASSERT_EQ(ocom(&l.lda), 0);
  ASSERT_EQ(c.run("insert into " + t + " values (2, 0)"), 0);
  // The rollback drops only the uncommitted row 2; row 1 was committed.
  EXPECT_EQ(orol(&l.lda), 0);
  EXPECT_EQ(admin_value("select count(*) from ocitest." + t), "1");
  int32_t keys[3] = {1, 7, 1};
  ASSERT_EQ(c.parse("update " + t + " set v = v + 1 where k = :1"), 0);
  ASSERT_EQ(obndrn(&c.cda, 1, keys, 4, OCI_EXT_INTEGER, -1, nullptr, nullptr, -1, -1), 0);
  // Keys 1, 7, 1 update the row with k = 1 twice and match nothing for 7, so rpc is 2 and v ends
  // at 2.
  EXPECT_EQ(oexn(&c.cda, 3, 0), 0);
  EXPECT_EQ(c.cda.rpc, 2u);  // the key 7 matches nothing
  // Two iterations from offset 1 run only the key at index 1, 7, which matches no row.
  EXPECT_EQ(oexn(&c.cda, 2, 1), 0);
  EXPECT_EQ(c.cda.rpc, 0u);
  EXPECT_EQ(ocom(&l.lda), 0);
  EXPECT_EQ(admin_value("select v from ocitest." + t), "2");
}

struct error_case {
  const char* sql;  // on table (a number(2) not null, s varchar2(3)); the value of :1 is "x"
  int rc;
};

TEST_F(OciTest, ServerErrorsAsOracleNumbers) {
  oci_login l;
  ASSERT_EQ(l.rc, 0);
  oci_cur c(l);
  std::string t = table();
  ASSERT_EQ(c.parse("create table " + t + " (a number(2) not null, s varchar2(3), d date)"), 0);
  ASSERT_EQ(c.parse("create unique index " + t + "_K on " + t + " (a)"), 0);
  ASSERT_EQ(c.run("insert into " + t + " (a) values (1)"), 0);
  // Each statement breaks one rule of the table: a repeated a, NULL for a, a text of 7 for 3
  // characters, a value over two digits, an impossible date, a text for a number, and a division
  // by zero.
  const error_case cases[] = {
      {"insert into T (a) values (1)", 1},
      {"insert into T (s) values ('x')", 1400},
      {"insert into T (a, s) values (2, 'toolong')", 12899},
      {"insert into T (a) values (1000)", 1438},
      {"insert into T (a, d) values (3, to_date('2001-13-45', 'YYYY-MM-DD'))", 1830},
      {"insert into T (a) values ('abc')", 1722},
      {"select 1 / 0 from dual", 1476},
  };
  for (const error_case& e : cases) {
    std::string sql = e.sql;
    // Only the first " T " is replaced by the table's name; the division has none and runs as
    // written.
    if (std::size_t at = sql.find(" T "); at != std::string::npos) sql.replace(at, 3, " " + t + " ");
    EXPECT_EQ(c.run(sql), e.rc) << sql;
  }
  // The row of before the failures is still there and the transaction goes on.
  EXPECT_EQ(ocom(&l.lda), 0);
  EXPECT_EQ(admin_value("select a from ocitest." + t), "1");
}

TEST_F(OciTest, ARowLockedByAnotherLoginAnswers54ToNowait) {
  oci_login a, b;
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  oci_cur ca(a), cb(b);
  std::string t = table();
  ASSERT_EQ(ca.run("create table " + t + " (k number(4), v number(4))"), 0);
  ASSERT_EQ(ca.run("insert into " + t + " values (1, 0)"), 0);
  ASSERT_EQ(ocom(&a.lda), 0);
  // The uncommitted update holds the row's lock for login a.
  ASSERT_EQ(ca.run("update " + t + " set v = 1 where k = 1"), 0);
  // NOWAIT makes b's select answer 54 at once instead of waiting for a's lock.
  EXPECT_EQ(cb.run("select v from " + t + " where k = 1 for update nowait"), 54);
  EXPECT_EQ(b.message(54).rfind("ORA-00054: resource busy", 0), 0u);
  ASSERT_EQ(ocom(&a.lda), 0);
  // a's commit freed the row, so the same select now succeeds.
  EXPECT_EQ(cb.run("select v from " + t + " where k = 1 for update nowait"), 0);
  EXPECT_EQ(orol(&b.lda), 0);
}

TEST_F(OciTest, ADeadlockBetweenTwoLoginsAnswers60ToOneOfThem) {
  oci_login a(oci_login_text, OCI_LM_NONBLOCKING), b(oci_login_text, OCI_LM_NONBLOCKING);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  oci_cur ca(a), cb(b);
  std::string t = table();
  ASSERT_EQ(ca.run("create table " + t + " (k number(4), v number(4))"), 0);
  // generate_series(1, 2) inserts two rows, k = 1 and k = 2.
  ASSERT_EQ(ca.run("insert into " + t + " select g, 0 from generate_series(1, 2) g"), 0);
  ASSERT_EQ(oci_until_answered([&] { return ocom(&a.lda); }), 0);
  ASSERT_EQ(ca.run("update " + t + " set v = 1 where k = 1"), 0);
  ASSERT_EQ(cb.run("update " + t + " set v = 2 where k = 2"), 0);
  // Each waits for the other's row; both are non-blocking, so the test polls them in turn. As in
  // Oracle, the one the server picks keeps its locks until it rolls back.
  ASSERT_EQ(ca.parse("update " + t + " set v = 1 where k = 2"), 0);
  ASSERT_EQ(cb.parse("update " + t + " set v = 2 where k = 1"), 0);
  // Both updates now wait on each other; the loop calls each again until neither answers
  // would-block.
  int ra = oexec(&ca.cda), rb = oexec(&cb.cda);
  while (ra == OCI_WOULD_BLOCK || rb == OCI_WOULD_BLOCK) {
    if (ra == OCI_WOULD_BLOCK && (ra = oexec(&ca.cda)) == 60) {
      // The rollback of the chosen login frees its locks, which lets the other's pending update
      // finish with 0.
      EXPECT_EQ(oci_until_answered([&] { return orol(&a.lda); }), 0);
    }
    if (rb == OCI_WOULD_BLOCK && (rb = oexec(&cb.cda)) == 60) {
      EXPECT_EQ(oci_until_answered([&] { return orol(&b.lda); }), 0);
    }
    usleep(1000);
  }
  EXPECT_TRUE((ra == 60 && rb == 0) || (ra == 0 && rb == 60)) << ra << " " << rb;
  // A non-zero ra means a got the 60, so a's message is read; else b's.
  EXPECT_EQ((ra ? a : b).message(60).rfind("ORA-00060: deadlock detected", 0), 0u);
  EXPECT_EQ(oci_until_answered([&] { return ocom(&a.lda); }), 0);
  EXPECT_EQ(oci_until_answered([&] { return ocom(&b.lda); }), 0);
  // When a lost, both of b's updates stand and v reads "2|2"; when b lost, "1|1".
  EXPECT_EQ(admin_value("select v from ocitest." + t + " order by k"), ra ? "2|2" : "1|1");
}

TEST_F(OciTest, DefineAndOfenAcrossAResult) {
  oci_login l;
  ASSERT_EQ(l.rc, 0);
  oci_cur c(l);
  ASSERT_EQ(c.parse("select n, case when n = 2 then null else 'v' || n end, 'abcdef' from "
                    "generate_series(1, 7) as g(n) order by n"),
            0);
  // Arrays of 3 let ofen fetch three rows per call.
  int32_t n[3] = {};
  char s[3][8] = {};
  int16_t ind[3] = {};
  uint16_t rlen[3] = {}, rcode[3] = {};
  char cut[3][4] = {};
  int16_t cut_ind[3] = {};
  ASSERT_EQ(odefin(&c.cda, 1, n, 4, OCI_EXT_INTEGER, -1, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(odefin(&c.cda, 2, s, 8, OCI_EXT_STRING, -1, ind, nullptr, -1, -1, rlen, rcode), 0);
  ASSERT_EQ(odefin(&c.cda, 3, cut, 4, OCI_EXT_STRING, -1, cut_ind, nullptr, -1, -1, nullptr, nullptr), 0);
  // The query has three columns, so position 4 is refused with 1007.
  EXPECT_EQ(odefin(&c.cda, 4, cut, 4, OCI_EXT_STRING, -1, nullptr, nullptr, -1, -1, nullptr, nullptr), 1007);
  ASSERT_EQ(oexec(&c.cda), 0);
  // Rows 1 to 3 come back; 'abcdef' does not fit in 4 bytes, so the call answers OCI_TRUNCATED.
  EXPECT_EQ(ofen(&c.cda, 3), OCI_TRUNCATED);  // 'abcdef' in 4 bytes
  EXPECT_EQ(c.cda.rpc, 3u);
  EXPECT_EQ(n[1], 2);
  EXPECT_STREQ(s[0], "v1");
  // Row 2's NULL is shown by an indicator of -1.
  EXPECT_EQ(ind[1], -1);
  // rlen is the returned length, "v3" has 2 bytes.
  EXPECT_EQ(rlen[2], 2);
  // Three characters and the terminator fill the 4 bytes.
  EXPECT_STREQ(cut[0], "abc");
  EXPECT_EQ(cut_ind[0], 6);  // the length before the cut
  EXPECT_EQ(ofen(&c.cda, 3), OCI_TRUNCATED);
  // rpc counts rows over the whole result: 3 and then 6.
  EXPECT_EQ(c.cda.rpc, 6u);
  // Only row 7 is left, so the fetch answers OCI_NO_DATA though it still returns that row into
  // index 0.
  EXPECT_EQ(ofen(&c.cda, 3), OCI_NO_DATA);
  EXPECT_EQ(c.cda.rpc, 7u);
  EXPECT_EQ(n[0], 7);
  EXPECT_EQ(ofetch(&c.cda), OCI_NO_DATA);
  // A NULL without indicator answers 1405 for the column; the row is still fetched.
  ASSERT_EQ(c.parse("select null, 5 from dual"), 0);
  char z[4];
  int32_t five = 0;
  uint16_t zcode = 0;
  ASSERT_EQ(odefin(&c.cda, 1, z, 4, OCI_EXT_STRING, -1, nullptr, nullptr, -1, -1, nullptr, &zcode), 0);
  ASSERT_EQ(odefin(&c.cda, 2, &five, 4, OCI_EXT_INTEGER, -1, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oexec(&c.cda), 0);
  // The call answers OCI_NULL_VALUE, and zcode marks column 1.
  EXPECT_EQ(ofetch(&c.cda), OCI_NULL_VALUE);
  EXPECT_EQ(zcode, OCI_NULL_VALUE);
  EXPECT_EQ(five, 5);
}

// ocan ends a query: the rows not fetched are gone until the next execute, which reads from the
// first row again.
TEST_F(OciTest, CancelEndsTheQueryUntilItsNextExecute) {
  oci_login l;
  ASSERT_EQ(l.rc, 0);
  oci_cur c(l);
  ASSERT_EQ(c.parse("select n from generate_series(1, 300) as g(n) order by n"), 0);
  int32_t n = 0;
  ASSERT_EQ(odefin(&c.cda, 1, &n, 4, OCI_EXT_INTEGER, -1, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  // A cancel before any execute answers 0.
  EXPECT_EQ(ocan(&c.cda), 0);  // nothing to end yet
  ASSERT_EQ(oexec(&c.cda), 0);
  ASSERT_EQ(ofetch(&c.cda), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ocan(&c.cda), 0);
  // After the cancel the cursor has no rows until it runs again, so ofetch and ofen answer 1002.
  EXPECT_EQ(ofetch(&c.cda), 1002);
  EXPECT_EQ(ofen(&c.cda, 150), 1002);  // nor the next block from the server
  ASSERT_EQ(oexec(&c.cda), 0);
  ASSERT_EQ(ofetch(&c.cda), 0);
  // The new execute starts from the first row again.
  EXPECT_EQ(n, 1);
}

TEST_F(OciTest, DatesBothWaysWithTheirTimeOfDay) {
  oci_login l;
  ASSERT_EQ(l.rc, 0);
  oci_cur c(l);
  std::string t = table();
  ASSERT_EQ(c.parse("create table " + t + " (k number(4), d date)"), 0);
  ASSERT_EQ(c.parse("insert into " + t + " values (:1, :2)"), 0);
  int32_t k[2] = {1, 2};
  uint8_t d[2][7] = {{120, 101, 3, 15, 13, 31, 1}, {119, 199, 12, 31, 24, 60, 60}};
  ASSERT_EQ(obndrn(&c.cda, 1, k, 4, OCI_EXT_INTEGER, -1, nullptr, nullptr, -1, -1), 0);
  // Both rows are bound in 7-byte DATE form and inserted by one oexn of 2 rows.
  ASSERT_EQ(obndrn(&c.cda, 2, d, 7, OCI_EXT_DATE, -1, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexn(&c.cda, 2, 0), 0);
  ASSERT_EQ(c.run("insert into " + t + " values (3, to_date('2026-12-16 14:05:09', 'YYYY-MM-DD HH24:MI:SS'))"), 0);
  ASSERT_EQ(ocom(&l.lda), 0);
  // The server's text form of the stored values shows that the time of day went in with each date.
  EXPECT_EQ(admin_value("select d from ocitest." + t + " order by k"),
            "2001-03-15 12:30:00|1999-12-31 23:59:59|2026-12-16 14:05:09");
  ASSERT_EQ(c.parse("select d from " + t + " order by k"), 0);
  uint8_t out[3][7] = {};
  ASSERT_EQ(odefin(&c.cda, 1, out, 7, OCI_EXT_DATE, -1, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oexec(&c.cda), 0);
  EXPECT_EQ(ofen(&c.cda, 3), 0);
  EXPECT_EQ(0, std::memcmp(out[0], d[0], 7));
  EXPECT_EQ(0, std::memcmp(out[1], d[1], 7));
  // The row inserted from text must come back in the same 7-byte form.
  const uint8_t third[7] = {120, 126, 12, 16, 15, 6, 10};
  EXPECT_EQ(0, std::memcmp(out[2], third, 7));
  // A 7-byte value that is no date is refused before it reaches the server.
  ASSERT_EQ(c.parse("insert into " + t + " values (:1, :2)"), 0);
  uint8_t bad[7] = {120, 101, 2, 30, 1, 1, 1};
  ASSERT_EQ(obndrn(&c.cda, 1, k, 4, OCI_EXT_INTEGER, -1, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&c.cda, 2, bad, 7, OCI_EXT_DATE, -1, nullptr, nullptr, -1, -1), 0);
  // obndrn accepts the buffer; the value is refused only when the execute reads it.
  EXPECT_EQ(oexec(&c.cda), OCI_DATE_FORMAT);
}

TEST_F(OciTest, OracleNumbersBothWays) {
  oci_login l;
  ASSERT_EQ(l.rc, 0);
  oci_cur c(l);
  struct number_case {
    const char* text;
    std::vector<uint8_t> bytes;
  };
  const number_case cases[] = {
      {"0", {0x80}},
      {"1", {0xC1, 2}},
      {"100", {0xC2, 2}},
      {"123.45", {0xC2, 2, 24, 46}},
      {"0.5", {0xC0, 51}},
      {"0.0001", {0xBF, 2}},
      {"-1", {0x3E, 100, 102}},
      {"-123.45", {0x3D, 100, 78, 56, 102}},
  };
  // Each value is fetched in both forms and then bound back as VARNUM.
  for (const number_case& n : cases) {
    // Fetched as NUMBER and VARNUM.
    ASSERT_EQ(c.parse(std::string("select ") + n.text + "::numeric, " + n.text + "::numeric from dual"), 0);
    // VARNUM takes one byte more than NUMBER for its leading length byte.
    uint8_t num[21] = {}, var[22] = {};
    uint16_t len = 0;
    ASSERT_EQ(odefin(&c.cda, 1, num, 21, OCI_EXT_NUMBER, -1, nullptr, nullptr, -1, -1, &len, nullptr), 0);
    ASSERT_EQ(odefin(&c.cda, 2, var, 22, OCI_EXT_VARNUM, -1, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
    ASSERT_EQ(oexec(&c.cda), 0);
    ASSERT_EQ(ofetch(&c.cda), 0) << n.text;
    EXPECT_EQ(std::vector<uint8_t>(num, num + len), n.bytes) << n.text;
    // var[0] holds the length, and the bytes after it must equal the NUMBER form.
    EXPECT_EQ(var[0], n.bytes.size()) << n.text;
    EXPECT_EQ(std::vector<uint8_t>(var + 1, var + 1 + var[0]), n.bytes) << n.text;
    // Bound as VARNUM, the server gets the number.
    ASSERT_EQ(c.parse("select :1 || '' from dual"), 0);
    // The VARNUM buffer is built as the length byte followed by the case's bytes.
    uint8_t in[22] = {uint8_t(n.bytes.size())};
    std::memcpy(in + 1, n.bytes.data(), n.bytes.size());
    char back[32] = {};
    ASSERT_EQ(obndrn(&c.cda, 1, in, 22, OCI_EXT_VARNUM, -1, nullptr, nullptr, -1, -1), 0);
    ASSERT_EQ(odefin(&c.cda, 1, back, 32, OCI_EXT_STRING, -1, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
    ASSERT_EQ(oexec(&c.cda), 0);
    ASSERT_EQ(ofetch(&c.cda), 0);
    EXPECT_STREQ(back, n.text);
  }
}

TEST_F(OciTest, ProceduresWithInAndOutParametersAndTheirDescription) {
  admin_run("create or replace procedure ocitest.oci_addone(a in numeric, b out numeric, c inout varchar) "
            "language plpgsql as $$ begin b := a + 1; c := c || '!'; end $$");
  admin_run("create or replace function ocitest.oci_twice(a numeric) returns numeric language sql as $$ select a * 2 $$");
  admin_run("alter procedure ocitest.oci_addone owner to ocitest");
  oci_login l;
  ASSERT_EQ(l.rc, 0);
  oci_cur c(l);
  ASSERT_EQ(c.parse("begin oci_addone(:V1, :V2, :V3); end;"), 0);
  int32_t a = 41, b = 0;
  char text[16] = "hi";
  // The indicator of -1 passes :V2 in as NULL; after the call it must be 0, as b received a value.
  int16_t ind[3] = {0, -1, 0};
  uint16_t alen[3] = {4, 0, 3}, code[3] = {};
  ASSERT_EQ(obndra(&c.cda, ":V1", -1, &a, 4, OCI_EXT_INTEGER, -1, &ind[0], &alen[0], &code[0], 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndra(&c.cda, ":V2", -1, &b, 4, OCI_EXT_INTEGER, -1, &ind[1], &alen[1], &code[1], 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndra(&c.cda, ":V3", -1, text, 16, OCI_EXT_STRING, -1, &ind[2], &alen[2], &code[2], 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&c.cda), 0);
  EXPECT_EQ(b, 42);
  EXPECT_EQ(ind[1], 0);
  // The in/out text goes in as "hi" and comes back as "hi!", its length 3 in alen.
  EXPECT_STREQ(text, "hi!");
  EXPECT_EQ(alen[2], 3);
  ASSERT_EQ(c.parse("begin :V1 := oci_twice(:V2); end;"), 0);
  int32_t r = 0;
  ASSERT_EQ(obndra(&c.cda, ":V1", -1, &r, 4, OCI_EXT_INTEGER, -1, nullptr, nullptr, nullptr, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndra(&c.cda, ":V2", -1, &a, 4, OCI_EXT_INTEGER, -1, nullptr, nullptr, nullptr, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&c.cda), 0);
  // oci_twice(41) answers 82.
  EXPECT_EQ(r, 82);

  struct described {
    uint16_t pos;
    uint16_t type;
    uint8_t mode;
    const char* name;
  };
  struct desc_case {
    const char* name;
    std::vector<described> args;
  };
  // oci_addone has three arguments at positions 1 to 3, with modes 0, 1 and 2 for in, out and
  // in/out; the function's result is listed at position 0 with no name; both a plain lower-case
  // name and an owner-qualified upper-case one are resolved.
  const desc_case cases[] = {
      {"oci_addone", {{1, 2, 0, "A"}, {2, 2, 1, "B"}, {3, 1, 2, "C"}}},
      {"OCITEST.OCI_TWICE", {{0, 2, 1, ""}, {1, 2, 0, "A"}}},
  };
  for (const desc_case& dc : cases) {
    uint16_t ovrld[8], pos[8], level[8], arnlen[8], dtype[8];
    char names[8][OCI_ARG_NAME_SIZE];
    uint8_t defsup[8], mode[8], radix[8];
    uint32_t dtsiz[8], spare[8], n = 8;
    int16_t prec[8], scale[8];
    // n goes in as the capacity of the arrays, 8, and comes back as the number of arguments
    // described.
    ASSERT_EQ(odessp(&l.lda, dc.name, size_t(-1), nullptr, 0, nullptr, 0, ovrld, pos, level, names, arnlen, dtype,
                     defsup, mode, dtsiz, prec, scale, radix, spare, &n),
              0);
    ASSERT_EQ(n, dc.args.size()) << dc.name;
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(pos[i], dc.args[i].pos) << dc.name << i;
      EXPECT_EQ(dtype[i], dc.args[i].type) << dc.name << i;
      EXPECT_EQ(mode[i], dc.args[i].mode) << dc.name << i;
      // The argument names are not terminated, so arnlen gives their length.
      EXPECT_EQ(std::string(names[i], arnlen[i]), dc.args[i].name) << dc.name << i;
      EXPECT_EQ(ovrld[i], 0);
      EXPECT_EQ(level[i], 0);
    }
  }
  uint32_t n = 8;
  uint16_t pos[8];
  // An unknown procedure answers 4043.
  EXPECT_EQ(odessp(&l.lda, "no_such_proc", size_t(-1), nullptr, 0, nullptr, 0, nullptr, pos, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n),
            4043);
}

TEST_F(OciTest, DescribeAndTheDictionaryViews) {
  oci_login l;
  ASSERT_EQ(l.rc, 0);
  oci_cur c(l);
  std::string t = table();
  ASSERT_EQ(c.parse("create table " + t + " (NUM NUMBER, NAME VARCHAR2(40), CODE CHAR(5), STAMP DATE)"), 0);
  ASSERT_EQ(c.parse("create unique index " + t + "_KEY on " + t + " (CODE, NAME)"), 0);
  ASSERT_EQ(c.parse("create index " + t + "_OTHER on " + t + " (NUM)"), 0);
  ASSERT_EQ(c.parse("SELECT * FROM " + t), 0);
  struct item {
    int16_t type;
    int32_t size;
    const char* name;
  };
  // Each column's type code and size as odescr gives them, in table order.
  const item items[] = {{2, 22, "NUM"}, {1, 40, "NAME"}, {96, 5, "CODE"}, {12, 7, "STAMP"}};
  for (int pos = 1; pos <= 4; ++pos) {
    // cbufl goes in as the size of name and comes back as the length of the column name, which is
    // not terminated.
    int32_t size = 0, cbufl = 31;
    int16_t type = 0;
    char name[31];
    ASSERT_EQ(odescr(&c.cda, pos, &size, &type, name, &cbufl, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(type, items[pos - 1].type);
    EXPECT_EQ(size, items[pos - 1].size);
    EXPECT_EQ(std::string(name, std::size_t(cbufl)), items[pos - 1].name);
  }
  int32_t size = 0;
  // The table has four columns, so position 5 answers 1007.
  EXPECT_EQ(odescr(&c.cda, 5, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1007);

  struct view_case {
    std::string sql;
    std::string rows;  // STRING values joined by '|'
  };
  // The dictionary views answer with upper-case names, and the same view is reached with or
  // without the sys. prefix.
  const view_case views[] = {
      {"select distinct index_name from sys.all_indexes where table_name = '" + t +
           "' and table_owner = 'OCITEST' and uniqueness = 'UNIQUE'",
       t + "_KEY"},
      {"select index_name from all_indexes where table_name = '" + t + "' order by index_name", t + "_KEY|" + t + "_OTHER"},
      {"select column_name from sys.all_ind_columns where table_name = '" + t + "' and index_name = '" + t +
           "_KEY' order by column_position",
       "CODE|NAME"},
      {"select table_name from user_tables where table_name = '" + t + "'", t},
      {"select data_type || ' ' || data_length from all_tab_columns where table_name = '" + t + "' order by column_id",
       "NUMBER 22|VARCHAR2 40|CHAR 5|DATE 7"},
      {"select username from all_users where username = USER", "OCITEST"},
      {"select dummy from dual", "X"},
  };
  for (const view_case& v : views) {
    ASSERT_EQ(c.parse(v.sql), 0) << v.sql;
    char buf[35];
    ASSERT_EQ(odefin(&c.cda, 1, buf, 35, OCI_EXT_STRING, -1, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
    ASSERT_EQ(oexec(&c.cda), 0) << v.sql;
    std::string rows;
    int rc;
    while ((rc = ofetch(&c.cda)) == 0) rows += (rows.empty() ? "" : "|") + std::string(buf);
    EXPECT_EQ(rc, OCI_NO_DATA);
    EXPECT_EQ(rows, v.rows) << v.sql;
  }
}

}  // namespace

namespace {

// The environment's form of the injection, read at a process's first call: a child process of this
// program runs the sequence under each value and says what it saw.
TEST_F(OciTest, ValuesOfTheEnvironmentInjectWouldBlockAnswers) {
  // When VQ_OCI_FAULT_CHILD is set, this process is the child run below, and its value is what the
  // child must see.
  if (const char* child = std::getenv("VQ_OCI_FAULT_CHILD")) {
    oci_login l;
    cda_def c{};
    std::string seen = std::to_string(l.would_block);
    // Four oopen calls on the same cursor show which of them the injection answered with -3123.
    for (int i = 0; i < 4; ++i) seen += " " + std::to_string(oopen(&c, &l.lda, nullptr, -1, -1, nullptr, -1));
    // The line goes into the output that the parent shows when the child fails.
    std::printf("SEEN[%s]\n", seen.c_str());
    EXPECT_EQ(seen, child);
    // The cursor is closed only when one of the oopen calls opened it.
    if (c.handle) oclose(&c);
    return;
  }
  struct env_case {
    const char* value;
    const char* seen;  // olog's -3123 answers, then four oopen results
  };
  // With "2" both would-block answers go to the login; "oopen:2" puts two on oopen; "oopen:1:2"
  // lets one oopen through first; "1:1" lets one call through and answers the next one.
  const env_case cases[] = {
      {"2", "2 0 0 0 0"},
      {"oopen:2", "0 -3123 -3123 0 0"},
      {"oopen:1:2", "0 0 -3123 -3123 0"},
      {"1:1", "0 -3123 0 0 0"},  // the olog is the one call let through
  };
  for (const env_case& e : cases) {
    // The same test binary runs with only this test selected and the injection value in its
    // environment.
    std::string cmd = std::string("VQ_OCI_WOULD_BLOCK='") + e.value + "' VQ_OCI_FAULT_CHILD='" + e.seen + "' " +
                      std::string(VQ_BIN_DIR) + "/oci_tests --gtest_filter=OciTest.ValuesOfTheEnvironment* 2>&1";
    int status = -1;
    std::string out = run_command(cmd, &status);
    // Exit status 0 means the child's check of what it saw held.
    EXPECT_EQ(status, 0) << e.value << "\n" << out;
  }
}

}  // namespace
