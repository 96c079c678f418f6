// The Oracle back-end on the private PostgreSQL server through the OCI layer: shared logins and
// refused ones, prepare failures with their Oracle numbers, array execution with the failing row
// and resumption, rows that change nothing, CHAR padding, dates both ways, describes, the unique
// index, serial numbers, and would-block answers retried until the alias is given up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/oracle/oci_backend.h"
#include "backends/oracle/oci_options.h"
#include "backends/oracle/oci_report.h"
#include "backends/oracle/oci_retry.h"
#include "backends/oracle/oci_session.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "platform/oci/oci.h"
#include "tests/backends/oracle/oracle_fixture.h"
#include "tests/support/prepare_described.h"

namespace {

using OracleServer = OracleTest;

TEST_F(OracleServer, SessionsWithOneLoginTextShareItAndTheLastCloseLogsOff) {
  const size_t before = oci_login_count();
  SVSESS* second = sv_open(params());
  ASSERT_NE(second, nullptr) << sv_last_error;
  EXPECT_EQ(oracle_session_of(second)->login, oracle_session_of(session_)->login);
  EXPECT_EQ(oci_login_count(), before);
  EXPECT_EQ(sv_server_kind(second), 0x1010);
  EXPECT_EQ(sv_close(session_), 0);
  session_ = nullptr;
  EXPECT_EQ(oci_login_count(), before);  // the second session keeps it
  SVSTMT* c = prepare("SELECT 1 FROM DUAL", 0, 1);
  EXPECT_EQ(c, nullptr);  // no session of the test's: only the second one works now
  session_ = second;
  EXPECT_EQ(sv_close(second), 0);
  session_ = nullptr;
  EXPECT_EQ(oci_login_count(), before - 1);
}

TEST_F(OracleServer, RefusedLoginsGiveOraclesNumberAndNoPassword) {
  struct {
    std::string password;
    std::string target;
    int32_t code;
    const char* text;
  } cases[] = {
      {"wrong_pw", "VQTEST", 1017, "(olog) ORA-01017"},
      {password_, "NO_SUCH_NAME", 12154, "(olog) ORA-12154"},
  };
  const size_t before = oci_login_count();
  for (const auto& c : cases) {
    connect_params p = params();
    p.password = c.password;
    p.target = c.target;
    EXPECT_EQ(sv_open(p), nullptr);
    EXPECT_EQ(sv_last_error, c.code);
    EXPECT_EQ(sv_status(sv_last_error), HSDBERROR);
    const std::string text = sv_errmsg(nullptr, sv_last_error);
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    EXPECT_EQ(text.find(c.password), std::string::npos) << text;
    EXPECT_EQ(oci_login_count(), before);  // a failed login is never kept
  }
}

TEST_F(OracleServer, FailedPreparesGiveTheirNumbersAndLeaveNoCursor) {
  oracle_run(login(), {"CREATE TABLE T (A NUMBER(10), B VARCHAR2(10))"});
  struct {
    const char* sql;
    int32_t code;
    int status;
    const char* text;
  } cases[] = {
      {"SELECT A FROM NO_SUCH_TABLE", 942, HSNOTABLE, "(osql3_oparse) ORA-00942"},
      {"SELECT NO_SUCH_COLUMN FROM T", 904, HSNOFIELD, "(osql3_oparse) ORA-00904"},
      {"SELEC A FROM T", 900, HSDBERROR, "(osql3_oparse) ORA-00900"},
  };
  for (const auto& c : cases) {
    std::string text = c.sql;
    EXPECT_EQ(sv_prepare_ex(session_, text.data(), nullptr, nullptr, 1), nullptr) << c.sql;
    EXPECT_EQ(sv_last_error, c.code) << c.sql;
    EXPECT_EQ(sv_status(sv_last_error), c.status) << c.sql;
    EXPECT_EQ(std::string(sv_errmsg(session_, sv_last_error)).rfind(c.text, 0), 0u) << sv_errmsg(session_, sv_last_error);
    const sv_error_context line = sv_error_line(session_, sv_last_error);
    EXPECT_TRUE(line.logged);
    EXPECT_STREQ(line.statement, c.sql);
    EXPECT_EQ(session_->cursors, nullptr);
  }
}

// The log line of a failure names the session's opener, except for an INSERT run for another
// client's request on the shared session: then that client.
TEST_F(OracleServer, ErrorLineNamesTheRequestingClientOfAnInsert) {
  struct {
    const char* sql;
    const char* serving;  // the client of the request being served
    const char* client;   // the client the line names
  } cases[] = {
      {"INSERT INTO NO_SUCH_TABLE VALUES (1)", "WATCHER", "WATCHER"},
      {"  insert into NO_SUCH_TABLE values (1)", "WATCHER", "WATCHER"},
      {"INSERT INTO NO_SUCH_TABLE VALUES (1)", "", "TESTER"},
      {"INSERT INTO NO_SUCH_TABLE VALUES (1)", "TESTER", "TESTER"},
      {"SELECT A FROM NO_SUCH_TABLE", "WATCHER", "TESTER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql + std::string(" / ") + c.serving);
    session_->client_name = c.serving;
    std::string text = c.sql;
    EXPECT_EQ(sv_prepare_ex(session_, text.data(), nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(sv_last_error, 942);
    const sv_error_context line = sv_error_line(session_, sv_last_error);
    EXPECT_TRUE(line.logged);
    ASSERT_NE(line.client, nullptr);
    EXPECT_STREQ(line.client, c.client);
  }
  session_->client_name = nullptr;
}

TEST_F(OracleServer, ArraysStopAtTheFailingRowAndResume) {
  oracle_run(login(), {"CREATE TABLE T (A NUMBER(10), B VARCHAR2(10))", "CREATE UNIQUE INDEX T_A ON T (A)",
                       "INSERT INTO T (A, B) VALUES (3, 'old')"});
  SVSTMT* ins = prepare("log into T (A, B) values (?, ?)", 5, 0);
  ASSERT_NE(ins, nullptr) << sv_last_error;
  EXPECT_EQ(std::string(ins->text).rfind("INSERT into T", 0), 0u) << ins->text;
  const int ids[] = {1, 2, 3, 4, 5};  // 3 is stored already
  for (int r = 0; r < 5; ++r) {
    oracle_put(ins->params, 0, r, ids[r]);
    oracle_put(ins->params, 1, r, "r" + std::to_string(r));
  }
  int32_t index = 0;
  EXPECT_EQ(sv_exec_array(ins, 5, &index), -1);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(sv_status(sv_last_error), HSDUPLICATE);
  index = 3;
  EXPECT_EQ(sv_exec_array(ins, 5, &index), 0) << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(index, 5);
  EXPECT_EQ(stored("SELECT A FROM T ORDER BY A"), (std::vector<int32_t>{1, 2, 3, 4, 5}));

  // UPDATE and DELETE rows that match nothing fail with their own index, batch or not.
  for (uint32_t non_batch : {0u, 1u}) {
    session_->non_batch = non_batch;
    SVSTMT* upd = prepare("UPDATE T SET B = 'new' WHERE A = ?", 3, 0);
    ASSERT_NE(upd, nullptr) << sv_last_error;
    const int keys[] = {1, 99, 2};
    for (int r = 0; r < 3; ++r) oracle_put(upd->params, 0, r, keys[r]);
    index = 0;
    EXPECT_EQ(sv_exec_array(upd, 3, &index), -1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(sv_last_error, ORA_NO_DATA);
    index = 2;
    EXPECT_EQ(sv_exec_array(upd, 3, &index), 0);
    EXPECT_EQ(sv_close_cursor(upd), 0);
  }
  session_->non_batch = 0;
  ASSERT_EQ(sv_commit(session_), 0);
  EXPECT_EQ(oracle_texts(login(), "SELECT B FROM T WHERE A = 2"), (std::vector<std::string>{"new"}));
}

TEST_F(OracleServer, CharValuesArePaddedExceptLikePatternsAndComeBackTrimmed) {
  oracle_run(login(), {"CREATE TABLE T (C CHAR(10), N NUMBER(5))"});
  SVSTMT* ins = prepare("INSERT INTO T (C, N) VALUES (?, ?)", 1, 0);
  ASSERT_NE(ins, nullptr) << sv_last_error;
  EXPECT_EQ(ins->params->var[0].width, 11);  // room for the padded value and its terminator
  oracle_put(ins->params, 0, 0, "ab");
  oracle_put(ins->params, 1, 0, 1);
  ins->params->rows = 1;
  ASSERT_EQ(sv_exec(ins), 0) << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(oracle_text_at(ins->params, 0, 0), "ab        ");
  struct {
    const char* sql;
    const char* value;
    int rows;
  } cases[] = {
      {"SELECT C FROM T WHERE C = ?", "ab", 1},
      {"SELECT C FROM T WHERE C LIKE ?", "ab%", 1},  // a pattern keeps its '%' last
      {"SELECT C FROM T WHERE C LIKE ?", "ab", 1},   // padded like any value
  };
  for (const auto& c : cases) {
    SVSTMT* sel = prepare(c.sql, 1, 4);
    ASSERT_NE(sel, nullptr) << c.sql << " " << sv_last_error;
    oracle_put(sel->params, 0, 0, c.value);
    sel->params->rows = 1;
    ASSERT_EQ(sv_exec(sel), 0) << c.sql;
    EXPECT_EQ(sv_fetch(sel, 4), c.rows) << c.sql;
    if (c.rows) {
      EXPECT_EQ(oracle_text_at(sel->results, 0, 0), "ab") << c.sql;
    }
    sv_close_cursor(sel);
  }
}

TEST_F(OracleServer, DatesGoBothWaysWithTheirTimeAndABadDateFailsItsOwnRow) {
  oracle_run(login(), {"CREATE TABLE T (N NUMBER(5), D DATE)"});
  SVSTMT* ins = prepare("INSERT INTO T (N, D) VALUES (?, ?)", 3, 0);
  ASSERT_NE(ins, nullptr) << sv_last_error;
  ASSERT_EQ(ins->params->var[1].sql_class, SVDA_CLASS_DATE);
  const char* dates[] = {"20010315123000000", "2001-03-15", "20261214083059000"};  // the second has no time
  for (int r = 0; r < 3; ++r) {
    oracle_put(ins->params, 0, r, r + 1);
    oracle_put(ins->params, 1, r, dates[r]);
  }
  int32_t index = 0;
  EXPECT_EQ(sv_exec_array(ins, 3, &index), -1);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(sv_last_error, OCI_BAD_DATE);
  index = 2;
  EXPECT_EQ(sv_exec_array(ins, 3, &index), 0) << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(stored("SELECT N FROM T ORDER BY N"), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(oracle_texts(login(), "SELECT to_char(D, 'YYYY-MM-DD HH24:MI:SS') FROM T WHERE N = 1"),
            (std::vector<std::string>{"2001-03-15 12:30:00"}));

  SVSTMT* sel = prepare("SELECT D FROM T ORDER BY N", 0, 5);
  ASSERT_NE(sel, nullptr) << sv_last_error;
  ASSERT_EQ(sv_exec(sel), 0);
  EXPECT_EQ(sv_fetch(sel, 5), 2);
  EXPECT_EQ(oracle_text_at(sel->results, 0, 0), "20010315123000000");
  EXPECT_EQ(oracle_text_at(sel->results, 0, 1), "20261214083059000");
}

TEST_F(OracleServer, DescribesGiveTheOracleForms) {
  oracle_run(login(), {"CREATE TABLE T (N NUMBER, V VARCHAR2(40), C CHAR(5), D DATE)"});
  char table[] = "T";
  svda_ptr d(sv_describe(session_, table));
  ASSERT_NE(d, nullptr) << sv_errmsg(session_, sv_last_error);
  ASSERT_EQ(d->count, 4);
  struct {
    const char* name;
    uint16_t type, width;
    int16_t sql_class;
    uint16_t sql_len;
    int32_t oracle_type;
  } cases[] = {
      {"N", SVDA_FLOAT, 8, SVDA_CLASS_NUMBER, 22, 0},
      {"V", SVDA_MESSAGE, 41, SVDA_CLASS_CHARACTER, 40, 0},
      {"C", SVDA_MESSAGE, 6, SVDA_CLASS_CHARACTER, 5, 96},
      {"D", SVDA_MESSAGE, 20, SVDA_CLASS_DATE, 7, 0},
  };
  for (int i = 0; i < 4; ++i) {
    const svda_var& v = d->var[i];
    EXPECT_STREQ(v.name, cases[i].name);
    EXPECT_EQ(v.type, cases[i].type) << v.name;
    EXPECT_EQ(v.width, cases[i].width) << v.name;
    EXPECT_EQ(v.sql_class, cases[i].sql_class) << v.name;
    EXPECT_EQ(v.sql_len, cases[i].sql_len) << v.name;
    EXPECT_EQ(v.word[0], cases[i].oracle_type) << v.name;
  }
  // Oracle's identifiers take '$' and '#' after their first letter; names that are none (one that
  // begins with a digit too) never reach SQL.
  oracle_run(login(), {"CREATE TABLE T$1 (A NUMBER(5))"});
  char dollar[] = "T$1";
  svda_ptr t1(sv_describe(session_, dollar));
  ASSERT_NE(t1, nullptr) << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(t1->count, 1);
  for (std::string bad : {"T; DROP TABLE T", "T'", "", "1T", "OWNER.2T"}) {
    EXPECT_EQ(sv_describe(session_, bad.data()), nullptr) << bad;
    EXPECT_EQ(sv_last_error, OCI_BAD_NAME) << bad;
  }
}

TEST_F(OracleServer, UniqueIndexColumnsInIndexOrderUnderOwnerOrTheSessionsUser) {
  oracle_run(login(), {"CREATE TABLE T (A NUMBER(5), B VARCHAR2(10), C NUMBER(5))",
                       "CREATE UNIQUE INDEX T_CB ON T (C, B)", "CREATE TABLE NOIX (A NUMBER(5))"});
  const std::string owned = user_ + ".T";
  for (std::string table : {std::string("t"), owned}) {
    svda_ptr d(sv_describe_unique_index(session_, table.data()));
    ASSERT_NE(d, nullptr) << table << " " << sv_errmsg(session_, sv_last_error);
    ASSERT_EQ(d->count, 2) << table;
    EXPECT_STREQ(d->var[0].name, "C");
    EXPECT_STREQ(d->var[1].name, "B");
  }
  char noix[] = "NOIX";
  EXPECT_EQ(sv_describe_unique_index(session_, noix), nullptr);
  EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
  EXPECT_FALSE(sv_error_line(session_, sv_last_error).logged);
  char bad[] = "T' OR '1'='1";
  EXPECT_EQ(sv_describe_unique_index(session_, bad), nullptr);
  EXPECT_EQ(sv_last_error, OCI_BAD_NAME);
}

TEST_F(OracleServer, SerialNumbersAdvanceByTheirIncrementOnCachedCursors) {
  char table[] = "TAGLOG", key[] = "BATCH";
  ASSERT_EQ(sv_set_serialid(session_, table, key, 41, 2), 0) << sv_errmsg(session_, sv_last_error);
  ASSERT_EQ(sv_set_serialid(session_, table, key, 500, 9), 0);  // an existing key keeps its values
  int32_t value = 0;
  ASSERT_EQ(sv_next_serialid(session_, table, key, &value), 0) << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(value, 43);
  SVSTMT* const update = oracle_session_of(session_)->serial_cursors[0];
  SVSTMT* const select = oracle_session_of(session_)->serial_cursors[1];
  ASSERT_EQ(sv_next_serialid(session_, table, key, &value), 0);
  EXPECT_EQ(value, 45);
  EXPECT_EQ(oracle_session_of(session_)->serial_cursors[1], select);
  EXPECT_EQ(oracle_session_of(session_)->serial_cursors[0], update);
  ASSERT_EQ(sv_read_serialid(session_, table, key, &value), 0);
  EXPECT_EQ(value, 45);
  char missing[] = "NONE";
  EXPECT_EQ(sv_next_serialid(session_, table, missing, &value), -1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
  EXPECT_EQ(oracle_run(login(), {"SELECT CUR_VAL FROM SERIAL_TABLE"}), (std::vector<int32_t>{45}));
}

// References fill their columns (32 and 64 characters) and one more character is refused, not cut
// into another key; the set-up leaves no insert cursor open on the session.
TEST_F(OracleServer, SerialReferencesFillTheirColumnsAndLongerOnesAreRefused) {
  std::string table(32, 'T'), key(64, 'K');
  ASSERT_EQ(sv_set_serialid(session_, table.data(), key.data(), 7, 1), 0) << sv_errmsg(session_, sv_last_error);
  int32_t value = 0;
  ASSERT_EQ(sv_read_serialid(session_, table.data(), key.data(), &value), 0);
  EXPECT_EQ(value, 7);
  struct {
    std::string table, key;
  } cases[] = {{table + "T", key}, {table, key + "K"}};
  for (auto& c : cases) {
    EXPECT_EQ(sv_set_serialid(session_, c.table.data(), c.key.data(), 1, 1), -1);
    EXPECT_EQ(sv_last_error, OCI_TOO_LONG);
    EXPECT_EQ(sv_next_serialid(session_, c.table.data(), c.key.data(), &value), -1);
    EXPECT_EQ(sv_last_error, OCI_TOO_LONG);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(sv_read_serialid(session_, c.table.data(), c.key.data(), &value), -1);
    EXPECT_EQ(sv_last_error, OCI_TOO_LONG);
  }
  EXPECT_EQ(oracle_run(login(), {"SELECT CUR_VAL FROM SERIAL_TABLE"}), (std::vector<int32_t>{7}));
  for (const SVSTMT* c = session_->cursors; c; c = c->next) EXPECT_NE(std::strncmp(c->text, "INSERT", 6), 0) << c->text;
}

int g_pauses = 0;

TEST_F(OracleServer, WouldBlockAnswersAreRetriedThenTheAliasIsGivenUp) {
  oracle_run(login(), {"CREATE TABLE T (A NUMBER(5))"});
  SVSTMT* ins = prepare("INSERT INTO T (A) VALUES (1)", 0, 0);
  ASSERT_NE(ins, nullptr) << sv_last_error;
  sv_option('O', "timeout=5");
  sv_option('O', "sleep=100");
  oci_take_given_up();
  oci_set_pause([](int32_t) { ++g_pauses; });
  struct {
    int blocks;
    int rc, pauses, fatal;
  } cases[] = {{3, 0, 3, 0}, {1000, -1, 50, 1}};
  for (const auto& c : cases) {
    g_pauses = 0;
    oci_fault_would_block("oexec", 0, c.blocks);
    EXPECT_EQ(sv_exec(ins), c.rc) << c.blocks;
    EXPECT_EQ(g_pauses, c.pauses) << c.blocks;
    // The failure of the call given up says so; the core makes the alias fatal from it.
    EXPECT_EQ(c.rc != 0 && sv_in_hand_context().gave_up ? 1 : 0, c.fatal) << c.blocks;
    oci_fault_would_block(nullptr, 0, 0);
  }
  EXPECT_EQ(sv_last_error, ORA_WOULD_BLOCK);
  oci_set_pause(nullptr);
  oci_settings() = oci_options{};
  EXPECT_EQ(stored("SELECT A FROM T"), (std::vector<int32_t>{1}));
}

}  // namespace

namespace {

// Runs SQL as the server's administrator (procedures are made in PostgreSQL's own language).
void admin_sql(const std::string& sql) {
  const std::string command = "psql -X -q -v ON_ERROR_STOP=1 \"$VQ_OCI_ADMIN\" -c \"" + sql + "\" >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << sql;
}

double number_at(const SVDA* d, int32_t e) {
  double x = 0;
  std::memcpy(&x, d->var[e].data, sizeof x);
  return x;
}

TEST_F(OracleServer, CallsAreDescribedFromTheProcedureAndReturnTheirOutputs) {
  admin_sql("create procedure " + user_ + ".addone(a in numeric, b out numeric) language plpgsql as "
            "\\$\\$ begin b := a + 1; end \\$\\$; alter procedure " + user_ + ".addone owner to " + user_ +
            "; create function " + user_ + ".twice(a numeric) returns numeric language sql as \\$\\$ select a * 2 \\$\\$"
            "; alter function " + user_ + ".twice owner to " + user_);
  struct {
    const char* call;
    const char* input;
    const char* output;
    double out;
  } cases[] = {{"{call addone(?, ?)}", ":V1", ":V2", 42}, {"{? = call twice(?)}", ":V2", ":V1", 82}};
  for (const auto& c : cases) {
    std::string text = c.call;
    SVDA* params = nullptr;
    SVDA* results = nullptr;
    ASSERT_EQ(sv_describe_sql(session_, text.data(), &params, &results), 0) << c.call << " " << sv_last_error;
    ASSERT_NE(params, nullptr) << c.call;
    ASSERT_NE(results, nullptr) << c.call;
    ASSERT_EQ(params->count, 1);
    ASSERT_EQ(results->count, 1);
    EXPECT_STREQ(params->var[0].name, c.input);
    EXPECT_EQ(params->var[0].direction, SVDA_DIR_INPUT);
    EXPECT_STREQ(results->var[0].name, c.output);
    EXPECT_EQ(results->var[0].direction, SVDA_DIR_OUTPUT);
    ASSERT_EQ(svda_alloc_rows(params, 1), 0);
    ASSERT_EQ(svda_alloc_rows(results, 1), 0);
    text = c.call;
    SVSTMT* call = sv_prepare_ex(session_, text.data(), params, results, 1);
    ASSERT_NE(call, nullptr) << c.call << " " << sv_errmsg(session_, sv_last_error);
    EXPECT_EQ(std::string(call->text).rfind("begin ", 0), 0u) << call->text;
    oracle_put(params, 0, 0, 41);
    params->rows = 1;
    ASSERT_EQ(sv_exec(call), 0) << c.call << " " << sv_errmsg(session_, sv_last_error);
    EXPECT_EQ(number_at(results, 0), c.out) << c.call;
    EXPECT_EQ(sv_close_cursor(call), 0);
  }
  std::string missing = "{call no_such_procedure(?)}";
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  EXPECT_NE(sv_describe_sql(session_, missing.data(), &params, &results), 0);
  EXPECT_NE(sv_last_error, 0);
  EXPECT_EQ(params, nullptr);
}

}  // namespace

namespace {


// A non-blocking login on a server made slow (a trigger that sleeps half a second a row) with a
// timeout of one second: a batch of three rows is given up while it runs, and the caller resumes
// after the failed row, as the execute handler does. The table holds exactly the rows answered
// stored, once each. (With timeout 0 the cancel could reach the server before the statement had
// started on a loaded machine; the server then ignores it and the batch runs whole.)
TEST_F(OracleServer, AGivenUpBatchStoresNoRowAnsweredFailed) {
  oracle_run(login(), {"CREATE TABLE T (A NUMBER(5))"});
  admin_sql("create function " + user_ + ".slow() returns trigger language plpgsql as \\$\\$ begin perform "
            "pg_sleep(0.5); return new; end \\$\\$; create trigger slow before insert on " + user_ +
            ".t for each row execute function " + user_ + ".slow()");
  sv_close(session_);
  sv_option('O', "mode=nbl");
  session_ = sv_open(params());
  ASSERT_NE(session_, nullptr) << sv_last_error;
  SVSTMT* ins = prepare("INSERT INTO T (A) VALUES (?)", 3, 0);
  ASSERT_NE(ins, nullptr) << sv_last_error;
  sv_option('O', "sleep=1000");
  sv_option('O', "timeout=1");
  oci_take_given_up();
  bool given_up = false;
  for (int r = 0; r < 3; ++r) oracle_put(ins->params, 0, r, r + 1);
  std::vector<int32_t> answered_stored;
  std::vector<bool> failed(3, false);
  for (int32_t i = 0; i < 3;) {
    const int32_t from = i;
    if (sv_exec_array(ins, 3, &i) == 0) break;
    ASSERT_GE(i, from);
    ASSERT_LT(i, 3);
    EXPECT_EQ(sv_last_error, ORA_WOULD_BLOCK);
    given_up = given_up || sv_in_hand_context().gave_up;
    failed[static_cast<size_t>(i)] = true;
    ++i;
  }
  for (int r = 0; r < 3; ++r)
    if (!failed[static_cast<size_t>(r)]) answered_stored.push_back(r + 1);
  EXPECT_TRUE(given_up);
  oci_settings() = oci_options{};
  EXPECT_EQ(sv_commit(session_), 0) << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(oracle_run(login(), {"SELECT A FROM T ORDER BY A"}), answered_stored);
}

}  // namespace

namespace {

// The parameter descriptor of a statement with rows of capacity `rows`, its entries changed by
// `adjust` before the prepare (as a client's PREP may announce them); null with the code kept.
template <class F>
SVSTMT* prepare_adjusted(SVSESS* session, const std::string& sql, int32_t rows, F adjust) {
  std::string text = sql;
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  if (sv_describe_sql(session, text.data(), &params, &results) != 0 || !params) return nullptr;
  adjust(params);
  if (svda_alloc_rows(params, rows) != 0) return nullptr;
  if (results && svda_alloc_rows(results, 1) != 0) return nullptr;
  text = sql;
  return sv_prepare_ex(session, text.data(), params, results, 1);
}

// A CHAR value is padded to the SQL length it is sent with; a text longer than that fails its own
// row with its index, row and parameter named, and is never stored cut.
TEST_F(OracleServer, CharTextsLongerThanTheirSqlLengthFailTheirOwnRow) {
  ASSERT_GT(msgcat_load("vqrthist"), 0);  // the texts of this build's catalogue
  oracle_run(login(), {"CREATE TABLE T (C CHAR(10), N NUMBER(5))"});
  SVSTMT* ins = prepare_adjusted(session_, "INSERT INTO T (C, N) VALUES (?, ?)", 3, [](SVDA* d) {
    d->var[0].width = 11;
    d->var[0].sql_len = 5;
  });
  ASSERT_NE(ins, nullptr) << sv_errmsg(session_, sv_last_error);
  const char* texts[] = {"ABC", "ABCDEFGH", "ABCDE"};
  for (int r = 0; r < 3; ++r) {
    oracle_put(ins->params, 0, r, texts[r]);
    oracle_put(ins->params, 1, r, r + 1);
  }
  int32_t index = 0;
  EXPECT_EQ(sv_exec_array(ins, 3, &index), -1);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(sv_status(sv_last_error), HSDBERROR);
  const std::string text = sv_errmsg(session_, sv_last_error);
  EXPECT_NE(text.find("Row 1"), std::string::npos) << text;
  EXPECT_NE(text.find("parameter 1"), std::string::npos) << text;
  EXPECT_NE(text.find(" 5 "), std::string::npos) << text;
  index = 2;
  EXPECT_EQ(sv_exec_array(ins, 3, &index), 0) << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(stored("SELECT N FROM T ORDER BY N"), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(oracle_texts(login(), "SELECT rtrim(C) FROM T ORDER BY N"), (std::vector<std::string>{"ABC", "ABCDE"}));
}

// A call binding a PL/SQL table runs its rows as one: a row whose date does not convert fails with
// its own index and text, and the call does not run, whichever row it is; so every other row fails
// too, one at a time as the caller goes on, with a text naming the refused row.
TEST_F(OracleServer, ACallWithABadDateInAnyRowOfItsTableDoesNotRun) {
  ASSERT_GT(msgcat_load("vqrthist"), 0);  // the texts of this build's catalogue
  oracle_run(login(), {"CREATE TABLE T (D DATE)"});
  admin_sql("create procedure " + user_ + ".p_one(d in date) language plpgsql as \\$\\$ begin insert into " +
            user_ + ".t values (d); end \\$\\$; alter procedure " + user_ + ".p_one owner to " + user_);
  struct {
    const char* dates[2];
    int32_t refused;
  } cases[] = {{{"20010315123000000", "2001-03-15"}, 1}, {{"2001-03-15", "20010315123000000"}, 0}};
  for (const auto& c : cases) {
    SVSTMT* call = prepare_adjusted(session_, "{call P_ONE(?)}", 2, [](SVDA* d) { d->var[0].nullable = -1; });
    ASSERT_NE(call, nullptr) << sv_errmsg(session_, sv_last_error);
    for (int r = 0; r < 2; ++r) oracle_put(call->params, 0, r, c.dates[r]);
    const std::string not_run = msgcat_format("OCIERR_CALLNOTRUN", static_cast<int>(c.refused));
    for (int32_t row = 0; row < 2; ++row) {
      int32_t index = row;
      EXPECT_EQ(sv_exec_array(call, 2, &index), -1) << "row " << row;
      EXPECT_EQ(index, row);
      EXPECT_EQ(sv_last_error, OCI_BAD_DATE) << "row " << row;
      const std::string text = sv_errmsg(session_, sv_last_error);
      if (row == c.refused) {
        EXPECT_NE(text.find(msgcat_lookup("ERR_INVDATE")), std::string::npos) << text;
      } else {
        EXPECT_NE(text.find(not_run), std::string::npos) << text;
      }
    }
    EXPECT_EQ(sv_close_cursor(call), 0);
  }
  EXPECT_EQ(stored("SELECT COUNT(*) FROM T"), (std::vector<int32_t>{0}));
}

// The layer binds one value per argument: a call of a procedure with an array (PL/SQL table)
// argument is refused at its prepare with a text that says so, and nothing runs.
TEST_F(OracleServer, ACallWithAPlsqlTableArgumentIsRefusedClearly) {
  oracle_run(login(), {"CREATE TABLE T (D DATE)"});
  admin_sql("create procedure " + user_ + ".p_dates(d in date[]) language plpgsql as \\$\\$ begin insert into " +
            user_ + ".t select unnest(d); end \\$\\$; alter procedure " + user_ + ".p_dates owner to " + user_);
  SVSTMT* call = test_prepare_described(session_, "{call P_DATES(?)}", 1, 1);
  if (call) {
    oracle_put(call->params, 0, 0, "20010315123000000");
    call->params->rows = 1;
    const int rc = sv_exec(call);
    ADD_FAILURE() << "prepared; EXEC gave " << rc << " " << sv_errmsg(session_, sv_last_error);
  } else {
    EXPECT_EQ(sv_status(sv_last_error), HSDBERROR);
    const std::string text = sv_errmsg(session_, sv_last_error);
    EXPECT_NE(text.find("PL/SQL table"), std::string::npos) << text;
  }
  EXPECT_EQ(stored("SELECT COUNT(*) FROM T"), (std::vector<int32_t>{0}));
}

// Dictionary names past 34 characters are taken whole; the descriptor keeps the first 31.
TEST_F(OracleServer, UniqueIndexOfLongDictionaryNames) {
  const std::string column = "A_COLUMN_NAME_OF_FORTY_CHARACTERS_LONG_X";
  const std::string index = "AN_INDEX_NAME_OF_FORTY_CHARACTERS_LONG_X";
  oracle_run(login(), {"CREATE TABLE T (" + column + " NUMBER(5))", "CREATE UNIQUE INDEX " + index + " ON T (" + column + ")"});
  char table[] = "T";
  svda_ptr d(sv_describe_unique_index(session_, table));
  ASSERT_NE(d, nullptr) << sv_last_error << " " << sv_errmsg(session_, sv_last_error);
  ASSERT_EQ(d->count, 1);
  EXPECT_EQ(std::string(d->var[0].name), column.substr(0, 31));
}

}  // namespace

namespace {

struct logged_line {
  int function;
  int32_t code;
  std::string text;
};
std::vector<logged_line> g_lines;

// A failed close goes on and answers nobody: its report is written to the log at once. Out of
// memory (status 4) is a logged failure like the others.
TEST_F(OracleServer, CloseFailuresAndOutOfMemoryGetTheirLogLines) {
  SVSTMT* c = prepare("SELECT 1 FROM DUAL", 0, 1);
  ASSERT_NE(c, nullptr) << sv_last_error;
  g_lines.clear();
  sv_set_error_line_hook([](int function, const char*, int32_t code, const char* text, const char*) {
    g_lines.push_back({function, code, text ? text : ""});
  });
  sv_option('O', "timeout=0");
  oci_fault_would_block("oclose", 0, 1);
  EXPECT_EQ(sv_close_cursor(c), 0);
  oci_fault_would_block(nullptr, 0, 0);
  oci_settings() = oci_options{};
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].function, FNC_HS_CLST);
  EXPECT_EQ(g_lines[0].code, ORA_WOULD_BLOCK);
  EXPECT_EQ(g_lines[0].text.rfind("(oclose) ORA-03123", 0), 0u) << g_lines[0].text;
  sv_set_error_line_hook(nullptr);

  sv_memory_refused();
  EXPECT_EQ(sv_status(sv_last_error), HSMEMORY);
  EXPECT_TRUE(sv_error_line(session_, sv_last_error).logged);
}

}  // namespace

namespace {

std::vector<int32_t> fetch_all(SVSTMT* sel, int32_t block) {
  std::vector<int32_t> got;
  for (;;) {
    const int32_t n = sv_fetch(sel, block);
    if (n < 0) break;
    for (int32_t r = 0; r < n; ++r) {
      double x = 0;
      std::memcpy(&x, sel->results->var[0].data + static_cast<size_t>(r) * sel->results->var[0].width, sizeof x);
      got.push_back(static_cast<int32_t>(x));
    }
    if (n < block) break;
  }
  return got;
}

// A query's rows are read from the server in blocks as the fetches ask for them, and a commit of
// another session of the same login in between leaves the reading where it was.
TEST_F(OracleServer, SelectsAreReadInBlocksAcrossAnotherSessionsCommit) {
  oracle_run(login(), {"CREATE TABLE T (A NUMBER(5))", "INSERT INTO T (A) SELECT g FROM generate_series(1, 250) g"});
  SVSESS* other = sv_open(params());
  ASSERT_NE(other, nullptr) << sv_last_error;
  SVSTMT* sel = prepare("SELECT A FROM T ORDER BY A", 0, 40);
  ASSERT_NE(sel, nullptr) << sv_last_error;
  ASSERT_EQ(sv_exec(sel), 0) << sv_errmsg(session_, sv_last_error);
  ASSERT_EQ(sv_fetch(sel, 40), 40);
  std::string insert = "INSERT INTO T (A) VALUES (999)";
  SVSTMT* ins = sv_prepare_ex(other, insert.data(), nullptr, nullptr, 1);
  ASSERT_NE(ins, nullptr) << sv_last_error;
  ASSERT_EQ(sv_exec(ins), 0);
  ASSERT_EQ(sv_commit(other), 0);
  const std::vector<int32_t> rest = fetch_all(sel, 40);
  ASSERT_EQ(rest.size(), 210u);
  for (size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(rest[i], static_cast<int32_t>(i) + 41);
  EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
  EXPECT_EQ(sv_close_cursor(sel), 0);
  EXPECT_EQ(sv_close_cursor(ins), 0);
  EXPECT_EQ(sv_close(other), 0);
  EXPECT_EQ(stored("SELECT COUNT(*) FROM T"), (std::vector<int32_t>{251}));
}

}  // namespace
