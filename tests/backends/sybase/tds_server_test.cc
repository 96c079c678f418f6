// The Sybase back-end through the real libsybdb against a vq_tds_server of the test's own:
// logins, the procedures behind prepared statements, calls per parameter row, buffered fetch,
// describes, unique indexes and serial numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backends/sybase/tds_procs.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "tests/backends/sybase/tds_server_fixture.h"
#include "tests/support/prepare_described.h"

namespace {

class TdsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    sv_layout_use(&sv_backend_layout);
    tds_slots_reset();
    std::string error;
    ASSERT_TRUE(tds_test_server_start(&server_, options(), &error)) << error;
    session_ = static_cast<tds_session*>(sv_open(tds_test_params("LOGGER")));
    ASSERT_NE(session_, nullptr) << sv_errmsg(nullptr, sv_last_error);
  }
  void TearDown() override {
    if (session_) sv_close(session_);
    sv_shutdown();
    tds_test_server_stop(&server_);
  }
  virtual std::vector<std::string> options() { return {}; }

  SVSTMT* prepare(const std::string& sql, SVDA* params, SVDA* results) {
    std::string text = sql;
    return sv_prepare_ex(session_, text.data(), params, results, 1);
  }
  // Described and given buffers as the core does.
  SVSTMT* prepare_described(const std::string& sql, int32_t param_rows, int32_t result_rows) {
    return test_prepare_described(session_, sql, param_rows, result_rows);
  }

  tds_test_server server_;
  tds_session* session_ = nullptr;
};

void put_text(SVDA* d, int32_t entry, int32_t row, const char* text) {
  svda_var& v = d->var[entry];
  svda_ind_set(d, v, row, 0);
  std::memset(v.data + size_t(row) * v.width, 0, v.width);
  std::strncpy(reinterpret_cast<char*>(v.data + size_t(row) * v.width), text, v.width - 1u);
}

void put_long(SVDA* d, int32_t entry, int32_t row, int32_t value) {
  svda_var& v = d->var[entry];
  svda_ind_set(d, v, row, 0);
  std::memcpy(v.data + size_t(row) * v.width, &value, sizeof value);
}

TEST_F(TdsServer, OpenFillsTheSessionAndARefusedLoginFails) {
  EXPECT_EQ(std::strlen(session_->host), TDS_HOST_FIELD);
  EXPECT_EQ(std::strlen(session_->env), TDS_ENV_FIELD);
  EXPECT_EQ(session_->database, TDS_TEST_DATABASE);
  EXPECT_EQ(sv_server_kind(session_), 0x400C);
  const struct {
    const char* user;
    const char* password;
    const char* database;
    int32_t code;
  } bad[] = {{TDS_TEST_USER, "wrong", TDS_TEST_DATABASE, 4002}, {TDS_TEST_USER, TDS_TEST_PASSWORD, "nodb", 911}};
  for (const auto& b : bad) {
    connect_params p = tds_test_params();
    p.user = b.user;
    p.password = b.password;
    p.database = b.database;
    EXPECT_EQ(sv_open(p), nullptr);
    EXPECT_EQ(sv_last_error, b.code) << sv_errmsg(nullptr, sv_last_error);
    EXPECT_EQ(sv_status(sv_last_error), HSDBERROR);
    const std::string text = sv_errmsg(nullptr, sv_last_error);
    EXPECT_EQ(text.find("wrong"), std::string::npos);  // never the password
    // The failed call is named in the log line only, not in the text of the reply.
    EXPECT_NE(text.rfind("(", 0), 0u) << text;
    const char* line = sv_error_line(nullptr, sv_last_error).line;
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line), std::string(b.code == 4002 ? "(dbopen) " : "(dbuse) ") + text);
  }
}

TEST_F(TdsServer, PreparedStatementsAreProceduresDroppedAtClose) {
  ASSERT_TRUE(tds_direct({"CREATE TABLE t (a varchar(10), b varchar(10))", "INSERT INTO t VALUES ('x', 'k')"}).empty());
  SVSTMT* up = prepare_described("UPDATE t SET a = ? WHERE b = ?", 3, 0);
  ASSERT_NE(up, nullptr) << sv_errmsg(session_, sv_last_error);
  const std::string proc = static_cast<tds_cursor*>(up)->proc;
  EXPECT_EQ(tds_direct_message("exec " + proc + " 'a', 'b'"), 0);
  // Three rows, three calls; the second touches no row (status 8) and stops there.
  put_text(up->params, 0, 0, "y");
  put_text(up->params, 1, 0, "k");
  put_text(up->params, 0, 1, "z");
  put_text(up->params, 1, 1, "none");
  put_text(up->params, 0, 2, "w");
  put_text(up->params, 1, 2, "k");
  int32_t index = 0;
  EXPECT_EQ(sv_exec_array(up, 3, &index), -1);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(sv_last_error, TDS_NO_ROW_CHANGED);
  EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
  index = 2;
  EXPECT_EQ(sv_exec_array(up, 3, &index), 0) << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(tds_direct({"SELECT count(*) FROM t WHERE a = 'w'"}), std::vector<int32_t>{1});
  EXPECT_EQ(sv_close_cursor(up), 0);
  EXPECT_EQ(tds_direct_message("exec " + proc + " 'a', 'b'"), 2812);  // no such procedure
}

// sv_exec runs a statement with parameters once per row it holds: with no row, not at all (a
// missing argument), so no row left in its buffers from an earlier request is stored again.
TEST_F(TdsServer, ExecWithParametersAndNoRowsRunsNothing) {
  ASSERT_TRUE(tds_direct({"CREATE TABLE once (a varchar(10))"}).empty());
  SVSTMT* ins = prepare_described("INSERT INTO once (a) VALUES (?)", 2, 0);
  ASSERT_NE(ins, nullptr) << sv_errmsg(session_, sv_last_error);
  put_text(ins->params, 0, 0, "first");
  ins->params->rows = 1;
  EXPECT_EQ(sv_exec(ins), 0) << sv_errmsg(session_, sv_last_error);
  ins->params->rows = 0;
  EXPECT_EQ(sv_exec(ins), -1);
  EXPECT_EQ(sv_last_error, TDS_MISSING_ARGUMENT);
  EXPECT_STREQ(sv_errmsg(session_, sv_last_error), msgcat_format("SYBERR_ARGUMENT", "sv_exec").c_str());
  EXPECT_EQ(tds_direct({"SELECT count(*) FROM once"}), std::vector<int32_t>{1});
}

TEST_F(TdsServer, ANameThatExistsTakesAnotherSlotAndLeavesTheOtherProcedure) {
  // Another connection's procedure holds the name this session would take first.
  std::string taken;
  ASSERT_TRUE(sv_proc_name(session_, &taken));
  tds_slots_reset();
  tds_direct({"create proc " + taken + " as begin select 1 end"});
  SVSTMT* c = prepare("SELECT 2", nullptr, nullptr);
  ASSERT_NE(c, nullptr) << sv_errmsg(session_, sv_last_error);
  EXPECT_NE(static_cast<tds_cursor*>(c)->proc, taken);
  EXPECT_EQ(tds_direct({"exec " + taken}), std::vector<int32_t>{1});  // still the other's
  sv_close_cursor(c);
}

TEST_F(TdsServer, NullsDatesAndTheDuplicateKey) {
  tds_direct({"CREATE TABLE ev (id int, at datetime, note varchar(20))", "CREATE UNIQUE INDEX ev_id ON ev (id)"});
  SVSTMT* ins = prepare_described("INSERT INTO ev (id, at, note) VALUES (?, ?, ?)", 3, 0);
  ASSERT_NE(ins, nullptr) << sv_errmsg(session_, sv_last_error);
  SVDA* p = ins->params;
  ASSERT_EQ(p->count, 3);
  EXPECT_EQ(p->var[1].sql_class & 0xff, SVDA_CLASS_DATE);
  put_long(p, 0, 0, 1);
  put_text(p, 1, 0, "20011231235930");
  svda_ind_set(p, p->var[2], 0, -1);  // NULL note
  put_long(p, 0, 1, 2);
  put_text(p, 1, 1, "19990102030405");
  put_text(p, 2, 1, "second");
  put_long(p, 0, 2, 1);  // the key of row 0 again
  put_text(p, 1, 2, "20200101000000");
  put_text(p, 2, 2, "dup");
  int32_t index = 0;
  EXPECT_EQ(sv_exec_array(ins, 3, &index), -1);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(sv_last_error, 2601);
  EXPECT_EQ(sv_status(sv_last_error), HSDUPLICATE);
  EXPECT_TRUE(sv_error_line(session_, sv_last_error).logged);
  EXPECT_EQ(tds_direct({"SELECT count(*) FROM ev WHERE note IS NULL AND id = 1"}), std::vector<int32_t>{1});
  // Each row's own date, read back as the display format's text.
  SVSTMT* sel = prepare_described("SELECT at, note FROM ev ORDER BY id", 0, 4);
  ASSERT_NE(sel, nullptr) << sv_errmsg(session_, sv_last_error);
  ASSERT_EQ(sv_exec(sel), 0) << sv_errmsg(session_, sv_last_error);
  ASSERT_EQ(sv_fetch(sel, 4), 2);
  const svda_var& at = sel->results->var[0];
  EXPECT_EQ(at.sql_class & 0xff, SVDA_CLASS_DATE);
  EXPECT_STREQ(reinterpret_cast<const char*>(at.data), "20011231235930000");
  EXPECT_STREQ(reinterpret_cast<const char*>(at.data + at.width), "19990102030405000");
  EXPECT_EQ(svda_ind_get(sel->results, sel->results->var[1], 0), -1);
}

// A DATETIME fetched into a number entry comes as seconds since 1980; a date before 1980 has no
// such form and comes as NULL, never as a valid value.
TEST_F(TdsServer, ADateBefore1980IntoANumberEntryComesAsNull) {
  tds_direct({"CREATE TABLE d80 (at datetime)", "INSERT INTO d80 VALUES ('19800102 00:00:10')",
              "INSERT INTO d80 VALUES ('19750601 12:00:00')"});
  std::string text = "SELECT at FROM d80 ORDER BY at DESC";
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  ASSERT_EQ(sv_describe_sql(session_, text.data(), &params, &results), 0) << sv_errmsg(session_, sv_last_error);
  ASSERT_NE(results, nullptr);
  results->var[0].type = SVDA_LONG_ANALOG;
  results->var[0].width = 4;
  ASSERT_EQ(svda_alloc_rows(results, 2), 0);
  SVSTMT* sel = prepare(text, params, results);
  ASSERT_NE(sel, nullptr) << sv_errmsg(session_, sv_last_error);
  // Twice, so that the second fetch finds the first one's bytes in the buffer.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(sv_exec(sel), 0) << sv_errmsg(session_, sv_last_error);
    ASSERT_EQ(sv_fetch(sel, 2), 2) << sv_errmsg(session_, sv_last_error);
    int32_t seconds = 0;
    std::memcpy(&seconds, results->var[0].data, sizeof seconds);
    EXPECT_EQ(svda_ind_get(results, results->var[0], 0), 0);
    EXPECT_EQ(seconds, 86410);
    EXPECT_EQ(svda_ind_get(results, results->var[0], 1), -1) << pass;
  }
}

// A number outside its parameter's server type (tinyint, smallint, int) fails its row with a
// conversion error naming the row and the parameter; the rows that fit are stored as sent.
TEST_F(TdsServer, NumbersOutsideTheirServerTypeFailTheirRow) {
  tds_direct({"CREATE TABLE rng (t tinyint, s smallint, i int)"});
  std::string text = "INSERT INTO rng (t, s, i) VALUES (?, ?, ?)";
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  ASSERT_EQ(sv_describe_sql(session_, text.data(), &params, &results), 0) << sv_errmsg(session_, sv_last_error);
  ASSERT_NE(params, nullptr);
  ASSERT_EQ(params->count, 3);
  params->var[1].type = SVDA_LONG_ANALOG;  // wider than smallint
  params->var[1].width = 4;
  params->var[2].type = SVDA_FLOAT;  // wider than int
  params->var[2].width = 8;
  ASSERT_EQ(svda_alloc_rows(params, 5), 0);
  SVSTMT* ins = prepare(text, params, results);
  ASSERT_NE(ins, nullptr) << sv_errmsg(session_, sv_last_error);
  const struct {
    int16_t t;
    int32_t s;
    double i;
    int32_t bad_parameter;  // 0: the row fits
  } rows[] = {{300, 1, 1, 1}, {255, 32767, 2147483647.0, 0}, {1, 40000, 1, 2}, {1, 1, 3e9, 3},
              {0, -32768, -2147483648.0, 0}};
  for (int32_t r = 0; r < 5; ++r) {
    for (int k = 0; k < 3; ++k) svda_ind_set(params, params->var[k], r, 0);
    std::memcpy(params->var[0].data + size_t(r) * 2, &rows[r].t, 2);
    std::memcpy(params->var[1].data + size_t(r) * 4, &rows[r].s, 4);
    std::memcpy(params->var[2].data + size_t(r) * 8, &rows[r].i, 8);
  }
  int32_t index = 0;
  std::vector<int32_t> failed;
  while (sv_exec_array(ins, 5, &index) != 0) {
    EXPECT_EQ(sv_last_error, TDS_OUT_OF_RANGE) << sv_errmsg(session_, sv_last_error);
    EXPECT_EQ(sv_status(sv_last_error), HSDBERROR);
    const char* types[] = {"", "tinyint", "smallint", "int"};
    const int32_t bad = rows[index].bad_parameter;
    EXPECT_STREQ(sv_errmsg(session_, sv_last_error), msgcat_format("SYBERR_RANGE", index, bad, types[bad]).c_str());
    failed.push_back(index++);
  }
  EXPECT_EQ(failed, (std::vector<int32_t>{0, 2, 3}));
  EXPECT_EQ(tds_direct({"SELECT t FROM rng ORDER BY t"}), (std::vector<int32_t>{0, 255}));
  EXPECT_EQ(tds_direct({"SELECT s FROM rng ORDER BY t"}), (std::vector<int32_t>{-32768, 32767}));
  EXPECT_EQ(tds_direct({"SELECT i FROM rng ORDER BY t"}), (std::vector<int32_t>{INT32_MIN, INT32_MAX}));
}

TEST_F(TdsServer, BufferedFetchAcrossRefillsAndCancelledByAnotherStatement) {
  std::vector<std::string> make = {"CREATE TABLE big (n int)"};
  std::string batch;
  for (int i = 1; i <= 1500; ++i) {
    batch += "INSERT INTO big VALUES (" + std::to_string(i) + ") ";
    if (i % 250 == 0) {
      make.push_back(batch);
      batch.clear();
    }
  }
  tds_direct(make);
  SVSTMT* a = prepare_described("SELECT n FROM big ORDER BY n", 0, 100);
  ASSERT_NE(a, nullptr) << sv_errmsg(session_, sv_last_error);
  ASSERT_EQ(sv_exec(a), 0) << sv_errmsg(session_, sv_last_error);
  // Every row once, in order, across the refills of the row buffer.
  int32_t expected = 1;
  for (;;) {
    const int got = sv_fetch(a, 100);
    ASSERT_GE(got, 0) << sv_errmsg(session_, sv_last_error);
    for (int r = 0; r < got; ++r) {
      int32_t n;
      std::memcpy(&n, a->results->var[0].data + size_t(r) * 4, 4);
      ASSERT_EQ(n, expected) << "row " << r;
      ++expected;
    }
    if (got < 100) break;
  }
  EXPECT_EQ(expected, 1501);
  EXPECT_EQ(sv_last_error, TDS_END_OF_ROWS);

  // After A fetched some of its rows, B runs: A's fetch answers that its rows are gone.
  ASSERT_EQ(sv_exec(a), 0);
  EXPECT_EQ(sv_fetch(a, 10), 10);
  SVSTMT* b = prepare_described("SELECT n FROM big WHERE n < 3", 0, 10);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(sv_exec(b), 0);
  EXPECT_EQ(sv_fetch(a, 10), -1);
  EXPECT_EQ(sv_last_error, TDS_CANCELLED);
  EXPECT_EQ(sv_fetch(b, 10), 2);
}

TEST_F(TdsServer, DescribeOfTablesAndUniqueIndexes) {
  tds_direct({"CREATE TABLE d (i int, v varchar(20), at datetime, f float)",
              "CREATE UNIQUE CLUSTERED INDEX d_c ON d (i, v)", "CREATE TABLE e (k int, w varchar(8))",
              "CREATE UNIQUE INDEX e_u ON e (k, w)"});
  char table[] = "d";
  svda_ptr d(sv_describe(session_, table));
  ASSERT_NE(d, nullptr) << sv_errmsg(session_, sv_last_error);
  ASSERT_EQ(d->count, 4);
  const struct {
    uint16_t type;
    int16_t cls;
    uint16_t width;
  } want[] = {{SVDA_LONG_ANALOG, 51, 4}, {SVDA_MESSAGE, 50, 21}, {SVDA_MESSAGE, 52, 20}, {SVDA_FLOAT, 51, 8}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d->var[i].type, want[i].type) << i;
    EXPECT_EQ(d->var[i].sql_class & 0xff, want[i].cls) << i;
    EXPECT_EQ(d->var[i].width, want[i].width) << i;
  }
  svda_ptr clustered(sv_describe_unique_index(session_, table));
  ASSERT_NE(clustered, nullptr) << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(clustered->count, 2);
  EXPECT_STREQ(clustered->var[1].name, "v");
  char other[] = "e";
  svda_ptr nonclustered(sv_describe_unique_index(session_, other));
  ASSERT_NE(nonclustered, nullptr) << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(nonclustered->count, 2);
  char bad[] = "e\"); drop table e --";
  EXPECT_EQ(sv_describe_unique_index(session_, bad), nullptr);
  EXPECT_EQ(sv_status(sv_last_error), HSNOTABLE);
  EXPECT_EQ(tds_direct({"SELECT count(*) FROM e"}), std::vector<int32_t>{0});
  char none[] = "nosuch";
  EXPECT_EQ(sv_describe(session_, none), nullptr);
  EXPECT_EQ(sv_last_error, 208);
  EXPECT_EQ(sv_status(sv_last_error), HSNOTABLE);
}

TEST_F(TdsServer, SerialNumbersByTheSessionsProcedures) {
  char table[] = "T'1", key[] = "K";
  int32_t value = 0;
  // No serial_table yet: its own text, not the one of the failure before.
  char none[] = "nosuch";
  EXPECT_EQ(sv_describe(session_, none), nullptr);
  for (const bool next : {true, false}) {
    EXPECT_EQ(next ? sv_next_serialid(session_, table, key, &value) : sv_read_serialid(session_, table, key, &value), -1);
    EXPECT_EQ(sv_last_error, 208);
    EXPECT_EQ(sv_status(sv_last_error), HSNOTABLE);
    EXPECT_STREQ(sv_errmsg(session_, sv_last_error),
                 msgcat_format("SYBERR_NOSERIAL", next ? "sv_next_serialid" : "sv_read_serialid").c_str());
  }
  ASSERT_EQ(sv_set_serialid(session_, table, key, 41, 2), 0) << sv_errmsg(session_, sv_last_error);
  ASSERT_EQ(sv_set_serialid(session_, table, key, 7, 1), 0);  // exists: unchanged
  ASSERT_EQ(sv_next_serialid(session_, table, key, &value), 0) << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(value, 43);
  ASSERT_EQ(sv_read_serialid(session_, table, key, &value), 0) << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(value, 43);
  char missing[] = "NOKEY";
  EXPECT_EQ(sv_read_serialid(session_, table, missing, &value), -1);
  EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
  EXPECT_EQ(tds_direct({"SELECT cur_val FROM serial_table WHERE table_ref = 'T''1'"}), std::vector<int32_t>{43});
}

// A key reference longer than key_ref's 64 characters would be cut by the server into another
// key's: set-up, read and advance refuse it, and no row of serial_table changes.
TEST_F(TdsServer, SerialReferencesLongerThanTheirColumnsAreRefused) {
  char table[] = "T";
  std::string fits(64, 'k');
  ASSERT_EQ(sv_set_serialid(session_, table, fits.data(), 5, 1), 0) << sv_errmsg(session_, sv_last_error);
  std::string longer = fits + "x";
  int32_t value = 0;
  for (int op = 0; op < 3; ++op) {
    SCOPED_TRACE(op);
    const int rc = op == 0   ? sv_set_serialid(session_, table, longer.data(), 100, 1)
                   : op == 1 ? sv_read_serialid(session_, table, longer.data(), &value)
                             : sv_next_serialid(session_, table, longer.data(), &value);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(sv_last_error, TDS_SERIAL_REF_LONG);
    EXPECT_EQ(sv_status(sv_last_error), HSDBERROR);
    EXPECT_NE(std::string(sv_errmsg(session_, sv_last_error)).find(longer), std::string::npos);
  }
  EXPECT_EQ(tds_direct({"SELECT cur_val FROM serial_table"}), std::vector<int32_t>{5});
}

// Making serial_table runs three statements, each committed and closed before the next: when one
// fails, the set-up answers that statement's failure (its number, text and log line), not what
// the commit and the close after it left.
TEST_F(TdsServer, ASerialTableThatCannotBeMadeAnswersTheFailedStatement) {
  // The index name is taken already, so the table is made but not its index.
  ASSERT_TRUE(tds_direct({"CREATE TABLE other (a int)", "CREATE UNIQUE INDEX serial_table_index ON other (a)"}).empty());
  char table[] = "T", key[] = "K";
  EXPECT_EQ(sv_set_serialid(session_, table, key, 1, 1), -1);
  EXPECT_EQ(sv_last_error, 1913);
  EXPECT_EQ(sv_status(sv_last_error), HSDBERROR);
  const std::string text = sv_errmsg(session_, sv_last_error);
  EXPECT_NE(text.find("There is already an index named 'serial_table_index'"), std::string::npos) << text;
  const sv_error_context line = sv_error_line(session_, sv_last_error);
  EXPECT_TRUE(line.logged);
  ASSERT_NE(line.line, nullptr);
  EXPECT_NE(std::string(line.line).find(text), std::string::npos) << line.line;
}

// The server's notice at every login and use of a database (5701, "Changed database context") is
// no failure and has no text: the open succeeds, and what the session answers next is its own,
// never the notice nor the text of a failure from before the open.
TEST_F(TdsServer, ANoticeAtLoginBecomesPartOfNoLaterAnswer) {
  char earlier[] = "earlier_missing";
  ASSERT_EQ(sv_describe(session_, earlier), nullptr);
  ASSERT_NE(std::string(sv_errmsg(session_, sv_last_error)).find("earlier_missing"), std::string::npos);
  SVSESS* second = sv_open(tds_test_params("SECOND"));
  ASSERT_NE(second, nullptr) << sv_errmsg(nullptr, sv_last_error);

  ASSERT_TRUE(tds_direct({"CREATE TABLE present (a int)"}).empty());
  char present[] = "present";
  SVDA* d = sv_describe(second, present);
  EXPECT_NE(d, nullptr);
  svda_destroy(d);
  EXPECT_EQ(sv_last_error, 0);
  EXPECT_STREQ(sv_errmsg(second, sv_last_error), "");

  char later[] = "later_missing";
  EXPECT_EQ(sv_describe(second, later), nullptr);
  EXPECT_EQ(sv_last_error, 208);
  EXPECT_EQ(sv_status(sv_last_error), HSNOTABLE);
  const std::string text = sv_errmsg(second, sv_last_error);
  EXPECT_NE(text.find("later_missing"), std::string::npos) << text;
  for (const char* foreign : {"earlier_missing", "Changed database context"})
    EXPECT_EQ(text.find(foreign), std::string::npos) << text;
  sv_close(second);
}

TEST_F(TdsServer, AnErrorMessageFailsTheCallWhateverItsStatusAndAReturnMarkerGetsTheStatus) {
  tds_direct({"create proc failing as begin raiserror 20001 'the plant is down' return 0 end",
              "create proc seven (@a int) as begin return 7 end"});
  SVSTMT* c = prepare("{call failing()}", nullptr, nullptr);
  ASSERT_NE(c, nullptr) << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(sv_exec(c), -1);
  EXPECT_EQ(sv_last_error, 20001);
  EXPECT_NE(std::string(sv_errmsg(session_, sv_last_error)).find("the plant is down"), std::string::npos);
  sv_close_cursor(c);

  // "{? = call seven(?)}": the status into the return-value entry, the value by position.
  std::string text = "{? = call seven(?)}";
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  ASSERT_EQ(sv_describe_sql(session_, text.data(), &params, &results), 0);
  ASSERT_NE(params, nullptr);
  ASSERT_EQ(params->count, 2);
  EXPECT_STREQ(params->var[0].name, "RETURN_VALUE");
  EXPECT_EQ(params->var[0].direction, SVDA_DIR_OUTPUT);
  EXPECT_STREQ(params->var[1].name, "Var2");
  for (int i = 0; i < 2; ++i) {
    params->var[i].type = SVDA_LONG_ANALOG;
    params->var[i].width = 4;
  }
  ASSERT_EQ(svda_alloc_rows(params, 1), 0);
  params->rows = 1;
  put_long(params, 1, 0, 3);
  c = prepare(text, params, nullptr);
  ASSERT_NE(c, nullptr) << sv_errmsg(session_, sv_last_error);
  ASSERT_EQ(sv_exec(c), 0) << sv_errmsg(session_, sv_last_error);
  int32_t status = 0;
  std::memcpy(&status, c->params->var[0].data, sizeof status);
  EXPECT_EQ(status, 7);
  sv_close_cursor(c);
}

// A result that the server ends with an error after 1100 rows, past the first refill of the row
// buffer (1024 rows).
class TdsCutServer : public TdsServer {
  std::vector<std::string> options() override {
    return {"--fault", "cut rows=1100 match=cutbig number=1105 severity=17 text=\"Can't allocate space\""};
  }
};

// The fetch that meets the error answers it, and no later fetch takes the cut result for whole.
TEST_F(TdsCutServer, AnErrorAfterTheFirstRefillIsAnsweredNeverTheEndOfRows) {
  std::vector<std::string> make = {"CREATE TABLE cutbig (n int)"};
  for (int block = 0; block < 6; ++block) {
    std::string batch;
    for (int i = 1; i <= 250; ++i) batch += "INSERT INTO cutbig VALUES (" + std::to_string(block * 250 + i) + ") ";
    make.push_back(batch);
  }
  tds_direct(make);
  SVSTMT* c = prepare_described("SELECT n FROM cutbig ORDER BY n", 0, 100);
  ASSERT_NE(c, nullptr) << sv_errmsg(session_, sv_last_error);
  ASSERT_EQ(sv_exec(c), 0) << sv_errmsg(session_, sv_last_error);
  int32_t delivered = 0;
  int got = 0;
  while ((got = sv_fetch(c, 100)) == 100) delivered += got;
  EXPECT_EQ(got, -1) << "after " << delivered << " rows: " << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(sv_last_error, 1105);
  EXPECT_EQ(sv_status(sv_last_error), HSDBERROR);
  EXPECT_NE(std::string(sv_errmsg(session_, sv_last_error)).find("Can't allocate space"), std::string::npos);
  EXPECT_EQ(delivered, 1000);
  EXPECT_EQ(sv_fetch(c, 100), -1);
  EXPECT_NE(sv_status(sv_last_error), HSENDOFFETCH);
}

// A reply held past the response wait ends the call with DB-Library's time-out.
class TdsSlowServer : public TdsServer {
  std::vector<std::string> options() override { return {"--fault", "delay ms=4000 match=slowtable"}; }
};

TEST_F(TdsSlowServer, AReplyPastTheResponseWaitIsATimeOut) {
  ASSERT_EQ(sv_option('W', "1"), nullptr);
  char table[] = "slowtable";
  EXPECT_EQ(sv_describe(session_, table), nullptr);
  EXPECT_EQ(sv_last_error, SYBETIME) << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(sv_status(sv_last_error), HSDBERROR);
  sv_option('W', "0");
}

// A server that drops the connection at the first batch naming droptable.
class TdsDroppingServer : public TdsServer {
  std::vector<std::string> options() override { return {"--fault", "drop match=droptable times=1"}; }
};

// Only a failure on a connection the server dropped says its link is lost, so that the alias goes
// fatal: what the server refuses for its own sake (a table that does not exist) does not.
TEST_F(TdsDroppingServer, OnlyADeadConnectionReportsItsLinkLost) {
  char missing[] = "nosuch";
  EXPECT_EQ(sv_describe(session_, missing), nullptr);
  EXPECT_EQ(sv_last_error, 208) << sv_errmsg(session_, sv_last_error);
  EXPECT_FALSE(sv_error_line(session_, sv_last_error).link_lost);
  EXPECT_EQ(prepare("delete from droptable", nullptr, nullptr), nullptr);
  EXPECT_NE(sv_last_error, 0);
  EXPECT_TRUE(sv_error_line(session_, sv_last_error).link_lost) << sv_errmsg(session_, sv_last_error);
}

}  // namespace
