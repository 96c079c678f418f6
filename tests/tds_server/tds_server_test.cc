// vq_tds_server as DB-Library sees it: logins, batches with rows, procedures run by RPC with their
// return status, messages of each severity, attention, and the faults the server injects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/tds_server/tds_server_fixture.h"

namespace {

// One server serves the whole suite, started once before any test. dbl_setup runs only after a
// successful start, since ASSERT_TRUE returns from SetUpTestSuite on failure. Tables and
// procedures made by one test stay in vqdb for the later ones, as nothing here drops them.
class TdsServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new tds_test_server;
    ASSERT_TRUE(server_->start());
    dbl_setup(*server_);
  }
  static void TearDownTestSuite() {
    server_->stop();
    delete server_;
  }
  // Disarms any fault a previous test left armed and clears the events, so each test's
  // expectations see only its own.
  void SetUp() override {
    server_->faults("");
    g_events.clear();
  }
  // A session on vqdb with the events of its opening cleared.
  DBPROCESS* session() {
    // A login lands in master, as the login test checks, so dbuse moves the session to vqdb. A
    // failed open is recorded as a test failure and returned as null for the caller's ASSERT_NE.
    DBPROCESS* db = dbl_open("vq", "vqpass");
    EXPECT_NE(db, nullptr);
    if (db) {
      EXPECT_EQ(dbuse(db, "vqdb"), SUCCEED);
    }
    // Clearing after dbuse drops the messages of the login and of the database change, so the
    // first exchange's events start empty.
    g_events.clear();
    return db;
  }
  static tds_test_server* server_;
};

tds_test_server* TdsServer::server_ = nullptr;

// A batch on a session and what DB-Library reports of it: dbsqlexec's answer, the events.
struct exchange {
  DBPROCESS* db;
  std::string sql;
  RETCODE sent;
  std::vector<int> events;
};

// Runs the cases in order, so a later case sees what an earlier one left, possibly on another
// session. After a FAIL, dbcancel drops what is left of the reply so the next batch can be sent on
// that session.
void check_exchanges(const std::vector<exchange>& cases) {
  for (const exchange& c : cases) {
    SCOPED_TRACE(c.sql);
    g_events.clear();
    dbl_reply r = dbl_run(c.db, c.sql);
    EXPECT_EQ(r.sent, c.sent);
    EXPECT_EQ(dbl_numbers(), c.events);
    if (c.sent == FAIL) dbcancel(c.db);
  }
}

using rows_t = std::vector<std::vector<std::string>>;

// The first result's rows of a batch that must succeed.
rows_t rows_of(DBPROCESS* db, const std::string& sql) {
  // Only the first result with columns is returned; a batch answering none gives no rows.
  dbl_reply r = dbl_run(db, sql);
  EXPECT_EQ(r.sent, SUCCEED) << sql;
  return r.results.empty() ? rows_t{} : r.results[0].rows;
}

TEST_F(TdsServer, LoginsAreCheckedAndAcknowledged) {
  struct login_case {
    std::string user, password;
    bool opens;
    std::vector<int> events;  // what the handlers saw during dbopen
  } cases[] = {
      {"vq", "vqpass", true, {5701}},
      {"other", "pw2", true, {5701}},
      {"vq", "wrong", false, {4002, 20018}},
      {"nobody", "vqpass", false, {4002, 20018}},
      {"vq", "", false, {4002, 20018}},
  };
  // Each failing login, whether by wrong password, unknown user or empty password, is expected to
  // report the same pair of numbers: a server message, then a DB-Library error.
  for (const login_case& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.password);
    g_events.clear();
    DBPROCESS* db = dbl_open(c.user, c.password);
    EXPECT_EQ(db != nullptr, c.opens);
    std::vector<int> seen;
    for (const dbl_event& e : g_events)
      if (e.number != 20002 && e.number != 20014) seen.push_back(e.number);  // DB-Library's own summary
    EXPECT_EQ(seen, c.events);
    if (db) {
      // A new login is in master; vqdb is reached only through the dbuse in session().
      EXPECT_STREQ(dbname(db), "master");
      dbclose(db);
    }
  }
}

TEST_F(TdsServer, BatchesAnswerRowsCountsAndMessages) {
  DBPROCESS* db = session();
  ASSERT_NE(db, nullptr);
  // Row 1 fills every column and row 2 leaves four of them null, so the first case checks both the
  // text of each type and the NULL marker.
  dbl_reply setup = dbl_run(db,
                            "create table bt (a int, b varchar(20), c datetime, d float, e smallint, f char(4)) "
                            "create unique index bt_1 on bt (a) "
                            "insert into bt values (1, 'one', '20011231 23:59:30', 1.5, 7, 'ab') "
                            "insert into bt values (2, 'two', null, null, null, null)");
  ASSERT_EQ(setup.sent, SUCCEED);
  struct batch_case {
    std::string sql;
    RETCODE sent;
    std::vector<std::vector<std::string>> rows;  // of the first result
    std::vector<int> types;                      // of the first result
    std::vector<int> events;
  } cases[] = {
      {"select a, b, c, d, e, f from bt order by a",
       SUCCEED,
       {{"1", "one", "2001-12-31 23:59:30.000", "1.5", "7", "ab"}, {"2", "two", "NULL", "NULL", "NULL", "NULL"}},
       {SYBINT4, SYBCHAR, SYBDATETIME, SYBFLT8, SYBINT2, SYBCHAR},
       {}},
      {"select count(*) from bt", SUCCEED, {{"2"}}, {SYBINT4}, {}},
      {"select * from bt where 1=2", SUCCEED, {}, {SYBINT4, SYBCHAR, SYBDATETIME, SYBFLT8, SYBINT2, SYBCHAR}, {}},
      {"select host_name()", SUCCEED, {{"HOST"}}, {SYBCHAR}, {}},
      {"insert into bt values (1, 'dup', null, null, null, null)", FAIL, {}, {}, {2601, 20018, 3621}},
      {"select * from nosuch", FAIL, {}, {}, {208, 20018}},
      {"select zz from bt", FAIL, {}, {}, {207, 20018}},
      {"create table bt (x int)", FAIL, {}, {}, {2714, 20018}},
      {"create table dupcol (x int, x int)", FAIL, {}, {}, {2705, 20018}},
      {"select from where", FAIL, {}, {}, {102, 20018}},
      {"use nosuchdb", FAIL, {}, {}, {911, 20018}},
  };
  // host_name() is expected to answer this machine's name as gethostname gives it. The buffer is
  // zeroed and one byte held back, so the name stays terminated even if gethostname cuts it.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  for (batch_case& c : cases) {
    SCOPED_TRACE(c.sql);
    g_events.clear();
    dbl_reply r = dbl_run(db, c.sql);
    EXPECT_EQ(r.sent, c.sent);
    EXPECT_EQ(dbl_numbers(), c.events);
    // Failing cases expect no rows, so only the reply is cancelled and the row checks are skipped.
    if (c.sent != SUCCEED) {
      dbcancel(db);
      continue;
    }
    // A select of no rows still yields a result here, because dbl_read keeps results that have
    // columns.
    ASSERT_FALSE(r.results.empty());
    for (auto& row : c.rows)
      for (auto& v : row)
        if (v == "HOST") v = host;
    EXPECT_EQ(r.results[0].rows, c.rows);
    EXPECT_EQ(r.results[0].types, c.types);
  }
  dbclose(db);
}

// A text longer than its char or varchar column is stored cut to the column, without a message,
// however it gets there; a text column keeps it whole. Texts that differ only past the cut are one
// key then.
TEST_F(TdsServer, TextsLongerThanTheirColumnAreCutOnWrite) {
  DBPROCESS* db = session();
  ASSERT_NE(db, nullptr);
  // v holds 5 characters and c holds 3, and v is a unique key, so cutting can make two different
  // texts collide. cut_put takes a 41-character parameter, so its 22-character text reaches the
  // insert whole and is cut there.
  ASSERT_EQ(dbl_run(db, "create table cut (k int, v varchar(5), c char(3), t text) "
                        "create unique index cut_1 on cut (v) "
                        "create proc cut_put (@1 int, @2 varchar(41)) as insert into cut (k, v) values (@1, @2)")
                .sent,
            SUCCEED);
  const std::string twelve = "abcdefghijkl";
  struct write_case {
    std::string sql;
    std::vector<int> events;
    std::string key;
    rows_t stored;  // k, v, c, t of the row with that key, and the lengths stored of v and c
  } cases[] = {
      {"insert into cut values (1, 'abcdefgh', 'xyzw', '" + twelve + "')", {}, "1", {{"1", "abcde", "xyz", twelve, "5", "3"}}},
      {"insert into cut values (2, 'ab', 'x', 'short')", {}, "2", {{"2", "ab", "x", "short", "2", "1"}}},
      {"update cut set v = 'ABCDEFGH', c = 'XYZW' where k = 2", {}, "2", {{"2", "ABCDE", "XYZ", "short", "5", "3"}}},
      {"insert into cut (k, v) select 3, '12345678'", {}, "3", {{"3", "12345", "NULL", "NULL", "5", "NULL"}}},
      {"exec cut_put 4, 'a text of twenty chars'", {}, "4", {{"4", "a tex", "NULL", "NULL", "5", "NULL"}}},
      // Cut, the text meets another row's key.
      {"insert into cut values (5, 'abcdeZZZ', null, null)", {2601, 20018, 3621}, "5", {}},
  };
  // In case 1, 'abcdefgh' is stored as abcde with length 5 and 'xyzw' as xyz with length 3, while
  // the text column keeps all 12 characters. The last case cuts 'abcdeZZZ' to abcde, row 1's key,
  // so the insert fails and no row with k 5 exists.
  for (const write_case& c : cases) {
    SCOPED_TRACE(c.sql);
    g_events.clear();
    dbl_reply r = dbl_run(db, c.sql);
    // A case is expected to succeed exactly when it lists no events.
    EXPECT_EQ(r.sent, c.events.empty() ? SUCCEED : FAIL);
    EXPECT_EQ(dbl_numbers(), c.events);
    // The failed reply must be cancelled before rows_of can send its query.
    if (r.sent == FAIL) dbcancel(db);
    EXPECT_EQ(rows_of(db, "select k, v, c, t, len(v), len(c) from cut where k = " + c.key), c.stored);
  }
  dbclose(db);
}

TEST_F(TdsServer, ProceduresRunByRpcWithTheirReturnStatus) {
  DBPROCESS* db = session();
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(dbl_run(db, "create table pt (k varchar(10), v int, w float, t datetime) "
                        "create unique index pt_1 on pt (k)").sent,
            SUCCEED);
  // pt_put and pt_set answer -150 when their statement met no error yet touched no row; the case
  // updating key none expects that status.
  ASSERT_EQ(dbl_run(db, "create proc pt_put (@1 varchar(10), @2 int, @3 float, @4 datetime) as begin "
                        "insert into pt values (@1, @2, @3, @4) if @@error = 0 and @@rowcount = 0 return -150 end")
                .sent,
            SUCCEED);
  ASSERT_EQ(dbl_run(db, "create proc pt_set (@1 int, @2 varchar(10)) as begin update pt set v = @1 where k = @2 "
                        "if @@error = 0 and @@rowcount = 0 return -150 end")
                .sent,
            SUCCEED);
  ASSERT_EQ(dbl_run(db, "create proc pt_get (@1 varchar(10)) as begin select k, v, w, t from pt where k = @1 end").sent,
            SUCCEED);
  ASSERT_EQ(dbl_run(db, "create proc pt_ret as return 7").sent, SUCCEED);
  ASSERT_EQ(dbl_run(db, "create table ptt (b tinyint) create proc pt_tiny (@1 tinyint) as begin "
                        "insert into ptt values (@1) end").sent,
            SUCCEED);
  struct rpc_case {
    std::string proc;
    std::vector<dbl_param> params;
    RETCODE sent;
    int status;
    std::vector<std::vector<std::string>> rows;
    std::vector<int> events;
  } cases[] = {
      {"pt_put",
       {{SYBVARCHAR, "a"}, {SYBINT4, "41"}, {SYBFLT8, "2.25"}, {SYBDATETIME, "20011231 23:59:30"}},
       SUCCEED, 0, {}, {}},
      {"pt_put", {{SYBVARCHAR, "b"}, {SYBINT4, "", true}, {SYBFLT8, "", true}, {SYBDATETIME, "", true}},
       SUCCEED, 0, {}, {}},
      {"pt_get", {{SYBVARCHAR, "a"}}, SUCCEED, 0, {{"a", "41", "2.25", "2001-12-31 23:59:30.000"}}, {}},
      {"pt_get", {{SYBVARCHAR, "b"}}, SUCCEED, 0, {{"b", "NULL", "NULL", "NULL"}}, {}},
      {"pt_set", {{SYBINT4, "43"}, {SYBVARCHAR, "a"}}, SUCCEED, 0, {}, {}},
      {"pt_get", {{SYBVARCHAR, "a"}}, SUCCEED, 0, {{"a", "43", "2.25", "2001-12-31 23:59:30.000"}}, {}},
      {"pt_set", {{SYBINT4, "1"}, {SYBVARCHAR, "none"}}, SUCCEED, -150, {}, {}},
      // A duplicate key goes on to the end of the procedure, whose status tells the error's class.
      {"pt_put", {{SYBVARCHAR, "a"}, {SYBINT4, "1"}, {SYBFLT8, "1"}, {SYBDATETIME, "20000101"}},
       SUCCEED, -4, {}, {2601, 3621}},
      {"pt_ret", {}, SUCCEED, 7, {}, {}},
      // A number its parameter's type cannot hold: the arithmetic overflow, nothing stored.
      {"pt_tiny", {{SYBINT4, "255"}}, SUCCEED, 0, {}, {}},
      {"pt_tiny", {{SYBINT4, "300"}}, FAIL, 0, {}, {247, 20018}},
      // A procedure cut short by an error ends with the error bit, which fails dbsqlok.
      {"pt_get", {}, FAIL, 0, {}, {201, 20018}},
      {"nosuchproc", {}, FAIL, 0, {}, {2812, 20018}},
      // Cut short inside its own transaction: rolled back, so no lock stays held.
      {"pt_tx", {}, FAIL, 0, {}, {208, 20018}},
  };
  // pt_tx and pt_out are made after the cases are built but before the loop, which is when pt_tx
  // is first called.
  ASSERT_EQ(dbl_run(db, "create proc pt_tx as begin BEGIN TRAN insert into pt values ('tx', 1, 1, null) "
                        "insert into nosuch values (1) COMMIT TRAN end")
                .sent,
            SUCCEED);
  ASSERT_EQ(dbl_run(db, "create proc pt_out (@k varchar(10), @v int output, @w varchar(20) output) as begin "
                        "select @v = v + 1, @w = upper(k) from pt where k = @k return 3 end")
                .sent,
            SUCCEED);
  for (const rpc_case& c : cases) {
    SCOPED_TRACE(c.proc + " " + (c.params.empty() ? "" : c.params[0].text));
    g_events.clear();
    dbl_reply r = dbl_rpc(db, c.proc, c.params);
    EXPECT_EQ(r.sent, c.sent);
    std::vector<int> seen;
    // DB-Library's 20018 is kept only for cases whose dbsqlok fails. So the duplicate-key case,
    // which still succeeds with status -4, lists just the server's two messages.
    for (int n : dbl_numbers())
      if (n != 20018 || c.sent == FAIL) seen.push_back(n);
    EXPECT_EQ(seen, c.events);
    if (c.sent != SUCCEED) {
      dbcancel(db);
      continue;
    }
    EXPECT_TRUE(r.ended);
    EXPECT_TRUE(r.has_status);
    EXPECT_EQ(r.status, c.status);
    // Procedures that only insert or update may give no result at all, or one with no rows; both
    // pass.
    if (c.rows.empty()) {
      EXPECT_TRUE(r.results.empty() || r.results[0].rows.empty());
    } else {
      ASSERT_FALSE(r.results.empty());
      EXPECT_EQ(r.results[0].rows, c.rows);
    }
  }
  // pt_tx inserted key tx before its failing statement. A count of 0 and a @@trancount of 0 show
  // that the insert was undone and no transaction is left open.
  EXPECT_EQ(rows_of(db, "select @@trancount, count(*) from pt where k = 'tx'"), (rows_t{{"0", "0"}}));
  // Output parameters come back with their values after the procedure, beside its status.
  struct output_case {
    std::string key;
    std::vector<std::string> returns;
  } outputs[] = {{"a", {"44", "A"}}, {"none", {"5", "w"}}};
  // For key a, v is 43 after the pt_set case, so @v comes back 44 and @w is upper('a'), which is
  // A. For key none no row matches, the select assigns nothing, and both keep the values sent, 5
  // and w.
  for (const output_case& c : outputs) {
    SCOPED_TRACE(c.key);
    dbl_reply r = dbl_rpc(db, "pt_out",
                          {{SYBVARCHAR, c.key, false, "@k"}, {SYBINT4, "5", false, "@v", true},
                           {SYBVARCHAR, "w", false, "@w", true}});
    ASSERT_EQ(r.sent, SUCCEED);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.returns, c.returns);
  }
  dbclose(db);
}

TEST_F(TdsServer, ProcedureNamesAreTheServersOwn) {
  DBPROCESS* a = session();
  DBPROCESS* b = session();
  ASSERT_TRUE(a && b);
  // Session b cannot create a name that a holds, yet b can drop it, after which a can no longer
  // drop it. a's later definition, select 3, is what b runs next.
  check_exchanges({
      {a, "create proc shared_p as select 1", SUCCEED, {}},
      {b, "create proc shared_p as select 2", FAIL, {2729, 20018}},  // another session's name
      {b, "drop proc shared_p", SUCCEED, {}},
      {a, "drop proc shared_p", FAIL, {3701, 20018}},
      {a, "create proc shared_p as select 3", SUCCEED, {}},
      {b, "exec shared_p", SUCCEED, {}},
      // Names as the back-end makes them: host and environment fields padded with '$'.
      {a, "create proc vm$$$$$$$$_$$$$$$$$_0001 as begin select 1 end ", SUCCEED, {}},
      {b, "drop proc vm$$$$$$$$_$$$$$$$$_0001", SUCCEED, {}},
  });
  // b runs the procedure a made last: one result holding 3, and a status of 0 though the procedure
  // has no return.
  dbl_reply r = dbl_run(b, "exec shared_p");
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(r.results[0].rows, (std::vector<std::vector<std::string>>{{"3"}}));
  EXPECT_TRUE(r.has_status);
  EXPECT_EQ(r.status, 0);
  dbclose(a);
  dbclose(b);
}

TEST_F(TdsServer, MessagesOfEachSeverity) {
  DBPROCESS* db = session();
  ASSERT_NE(db, nullptr);
  // Armed for the whole test: any batch matching fatal_one is answered with this message, which
  // gives the last case its number, severity and state.
  server_->faults("answer match=fatal_one number=30001 severity=18 state=3 text=\"scripted failure\"\n");
  struct message_case {
    std::string sql;
    RETCODE sent;
    int number, severity, state;
  } cases[] = {
      {"print 'hello'", SUCCEED, 0, 0, 1},
      {"use vqdb", SUCCEED, 5701, 10, 1},
      {"drop proc never_made", FAIL, 3701, 11, 1},
      {"raiserror 20123 'user failure'", FAIL, 20123, 16, 1},
      {"select * from fatal_one", FAIL, 30001, 18, 3},
  };
  // Only the first event is checked, and it must be a server message; the DB-Library errors that
  // follow a failure are not compared.
  for (const message_case& c : cases) {
    SCOPED_TRACE(c.sql);
    g_events.clear();
    dbl_reply r = dbl_run(db, c.sql);
    EXPECT_EQ(r.sent, c.sent);
    ASSERT_FALSE(g_events.empty());
    EXPECT_TRUE(g_events[0].server);
    EXPECT_EQ(g_events[0].number, c.number);
    EXPECT_EQ(g_events[0].severity, c.severity);
    EXPECT_EQ(g_events[0].state, c.state);
    if (c.sent == FAIL) dbcancel(db);
  }
  dbclose(db);
}


TEST_F(TdsServer, CatalogueQueriesOfTheSybaseBackEnd) {
  DBPROCESS* db = session();
  ASSERT_NE(db, nullptr);
  // ni_x is made before ni_u, so ni_u is the index with indid 3. ci's clustered index is indid 1,
  // keyed on b, then a.
  ASSERT_EQ(dbl_run(db, "create table ci (a int, b varchar(8), c datetime) "
                        "create unique clustered index ci_k on ci (b, a) "
                        "create table ni (a int, b char(3), c float) create index ni_x on ni (c) "
                        "create unique index ni_u on ni (b)")
                .sent,
            SUCCEED);
  // The object ids the server gives are read first and built into later queries and expected rows,
  // so no id is fixed in the test.
  std::string ci = rows_of(db, "select object_id('ci')")[0][0];
  std::string ni = rows_of(db, "select object_id(\"dbo.ni\")")[0][0];
  struct catalogue_case {
    std::string sql;
    rows_t rows;
  } cases[] = {
      {"select object_id('nosuch')", {{"NULL"}}},
      {"Select id, indid, keycnt from sysindexes where id =  object_id(\"ci\") and (status & 2) = 2 order by indid asc",
       {{ci, "1", "2"}}},
      {"Select id, indid, keycnt from sysindexes where id =  object_id(\"ni\") and (status & 2) = 2 order by indid asc",
       {{ni, "3", "2"}}},
      {"Select name, length from syscolumns where id  = " + ci + " and name = index_col(\"ci\", 1, 1) "
       "Select type from systypes where usertype =  (select usertype from syscolumns where id = " + ci +
           " and name =  index_col(\"ci\", 1, 1))",
       {{"b", "8"}}},
      {"Select type from systypes where usertype =  (select usertype from syscolumns where id = " + ci +
           " and name =  index_col(\"ci\", 1, 2))",
       {{"56"}}},
      {"Select type from systypes where usertype =  (select usertype from syscolumns where id = " + ni +
           " and name =  index_col(\"ni\", 3, 1))",
       {{"47"}}},
      {"select index_col('ni', 3, 2)", {{"NULL"}}},
      {"SELECT user_name(uid) FROM sysobjects WHERE name = 'serial_table'", {}},
      {"CREATE TABLE serial_table (table_ref varchar(32), key_ref varchar(64), cur_val int, increment smallint) "
       "CREATE UNIQUE INDEX serial_table_index ON serial_table (table_ref, key_ref) "
       "GRANT SELECT, INSERT, UPDATE ON serial_table TO PUBLIC "
       "SELECT user_name(uid) FROM sysobjects WHERE name = 'serial_table'",
       {{"dbo"}}},
      {"select name from sysobjects where name like '_i' order by name", {{"ci"}, {"ni"}}},
      {"create proc cp_one as select 1", {}},
      {"select name, type from sysobjects where name = 'cp_one'", {{"cp_one", "P"}}},
      {"select index_col('ni', 3, 1, 1)", {{"b"}}},
  };
  // index_col on ci's first index gives b for key 1 and a for key 2. ni_u has one key, b, so its
  // key 2 is NULL. serial_table is looked up before it exists, giving no row, and again after its
  // creation, giving dbo.
  for (const catalogue_case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(rows_of(db, c.sql), c.rows);
  }
  // Both results of the key batch.
  dbl_reply both = dbl_run(db, "Select name, length from syscolumns where id  = " + ni +
                                   " and name = index_col(\"ni\", 3, 1) Select type from systypes where usertype = "
                                   " (select usertype from syscolumns where id = " + ni +
                                   " and name =  index_col(\"ni\", 3, 1))");
  // The key batch's two selects come back as two results: the column's name and length, then its
  // type.
  ASSERT_EQ(both.results.size(), 2u);
  EXPECT_EQ(both.results[0].rows, (rows_t{{"b", "3"}}));
  EXPECT_EQ(both.results[1].rows, (rows_t{{"47"}}));
  // Column descriptions of a select that returns no row.
  dbl_reply d = dbl_run(db, "SELECT * FROM ci WHERE 1=2");
  ASSERT_EQ(d.results.size(), 1u);
  EXPECT_EQ(d.results[0].types, (std::vector<int>{SYBINT4, SYBCHAR, SYBDATETIME}));
  EXPECT_EQ(d.results[0].lengths, (std::vector<int>{4, 8, 8}));
  EXPECT_EQ(d.results[0].names, (std::vector<std::string>{"a", "b", "c"}));
  dbclose(db);
}

TEST_F(TdsServer, SerialProceduresAdvanceInATransaction) {
  DBPROCESS* db = session();
  ASSERT_NE(db, nullptr);
  // The table name t'q is written with a doubled quote in SQL, but the cases below send it raw by
  // RPC.
  ASSERT_EQ(dbl_run(db, "CREATE TABLE serial_t2 (table_ref varchar(32), key_ref varchar(64), cur_val int, "
                        "increment smallint) INSERT INTO serial_t2 VALUES ('t''q', 'k', 41, 2)")
                .sent,
            SUCCEED);
  ASSERT_EQ(dbl_run(db, "create proc next_p (@1 varchar(32), @2 varchar(64)) as begin BEGIN TRAN"
                        " UPDATE dbo.serial_t2 SET cur_val = cur_val + increment WHERE table_ref = @1 AND key_ref = @2"
                        " SELECT cur_val FROM dbo.serial_t2 HOLDLOCK WHERE table_ref = @1 AND key_ref = @2"
                        " COMMIT TRAN end")
                .sent,
            SUCCEED);
  struct serial_case {
    std::string table, key;
    rows_t rows;
  } cases[] = {
      {"t'q", "k", {{"43"}}},
      {"t'q", "k", {{"45"}}},
      {"t'q", "other", {}},
  };
  // Each call adds the increment 2 to cur_val and selects it: 41 becomes 43, then 45. A key with
  // no row updates nothing and selects no row, still with status 0.
  for (const serial_case& c : cases) {
    SCOPED_TRACE(c.key);
    dbl_reply r = dbl_rpc(db, "next_p", {{SYBVARCHAR, c.table}, {SYBVARCHAR, c.key}});
    ASSERT_EQ(r.sent, SUCCEED);
    EXPECT_TRUE(r.has_status);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.results.empty() ? rows_t{} : r.results[0].rows, c.rows);
  }
  // No call of next_p leaves its transaction open.
  EXPECT_EQ(rows_of(db, "select @@trancount"), (rows_t{{"0"}}));
  dbclose(db);
}

TEST_F(TdsServer, ParseOnlyChecksWithoutRunning) {
  DBPROCESS* db = session();
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(dbl_run(db, "create table po (a varchar(10))").sent, SUCCEED);
  // With parse-only on, a valid batch succeeds without storing its row, and a syntax error is
  // still reported.
  ASSERT_EQ(dbsetopt(db, DBPARSEONLY, "", 0), SUCCEED);
  check_exchanges({
      {db, "insert into po values ('@1')", SUCCEED, {}},
      {db, "insert into po values ('@1') where", FAIL, {102, 20018}},
  });
  // FreeTDS answers FAIL here, yet sends "set parseonly off", which the server must obey.
  dbclropt(db, DBPARSEONLY, "");
  // A count of 0 shows the parse-only insert stored nothing; the next insert is stored, showing
  // the option is off.
  EXPECT_EQ(rows_of(db, "select count(*) from po"), (rows_t{{"0"}}));
  ASSERT_EQ(dbl_run(db, "insert into po values ('x')").sent, SUCCEED);
  EXPECT_EQ(rows_of(db, "select count(*) from po"), (rows_t{{"1"}}));
  dbclose(db);
}

TEST_F(TdsServer, AttentionEndsPendingResults) {
  DBPROCESS* db = session();
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(dbl_run(db, "create table big (n int, t varchar(40))").sent, SUCCEED);
  std::string fill = "insert into big values (1, 'row') ";
  // Each statement copies every row with n raised by the current count. 1 row becomes 2 (n 1 and
  // 2), then 4, and after ten doublings there are 1024 rows numbered 1 to 1024. Deleting n above
  // 600 leaves 600.
  for (int k = 0; k < 10; ++k) fill += "insert into big select n + (select count(*) from big), t from big ";
  ASSERT_EQ(dbl_run(db, fill + "delete from big where n > 600").sent, SUCCEED);
  dbl_reply all = dbl_run(db, "select n, t from big order by n");
  ASSERT_EQ(all.results.size(), 1u);
  EXPECT_EQ(all.results[0].rows.size(), 600u);
  EXPECT_EQ(all.results[0].count, 600);
  // Ten rows read, then the rest given up: of a reply the server holds whole, and of one so long
  // that it is still streaming when the attention comes.
  for (const char* sql : {"select n from big order by n", "select a.n, b.t from big a, big b"}) {
    // The cross join has 600 × 600 = 360000 rows, against the 600 of the first select.
    SCOPED_TRACE(sql);
    dbcmd(db, sql);
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    for (int k = 0; k < 10; ++k) ASSERT_EQ(dbnextrow(db), REG_ROW);
    // After dbcancel the same session must take a new batch and see all 600 rows unchanged.
    EXPECT_EQ(dbcancel(db), SUCCEED);
    EXPECT_EQ(rows_of(db, "select count(*) from big"), (rows_t{{"600"}}));
  }
  dbclose(db);
}

TEST_F(TdsServer, FaultsDelayAndDropReplies) {
  struct fault_case {
    std::string fault;
    std::string sql;
    int timeout_s;
    std::vector<int> events;  // DB-Library's errors while sending and reading
    bool dead;                // the connection is gone afterwards
  } cases[] = {
      {"delay ms=200 match=late_but_in_time", "select 1 as late_but_in_time", 5, {}, false},
      // DB-Library's time-out, answered INT_CANCEL, gives the connection up.
      {"delay ms=3000 match=too_late", "select 1 as too_late", 1, {20003}, true},
      {"drop match=drop_here", "select 1 as drop_here", 5, {20017}, true},
      // The login's two packets and DB-Library's own query at dbopen come first.
      {"drop packet=4", "select 1", 5, {20017}, true},
      {"answer match=scripted number=1205 severity=13 state=2 text=\"try again\"", "select 1 as scripted", 5,
       {1205, 20018}, false},
  };
  // Each case opens its own connection, since three of them end it, and arms its fault only after
  // dbopen, so the login is untouched.
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.fault);
    DBPROCESS* db = dbl_open("vq", "vqpass");
    ASSERT_NE(db, nullptr);
    server_->faults(c.fault + "\n");
    g_events.clear();
    // dbsettime sets the time-out for every connection in the process, so it is set back to 0,
    // meaning no time-out, right after the batch.
    dbsettime(c.timeout_s);
    dbl_reply r = dbl_run(db, c.sql);
    dbsettime(0);
    std::vector<int> errors;
    for (const dbl_event& e : g_events)
      if (e.number != 20002 && e.number != 20006) errors.push_back(e.number);
    EXPECT_EQ(errors, c.events);
    // A batch is expected to send successfully exactly when no error is listed.
    EXPECT_EQ(r.sent == SUCCEED, c.events.empty());
    EXPECT_EQ(dbdead(db) == TRUE, c.dead);
    // Disarmed before the next batch, so the check on a surviving connection below runs without
    // the fault.
    server_->faults("");
    if (!c.dead) {
      // A connection that survived must take a new batch once the old reply is cancelled.
      dbcancel(db);
      EXPECT_EQ(rows_of(db, "select 2"), (rows_t{{"2"}}));
    }
    dbclose(db);
  }
}

TEST_F(TdsServer, SessionsKeepTheirOwnState) {
  DBPROCESS* a = session();
  DBPROCESS* b = session();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(dbl_run(a, "create table st (a int)").sent, SUCCEED);
  // a opens a transaction and leaves it open after the batch; b does not see the uncommitted row
  // and has no transaction of its own.
  ASSERT_EQ(dbl_run(a, "begin tran insert into st values (1)").sent, SUCCEED);
  EXPECT_EQ(rows_of(b, "select count(*) from st"), (rows_t{{"0"}}));  // not committed yet
  EXPECT_EQ(rows_of(a, "select count(*) from st"), (rows_t{{"1"}}));
  EXPECT_EQ(rows_of(a, "select @@trancount"), (rows_t{{"1"}}));
  EXPECT_EQ(rows_of(b, "select @@trancount"), (rows_t{{"0"}}));
  ASSERT_EQ(dbl_run(a, "commit tran").sent, SUCCEED);
  EXPECT_EQ(rows_of(b, "select count(*) from st"), (rows_t{{"1"}}));
  // Changing b's database leaves a in vqdb.
  ASSERT_EQ(dbl_run(b, "use master").sent, SUCCEED);
  EXPECT_EQ(rows_of(a, "select db_name()"), (rows_t{{"vqdb"}}));
  EXPECT_EQ(rows_of(b, "select db_name()"), (rows_t{{"master"}}));
  dbclose(a);
  dbclose(b);
}

}  // namespace
