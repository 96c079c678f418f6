// Parameter arrays on PostgreSQL stay one query string whatever ran on the cursor before them:
// one-row executions first, between arrays, or a failed array. The server stamps each row with
// statement_timestamp(), the time it received the message that carried the row's statement, so
// the rows of an array sent as one query string share one stamp and rows sent one by one do not.
#include <cctype>
#include <cstring>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "tests/backends/odbc/odbc_statement_fixture.h"

namespace {

struct sequence_case {
  const char* name;
  std::vector<int32_t> executions;  // rows of each EXEC in turn
  int32_t duplicate_execution;      // the EXEC (index) whose row 40 repeats the first row logged; -1 none
};

void PrintTo(const sequence_case& k, std::ostream* out) { *out << k.name; }

const sequence_case sequences[] = {
    {"one row, then an array", {1, 100}, -1},
    {"rows and arrays in turn", {1, 1, 100, 1, 100}, -1},
    {"an array first", {100, 1, 100}, -1},
    {"a failed array after a row, then another", {1, 100, 100}, 1},
};

class ArrayBatch : public OdbcStatement, public ::testing::WithParamInterface<sequence_case> {
 protected:
  void SetUp() override {
    OdbcStatement::SetUp();
    table = odbc_unique_name("VQ_ARRAYS");
    ASSERT_TRUE(SQL_SUCCEEDED(link.connect(real_target("VQ_ODBC_PG"))));
    link.exec("DROP TABLE " + table);
    ASSERT_TRUE(SQL_SUCCEEDED(link.exec("CREATE TABLE " + table +
                                        " (TAG VARCHAR(32) UNIQUE, N INTEGER, AT TIMESTAMPTZ DEFAULT statement_timestamp())")))
        << link.diags()[0].text;
    SQLFreeStmt(link.stmt(), SQL_CLOSE);
    s = real("VQ_ODBC_PG");
    ASSERT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
  }
  void TearDown() override {
    if (s) close(s);
    SQLFreeStmt(link.stmt(), SQL_CLOSE);
    link.exec("DROP TABLE " + table);
    OdbcStatement::TearDown();
  }

  // How many stamps the rows numbered from to to - 1 carry.
  std::string stamps(int32_t from, int32_t to) {
    SQLFreeStmt(link.stmt(), SQL_CLOSE);
    return link.scalar("SELECT count(DISTINCT AT) FROM " + table + " WHERE N >= " + std::to_string(from) +
                       " AND N < " + std::to_string(to));
  }

  // The insert of (TAG, N) prepared for arrays of up to 100 rows; its parameters in *params.
  SVSTMT* prepare_insert(SVDA** params) {
    *params = odbc_descriptor({{SVDA_MESSAGE, 33, SVDA_CLASS_CHARACTER, 0, 32}, {SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER}}, 100);
    std::string text = "INSERT INTO " + table + " (TAG, N) VALUES (?, ?)";
    SVSTMT* c = sv_prepare_ex(s, text.data(), *params, nullptr, 1);
    if (!c) ADD_FAILURE() << sv_errmsg(s, sv_last_error);
    return c;
  }

  // Row r of the parameters: the tag numbered tag, N = n.
  static void put_row(SVDA* p, int32_t r, int32_t tag, int32_t n) {
    odbc_put_text(p, 0, r, "tag " + std::to_string(tag));
    odbc_put_long(p, 1, r, n);
  }

  // The session's plans prepared on the server for the insert.
  int32_t plans_in_session() {
    SVDA* r = odbc_descriptor({{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER}}, 1);
    std::string text = "SELECT CAST(count(*) AS INTEGER) FROM pg_prepared_statements WHERE statement LIKE 'INSERT INTO " +
                       table + " %'";
    SVSTMT* c = sv_prepare_ex(s, text.data(), nullptr, r, 1);
    if (!c) {
      ADD_FAILURE() << sv_errmsg(s, sv_last_error);
      return -1;
    }
    int32_t count = -1;
    if (sv_exec(c) == 0 && sv_fetch(c, 1) == 1) std::memcpy(&count, c->results->var[0].data, sizeof count);
    sv_close_cursor(c);
    return count;
  }

  odbc_link link;
  std::string table;
  odbc_session* s = nullptr;
};

TEST_P(ArrayBatch, EveryArrayGoesAsOneQueryString) {
  const sequence_case& k = GetParam();
  SVDA* p = nullptr;
  SVSTMT* c = prepare_insert(&p);
  ASSERT_NE(c, nullptr);
  int32_t next = 0;
  for (size_t e = 0; e < k.executions.size(); ++e) {
    const int32_t rows = k.executions[e];
    const bool duplicate = static_cast<int32_t>(e) == k.duplicate_execution;
    SCOPED_TRACE("EXEC " + std::to_string(e) + " of " + std::to_string(rows) + " rows");
    for (int32_t r = 0; r < rows; ++r) put_row(p, r, duplicate && r == 40 ? 0 : next + r, next + r);
    int32_t index = 0;
    int failures = 0;
    // As the historian's core runs a block: after a failed row it goes on with the next one.
    while (index < rows && sv_exec_array(c, rows, &index) != 0) {
      ++failures;
      EXPECT_EQ(index, 40) << sv_errmsg(s, sv_last_error);
      ++index;
    }
    EXPECT_EQ(failures, duplicate ? 1 : 0);
    if (rows > 1 && !duplicate) {
      EXPECT_EQ(stamps(next, next + rows), "1");
    }
    next += rows;
  }
  sv_close_cursor(c);
  // Every row that passed is there once.
  const int32_t sent = std::accumulate(k.executions.begin(), k.executions.end(), 0);
  SQLFreeStmt(link.stmt(), SQL_CLOSE);
  EXPECT_EQ(link.scalar("SELECT count(*) FROM " + table), std::to_string(sent - (k.duplicate_execution >= 0 ? 1 : 0)));
}

// The one-row EXECs of a cursor first run with one row keep the plan the server prepared for them,
// arrays or not (the driver plans no other statement).
class ServerPlan : public ArrayBatch {};

std::vector<sequence_case> single_row_first() {
  std::vector<sequence_case> out;
  for (const sequence_case& k : sequences)
    if (k.executions.front() == 1) out.push_back(k);
  return out;
}

TEST_P(ServerPlan, SingleRowsKeepTheirServerPlan) {
  const sequence_case& k = GetParam();
  SVDA* p = nullptr;
  SVSTMT* c = prepare_insert(&p);
  ASSERT_NE(c, nullptr);
  int32_t next = 0;
  for (int32_t rows : k.executions) {
    for (int32_t r = 0; r < rows; ++r) put_row(p, r, next + r, next + r);
    int32_t index = 0;
    ASSERT_EQ(sv_exec_array(c, rows, &index), 0) << sv_errmsg(s, sv_last_error);
    next += rows;
  }
  EXPECT_EQ(plans_in_session(), 1);
  sv_close_cursor(c);
}

std::string case_name(const ::testing::TestParamInfo<sequence_case>& i) {
  std::string name;
  for (const char* at = i.param.name; *at; ++at)
    if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Postgres, ArrayBatch, ::testing::ValuesIn(sequences), case_name);
INSTANTIATE_TEST_SUITE_P(Postgres, ServerPlan, ::testing::ValuesIn(single_row_first()), case_name);

}  // namespace
