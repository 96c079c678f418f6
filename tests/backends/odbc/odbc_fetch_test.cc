// Fetching a cursor's rows: rowsets and row by row, the end of the data, dates and times in the
// historian's forms, and the buffering of an open result set on a data source that runs one select
// at a time (its "vidud.ini" section says SingleThreadSelect), through the scripted driver and on
// the three real servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "backends/odbc/odbc_backend.h"
#include "backends/odbc/odbc_rows.h"
#include "lib/dt_display.h"
#include "lib/hs_names.h"
#include "lib/msgcat.h"
#include "tests/backends/odbc/odbc_fixture.h"

using nlohmann::json;

namespace {

// One result column as the describes make it.
struct column {
  uint16_t type;
  uint16_t width;
  int16_t sql_class;
  uint16_t sql_len;
  int32_t sql_type;
};

const column kText{SVDA_MESSAGE, 33, SVDA_CLASS_CHARACTER, 32, SQL_VARCHAR};
const column kLong{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, 10, SQL_INTEGER};

svda_ptr descriptor(const std::vector<column>& columns, int32_t capacity, int16_t direction = SVDA_DIR_OUTPUT) {
  svda_ptr d(svda_new(static_cast<int32_t>(columns.size())));
  for (size_t i = 0; i < columns.size(); ++i) {
    svda_var& v = d->var[i];
    v.type = columns[i].type;
    v.width = columns[i].width;
    v.sql_class = columns[i].sql_class;
    v.sql_len = columns[i].sql_len;
    v.direction = direction;
    odbc_var_sql_type(v) = columns[i].sql_type;
  }
  if (capacity > 0) {
    EXPECT_EQ(svda_alloc_rows(d.get(), capacity), 0);
  }
  return d;
}

std::string text_at(const SVDA* d, int entry, int row) {
  const svda_var& v = d->var[entry];
  return std::string(reinterpret_cast<const char*>(v.data + size_t(row) * v.width));
}

int32_t long_at(const SVDA* d, int entry, int row) {
  int32_t x;
  std::memcpy(&x, d->var[entry].data + size_t(row) * d->var[entry].width, 4);
  return x;
}

int32_t status_now() { return sv_status(sv_last_error); }

// --- Values in the historian's forms ---------------------------------------------------------------

struct datetime_case {
  int32_t sql_type;
  SQL_TIMESTAMP_STRUCT in;  // the fields the SQL type has are used
  const char* text;         // in the default display formats
  int32_t seconds;          // since 1980-01-01
};

TEST(OdbcFetchValues, DatesAndTimesBecomeDisplayTextsAndSeconds) {
  sv_layout_use(&sv_backend_layout);
  dt_reset_display_formats();
  const datetime_case cases[] = {
      {SQL_TIMESTAMP, {2026, 12, 14, 8, 30, 0, 125000000}, "20261214083000125", 1481704200},
      {SQL_TIMESTAMP, {2024, 2, 29, 23, 59, 59, 0}, "20240229235959000", 1393718399},
      {SQL_TIME, {0, 0, 0, 8, 30, 15, 0}, "083015000", 8 * 3600 + 30 * 60 + 15},
      {SQL_DATE, {1980, 1, 2, 0, 0, 0, 0}, "19800102", 86400},
      {SQL_DATE, {1975, 6, 1, 0, 0, 0, 0}, "", 0},  // before 1980: no seconds
  };
  for (const datetime_case& c : cases) {
    SCOPED_TRACE(c.text);
    const uint16_t size = c.sql_type == SQL_TIMESTAMP ? 16 : 6;
    uint8_t structure[16] = {};
    if (c.sql_type == SQL_TIMESTAMP) {
      std::memcpy(structure, &c.in, sizeof c.in);
    } else if (c.sql_type == SQL_TIME) {
      const SQL_TIME_STRUCT t{c.in.hour, c.in.minute, c.in.second};
      std::memcpy(structure, &t, sizeof t);
    } else {
      const SQL_DATE_STRUCT t{c.in.year, c.in.month, c.in.day};
      std::memcpy(structure, &t, sizeof t);
    }
    svda_ptr d = descriptor({{SVDA_MESSAGE, 24, SVDA_CLASS_DATE, size, c.sql_type},
                             {SVDA_LONG_ANALOG, 4, SVDA_CLASS_DATE, size, c.sql_type},
                             {SVDA_FLOAT, 8, SVDA_CLASS_DATE, size, c.sql_type},
                             {SVDA_MESSAGE, 5, SVDA_CLASS_DATE, size, c.sql_type}},
                            1);
    for (int e = 0; e < 4; ++e) odbc_datetime_to_value(d->var[e], structure, d->var[e].data);
    if (*c.text) {
      EXPECT_EQ(text_at(d.get(), 0, 0), c.text);
    }
    EXPECT_EQ(long_at(d.get(), 1, 0), c.seconds);
    double f;
    std::memcpy(&f, d->var[2].data, 8);
    EXPECT_EQ(f, c.seconds);
    if (*c.text) {
      EXPECT_EQ(text_at(d.get(), 3, 0), std::string(c.text).substr(0, 4));  // width - 1 characters
    }
  }
  // Another SQL type leaves the value alone.
  svda_ptr d = descriptor({{SVDA_LONG_ANALOG, 4, SVDA_CLASS_DATE, 16, SQL_VARCHAR}}, 1);
  const int32_t before = 77;
  std::memcpy(d->var[0].data, &before, 4);
  uint8_t structure[16] = {1, 2, 3};
  odbc_datetime_to_value(d->var[0], structure, d->var[0].data);
  EXPECT_EQ(long_at(d.get(), 0, 0), 77);
}

TEST(OdbcFetchValues, PostprocessingMarksNullsAndCutTextsAndTrimsBlanks) {
  sv_layout_use(&sv_backend_layout);
  dt_reset_display_formats();
  svda_ptr d = descriptor({{SVDA_MESSAGE, 6, SVDA_CLASS_CHARACTER, 5, SQL_CHAR},
                           kLong,
                           {SVDA_MESSAGE, 15, SVDA_CLASS_DATE, 16, SQL_TIMESTAMP}},
                          4);
  d->var[2].conv = static_cast<uint8_t*>(zalloc(4 * 16));
  const char* texts[] = {"ab   ", "abcde", "abcdef", "x"};
  const int32_t text_ind[] = {5, 5, 6, SQL_NULL_DATA};
  for (int r = 0; r < 4; ++r) {
    std::memcpy(d->var[0].data + r * 6, texts[r], std::min<size_t>(std::strlen(texts[r]) + 1, 6));
    svda_ind_set(d.get(), d->var[0], r, text_ind[r]);
    svda_ind_set(d.get(), d->var[1], r, r == 1 ? SQL_NULL_DATA : 4);
    const SQL_TIMESTAMP_STRUCT t{2026, 12, 14, 8, 30, 0, 0};
    std::memcpy(d->var[2].conv + r * 16, &t, sizeof t);
    svda_ind_set(d.get(), d->var[2], r, r == 3 ? SQL_NULL_DATA : 16);
  }
  postprocess_fetched(d.get(), 4);
  EXPECT_EQ(text_at(d.get(), 0, 0), "ab");
  EXPECT_EQ(svda_ind_get(d.get(), d->var[0], 0), 0);
  EXPECT_EQ(text_at(d.get(), 0, 1), "abcde");
  EXPECT_EQ(svda_ind_get(d.get(), d->var[0], 1), 0);
  // Six characters in six bytes with the terminator: cut.
  EXPECT_GT(svda_ind_get(d.get(), d->var[0], 2), 0);
  EXPECT_EQ(svda_ind_get(d.get(), d->var[0], 3), SQL_NULL_DATA);
  EXPECT_EQ(svda_ind_get(d.get(), d->var[1], 0), 0);
  EXPECT_EQ(svda_ind_get(d.get(), d->var[1], 1), SQL_NULL_DATA);
  // The structure is larger than the text's width, and the whole value is still no cut one.
  EXPECT_EQ(svda_ind_get(d.get(), d->var[2], 0), 0);
  EXPECT_EQ(text_at(d.get(), 2, 0), "20261214083000");
  EXPECT_EQ(svda_ind_get(d.get(), d->var[2], 3), SQL_NULL_DATA);
}

// --- Through sessions and cursors ---------------------------------------------------------------

// A scratch application directory with its "vidud.ini", and every cursor and session closed at the
// end.
class OdbcFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    sv_layout_use(&sv_backend_layout);
    dt_reset_display_formats();
    setenv("VQAPP", settings.path("").c_str(), 1);
    write_settings("[Scripted]\nIllegalDuplicateKey=0\n[PostgreSQL]\nIllegalDuplicateKey=0\n");
  }
  void TearDown() override {
    for (SVSTMT* c : cursors) sv_close_cursor(c);
    for (SVSESS* s : sessions) sv_close(s);
    sv_shutdown();
    unsetenv("VQAPP");
  }

  void write_settings(const std::string& text) { std::ofstream(settings.path("vidud.ini")) << text; }

  odbc_session* open(const std::string& target) {
    connect_params p;
    p.target = target;
    p.database = "WRITER";
    p.client_name = "CLIENT";
    SVSESS* s = sv_open(p);
    EXPECT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
    if (s) sessions.push_back(s);
    return static_cast<odbc_session*>(s);
  }
  std::string scripted(const json& script) {
    scripts.push_back(std::make_unique<odbc_scratch>());
    return scripted_source(*scripts.back(), script);
  }
  std::vector<std::string> calls() { return read_lines(scripts.back()->path("calls.log")); }
  // The calls since the first statement was prepared (the probe's come before).
  size_t count_calls(const std::string& head) {
    std::vector<std::string> lines = calls();
    auto from = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("SQLPrepare", 0) == 0; });
    return std::count_if(from, lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
  }

  // A query with its result descriptor, executed.
  odbc_cursor* query(odbc_session* s, const std::string& sql, svda_ptr results, bool execute = true) {
    std::string text = sql;
    SVSTMT* c = sv_prepare_ex(s, text.data(), nullptr, results.release(), 1);
    EXPECT_NE(c, nullptr) << sql << ": " << sv_errmsg(s, sv_last_error);
    if (!c) return nullptr;
    cursors.push_back(c);
    if (execute) {
      EXPECT_EQ(sv_exec(c), 0) << sql << ": " << sv_errmsg(s, sv_last_error);
    }
    return static_cast<odbc_cursor*>(c);
  }
  void close(SVSTMT* c) {
    std::erase(cursors, c);
    sv_close_cursor(c);
  }

  odbc_scratch settings;
  std::vector<std::unique_ptr<odbc_scratch>> scripts;
  std::vector<SVSESS*> sessions;
  std::vector<SVSTMT*> cursors;
};

json numbered_rows(int n) {
  json rows = json::array();
  for (int i = 1; i <= n; ++i) rows.push_back({"row " + std::to_string(i), i});
  return rows;
}

json numbered_query(const std::string& sql, int n) {
  return {{"sql", sql},
          {"columns", {{{"name", "NAME"}, {"type", SQL_VARCHAR}}, {{"name", "N"}, {"type", SQL_INTEGER}}}},
          {"rows", numbered_rows(n)}};
}

struct fetch_way {
  const char* label;
  json script;          // beside the statements
  const char* call;     // the driver call that fetches
  size_t calls_for_30;  // how many of them 30 rows take, with the last that meets the end
};

TEST_F(OdbcFetch, AHundredAskedOfThirtyGivesThirtyAndTheEndOfTheData) {
  const fetch_way ways[] = {
      {"rowset", json::object(), "SQLExtendedFetch", 1},
      {"no SQLExtendedFetch", {{"functions", {"SQLParamOptions", "SQLRowCount"}}}, "SQLFetch", 31},
      {"rowset size refused",
       {{"rowset_size", {{"return", "error"}, {"diags", {{{"state", "HYC00"}, {"text", "no rowsets"}}}}}}},
       "SQLFetch",
       31},
  };
  for (const fetch_way& w : ways) {
    SCOPED_TRACE(w.label);
    json script = w.script;
    script["statements"] = json::array({numbered_query("SELECT", 30)});
    odbc_session* s = open(scripted(script));
    ASSERT_NE(s, nullptr);
    odbc_cursor* c = query(s, "SELECT NAME, N FROM T", descriptor({kText, kLong}, 100));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(sv_fetch(c, 100), 30);
    EXPECT_EQ(sv_last_error, SQL_NO_DATA_FOUND);
    EXPECT_EQ(status_now(), HSENDOFFETCH);
    EXPECT_EQ(c->results->rows, 30);
    for (int r : {0, 1, 29}) {
      EXPECT_EQ(text_at(c->results, 0, r), "row " + std::to_string(r + 1));
      EXPECT_EQ(long_at(c->results, 1, r), r + 1);
    }
    EXPECT_EQ(count_calls(w.call), w.calls_for_30);
    EXPECT_EQ(calls().back(), "SQLFreeStmt CLOSE");  // the result set is closed at its end
    // A fetch after the end tells the end again, without asking the driver.
    const size_t calls_at_end = calls().size();
    EXPECT_EQ(sv_fetch(c, 100), 0);
    EXPECT_EQ(sv_last_error, SQL_NO_DATA_FOUND);
    EXPECT_EQ(status_now(), HSENDOFFETCH);
    EXPECT_EQ(calls().size(), calls_at_end);
    close(c);
  }
}

TEST_F(OdbcFetch, RowByRowKeepsTheFirstRowInRowZero) {
  odbc_session* s = open(scripted({{"functions", json::array()}, {"statements", {numbered_query("SELECT", 5)}}}));
  ASSERT_NE(s, nullptr);
  odbc_cursor* c = query(s, "SELECT NAME, N FROM T", descriptor({kText, kLong}, 10));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sv_fetch(c, 0), -1);  // no row asked
  EXPECT_STREQ(sv_errmsg(s, sv_last_error), msgcat_lookup("ODBCERR_FETCHARGS"));
  EXPECT_EQ(sv_fetch(c, 3), 3);
  EXPECT_EQ(sv_last_error, 0);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(long_at(c->results, 1, r), r + 1);
  EXPECT_EQ(text_at(c->results, 0, 0), "row 1");
  EXPECT_EQ(sv_fetch(c, 3), 2);
  EXPECT_EQ(status_now(), HSENDOFFETCH);
  EXPECT_EQ(long_at(c->results, 1, 0), 4);
  EXPECT_EQ(long_at(c->results, 1, 1), 5);
}

// The SQLSRV32 driver fetches a procedure call's rows one at a time, whatever it offers.
TEST_F(OdbcFetch, ProcedureCallOnTheSqlsrv32DriverIsFetchedRowByRow) {
  odbc_session* s = open(scripted({{"dbms_name", "SQL Server"},
                                   {"driver_name", "SQLSRV32.DLL"},
                                   {"statements", {numbered_query("{call", 3)}}}));
  ASSERT_NE(s, nullptr);
  odbc_cursor* c = query(s, "{call READ_ROWS}", descriptor({kText, kLong}, 10));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sv_fetch(c, 10), 3);
  EXPECT_EQ(count_calls("SQLExtendedFetch"), 0u);
  EXPECT_EQ(count_calls("SQLFetch"), 4u);
  EXPECT_EQ(count_calls("SQLSetStmtAttr 9 "), 0u);
}

// --- One select at a time ------------------------------------------------------------------------

// The single-thread-select cases, on the scripted driver and on PostgreSQL: each source gives a
// session on which the table T_ROWS of 100 numbered rows can be read.
class SingleThreadSelect : public OdbcFetch, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    OdbcFetch::SetUp();
    write_settings("[Scripted]\nIllegalDuplicateKey=0\nSingleThreadSelect=Y\n"
                   "[PostgreSQL]\nIllegalDuplicateKey=0\nSingleThreadSelect=1\n");
    table = odbc_unique_name("VQ_STS");
    if (real()) {
      std::string text = odbc_source_from_env("VQ_ODBC_PG");
      ASSERT_FALSE(text.empty());
      ASSERT_TRUE(SQL_SUCCEEDED(link.connect(text)));
      link.exec_diags("DROP TABLE " + table);
      SQLRETURN rc = 0;
      link.exec_diags("CREATE TABLE " + table + " (NAME varchar(32), N integer)", &rc);
      ASSERT_EQ(rc, SQL_SUCCESS);
      link.exec_diags("INSERT INTO " + table + " SELECT 'row ' || g, g FROM generate_series(1, 100) g", &rc);
      ASSERT_EQ(rc, SQL_SUCCESS);
      session = open(text);
    } else {
      session = open(scripted({{"statements", {numbered_query("SELECT", 100)}}}));
    }
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(session->connection->flags & ODBC_SINGLE_THREAD_SELECT);
  }
  void TearDown() override {
    OdbcFetch::TearDown();
    if (real()) link.exec_diags("DROP TABLE " + table);
  }
  bool real() const { return std::string(GetParam()) == "PostgreSQL"; }

  // The scripted query gives all its rows whatever the WHERE says: a session on a script of n rows.
  void scripted_rows(int n) {
    if (real()) return;
    session = open(scripted({{"statements", {numbered_query("SELECT", n)}}}));
    ASSERT_NE(session, nullptr);
  }
  // The first n rows of T_ROWS, in order.
  odbc_cursor* rows(int n, int capacity) {
    return query(session, "SELECT NAME, N FROM " + table + " WHERE N <= " + std::to_string(n) + " ORDER BY N",
                 descriptor({kText, kLong}, capacity));
  }
  // Another statement of the session, which drains the open result set.
  void other_statement() {
    odbc_cursor* c = query(session, "SELECT NAME, N FROM " + table + " WHERE N = 1", descriptor({kText, kLong}, 1), false);
    ASSERT_NE(c, nullptr);
  }

  odbc_link link;
  std::string table;
  odbc_session* session = nullptr;
};

TEST_P(SingleThreadSelect, AQueryReachesTheDriverAtItsFirstFetch) {
  odbc_cursor* c = rows(10, 50);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->state, ODBC_DEFERRED);
  if (!real()) {
    EXPECT_EQ(count_calls("SQLExecute"), 0u);
  }
  EXPECT_EQ(sv_fetch(c, 4), 4);
  if (!real()) {
    EXPECT_EQ(count_calls("SQLExecute"), 1u);
  }
  EXPECT_EQ(c->state, ODBC_FETCHING);
  EXPECT_EQ(long_at(c->results, 1, 3), 4);

  // A query with a parameter waits the same way, and runs with its value.
  scripted_rows(3);
  svda_ptr params = descriptor({kLong}, 1, SVDA_DIR_INPUT);
  const int32_t three = 3;
  std::memcpy(params->var[0].data, &three, 4);
  svda_ind_set(params.get(), params->var[0], 0, 0);
  params->rows = 1;
  std::string sql = "SELECT NAME, N FROM " + table + " WHERE N <= ? ORDER BY N";
  SVSTMT* p = sv_prepare_ex(session, sql.data(), params.release(), descriptor({kText, kLong}, 10).release(), 1);
  ASSERT_NE(p, nullptr) << sv_errmsg(session, sv_last_error);
  cursors.push_back(p);
  EXPECT_EQ(sv_exec(p), 0);
  EXPECT_EQ(static_cast<odbc_cursor*>(p)->state, ODBC_DEFERRED);
  EXPECT_EQ(sv_fetch(p, 10), 3) << sv_errmsg(session, sv_last_error);
  EXPECT_EQ(status_now(), HSENDOFFETCH);
  EXPECT_EQ(long_at(p->results, 1, 2), 3);
}

TEST_P(SingleThreadSelect, ADrainKeepsTheRestOfASmallResultSetToItsEnd) {
  scripted_rows(12);
  odbc_cursor* c = rows(12, 50);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(sv_fetch(c, 2), 2);
  other_statement();  // 10 rows still open
  EXPECT_EQ(c->state, ODBC_DRAINED_TO_END);
  EXPECT_EQ(c->buffered_rows, 10);
  EXPECT_EQ(sv_last_error, 0);
  EXPECT_EQ(sv_fetch(c, 5), 5);
  EXPECT_EQ(sv_last_error, 0);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(long_at(c->results, 1, r), r + 3);
  EXPECT_EQ(sv_fetch(c, 10), 5);
  EXPECT_EQ(status_now(), HSENDOFFETCH);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(long_at(c->results, 1, r), r + 8);
  EXPECT_EQ(text_at(c->results, 0, 4), "row 12");
  EXPECT_EQ(c->state, ODBC_IDLE);
}

TEST_P(SingleThreadSelect, ADrainThatMayHaveLostRowsRefusesToServeBeyondThem) {
  odbc_cursor* c = rows(100, 20);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(sv_fetch(c, 1), 1);
  other_statement();
  EXPECT_EQ(c->state, ODBC_DRAINED);
  EXPECT_EQ(c->buffered_rows, 20);
  EXPECT_EQ(sv_fetch(c, 20), 20);  // what it holds it serves
  EXPECT_EQ(long_at(c->results, 1, 19), 21);
  EXPECT_EQ(sv_fetch(c, 1), -1);
  EXPECT_EQ(sv_last_error, ODBC_OWN_KEY);
  EXPECT_STREQ(sv_errmsg(session, sv_last_error), msgcat_lookup("SYBERR_CANCELLED"));
  EXPECT_EQ(c->state, ODBC_IDLE);
}

TEST_P(SingleThreadSelect, AskingMoreThanADrainKeptIsCancelled) {
  odbc_cursor* c = rows(100, 20);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(sv_fetch(c, 1), 1);
  other_statement();
  EXPECT_EQ(sv_fetch(c, 25), -1);
  EXPECT_EQ(sv_last_error, ODBC_OWN_KEY);
  EXPECT_STREQ(sv_errmsg(session, sv_last_error), msgcat_lookup("SYBERR_CANCELLED"));
}

// A result set read to its last row but not past it: the drain finds nothing more, and the next
// fetch is told the end of the data, not that rows were lost.
TEST_P(SingleThreadSelect, DrainingAnExhaustedResultSetEndsInTheEndOfTheData) {
  scripted_rows(3);
  odbc_cursor* c = rows(3, 10);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(sv_fetch(c, 3), 3);
  other_statement();
  EXPECT_EQ(c->state, ODBC_DRAINED_TO_END);
  EXPECT_EQ(sv_fetch(c, 3), 0);
  EXPECT_EQ(sv_last_error, SQL_NO_DATA_FOUND);
  EXPECT_EQ(status_now(), HSENDOFFETCH);
}

// Draining serves another cursor's fetch and a close too; a drained cursor that runs again reads
// its new result set.
TEST_P(SingleThreadSelect, FetchAndExecuteOfAnotherCursorDrainAndABufferedCursorRunsAgain) {
  scripted_rows(6);
  odbc_cursor* a = rows(6, 10);
  odbc_cursor* b = rows(6, 10);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(sv_fetch(a, 2), 2);
  ASSERT_EQ(sv_fetch(b, 1), 1);  // drains a
  EXPECT_EQ(a->state, ODBC_DRAINED_TO_END);
  EXPECT_EQ(a->buffered_rows, 4);
  EXPECT_EQ(sv_exec(a), 0);  // drains b; a runs again
  EXPECT_EQ(b->state, ODBC_DRAINED_TO_END);
  EXPECT_EQ(sv_fetch(a, 10), 6);
  EXPECT_EQ(long_at(a->results, 1, 0), 1);
  EXPECT_EQ(sv_fetch(b, 10), 5);
  EXPECT_EQ(long_at(b->results, 1, 0), 2);
}

INSTANTIATE_TEST_SUITE_P(Odbc, SingleThreadSelect, ::testing::Values("Scripted", "PostgreSQL"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// --- The real servers ------------------------------------------------------------------------------

class RealFetch : public OdbcFetch, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    OdbcFetch::SetUp();
    std::string text = odbc_source_from_env(GetParam());
    ASSERT_FALSE(text.empty());
    if (std::string(GetParam()) == "VQ_ODBC_SQLITE") text += ";DATABASE=" + settings.path("sqlite.db");
    ASSERT_TRUE(SQL_SUCCEEDED(link.connect(text)));
    table = odbc_unique_name("VQ_FETCH");
    link.exec_diags("DROP TABLE " + table);
    session = open(text);
    ASSERT_NE(session, nullptr);
  }
  void TearDown() override {
    OdbcFetch::TearDown();
    link.exec_diags("DROP TABLE " + table);
  }
  void run(const std::string& sql) {
    SQLRETURN rc = 0;
    std::vector<odbc_diag> d = link.exec_diags(sql, &rc);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << (d.empty() ? "" : d[0].text);
  }

  odbc_link link;
  std::string table;
  odbc_session* session = nullptr;
};

TEST_P(RealFetch, AHundredAskedOfThirtyGivesThirtyThenTheEndAgainAndAgain) {
  run("CREATE TABLE " + table + " (NAME varchar(32), N integer)");
  for (int i = 1; i <= 30; ++i) run("INSERT INTO " + table + " VALUES ('row " + std::to_string(i) + "  ', " + std::to_string(i) + ")");
  odbc_cursor* c = query(session, "SELECT NAME, N FROM " + table + " ORDER BY N", descriptor({kText, kLong}, 100));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sv_fetch(c, 100), 30);
  EXPECT_EQ(sv_last_error, SQL_NO_DATA_FOUND);
  EXPECT_EQ(status_now(), HSENDOFFETCH);
  for (int r : {0, 14, 29}) {
    EXPECT_EQ(text_at(c->results, 0, r), "row " + std::to_string(r + 1));  // without its blanks
    EXPECT_EQ(long_at(c->results, 1, r), r + 1);
  }
  for (int again = 0; again < 2; ++again) {  // the end stays the end
    EXPECT_EQ(sv_fetch(c, 100), 0);
    EXPECT_EQ(sv_last_error, SQL_NO_DATA_FOUND);
    EXPECT_EQ(status_now(), HSENDOFFETCH);
  }
}

TEST_P(RealFetch, DatesAndTimesComeAsDisplayTextsAndAsSeconds) {
  const bool maria = std::string(GetParam()) == "VQ_ODBC_MARIADB";
  run("CREATE TABLE " + table + " (D date, T time, TS " + std::string(maria ? "datetime(3)" : "timestamp") + ")");
  run("INSERT INTO " + table + " VALUES ('2026-12-14', '08:30:15', '2026-12-14 08:30:00.125')");
  run("INSERT INTO " + table + " VALUES (NULL, NULL, NULL)");
  const column as_text[] = {{SVDA_MESSAGE, 24, SVDA_CLASS_DATE, 6, SQL_DATE},
                            {SVDA_MESSAGE, 24, SVDA_CLASS_DATE, 6, SQL_TIME},
                            {SVDA_MESSAGE, 24, SVDA_CLASS_DATE, 16, SQL_TIMESTAMP}};
  const column as_seconds[] = {{SVDA_LONG_ANALOG, 4, SVDA_CLASS_DATE, 6, SQL_DATE},
                               {SVDA_LONG_ANALOG, 4, SVDA_CLASS_DATE, 6, SQL_TIME},
                               {SVDA_LONG_ANALOG, 4, SVDA_CLASS_DATE, 16, SQL_TIMESTAMP}};
  const std::string select = "SELECT D, T, TS FROM " + table + " ORDER BY D";
  odbc_cursor* c = query(session, select, descriptor({as_text[0], as_text[1], as_text[2]}, 5));
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(sv_fetch(c, 5), 2);
  // NULLs sort first on some servers and last on others.
  const int value_row = svda_ind_get(c->results, c->results->var[0], 0) == SQL_NULL_DATA ? 1 : 0;
  EXPECT_EQ(text_at(c->results, 0, value_row), "20261214");
  EXPECT_EQ(text_at(c->results, 1, value_row), "083015000");
  EXPECT_EQ(text_at(c->results, 2, value_row), "20261214083000125");
  for (int e = 0; e < 3; ++e) {
    EXPECT_EQ(svda_ind_get(c->results, c->results->var[e], value_row), 0);
    EXPECT_EQ(svda_ind_get(c->results, c->results->var[e], 1 - value_row), SQL_NULL_DATA);
  }
  odbc_cursor* s = query(session, select, descriptor({as_seconds[0], as_seconds[1], as_seconds[2]}, 5));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(sv_fetch(s, 5), 2);
  EXPECT_EQ(long_at(s->results, 0, value_row), 1481673600);
  EXPECT_EQ(long_at(s->results, 1, value_row), 8 * 3600 + 30 * 60 + 15);
  EXPECT_EQ(long_at(s->results, 2, value_row), 1481704200);
}

// Written through parameters and read back, as display texts and as seconds: each server keeps
// the date, the time and the timestamp to its millisecond.
TEST_P(RealFetch, DatesAndTimesRoundTripAsTextsAndAsSeconds) {
  const bool maria = std::string(GetParam()) == "VQ_ODBC_MARIADB";
  const std::string stamp = maria ? "datetime(3)" : "timestamp(3)";
  run("CREATE TABLE " + table + " (K integer, D date, T time, TS " + stamp + ", S " + stamp + ")");
  struct row {
    const char *date, *time, *stamp;
    int32_t date_seconds, time_seconds, stamp_seconds;
  };
  const row rows[] = {
      {"20261214", "083015000", "20261214083000125", 1481673600, 30615, 1481704200},
      {"19991231", "235959000", "19991231235959999", 631065600, 86399, 631151999},
      {"20240229", "000000000", "20240229000000000", 1393632000, 0, 1393632000},
  };
  const column text_date{SVDA_MESSAGE, 24, SVDA_CLASS_DATE, 10, SQL_DATE};
  const column text_time{SVDA_MESSAGE, 24, SVDA_CLASS_DATE, 8, SQL_TIME};
  const column text_stamp{SVDA_MESSAGE, 24, SVDA_CLASS_DATE, 23, SQL_TIMESTAMP};
  const column long_stamp{SVDA_LONG_ANALOG, 4, SVDA_CLASS_DATE, 19, SQL_TIMESTAMP};
  svda_ptr params = descriptor({kLong, text_date, text_time, text_stamp, long_stamp}, 3, SVDA_DIR_INPUT);
  for (int k = 0; k < 3; ++k) {
    const int32_t key = k + 1;
    std::memcpy(params->var[0].data + k * 4, &key, 4);
    const char* texts[] = {rows[k].date, rows[k].time, rows[k].stamp};
    for (int e = 1; e <= 3; ++e) std::strcpy(reinterpret_cast<char*>(params->var[e].data + k * 24), texts[e - 1]);
    // The timestamp as seconds has no milliseconds.
    std::memcpy(params->var[4].data + k * 4, &rows[k].stamp_seconds, 4);
    for (int e = 0; e < 5; ++e) svda_ind_set(params.get(), params->var[e], k, 0);
  }
  params->rows = 3;
  std::string insert = "INSERT INTO " + table + " (K, D, T, TS, S) VALUES (?, ?, ?, ?, ?)";
  SVSTMT* in = sv_prepare_ex(session, insert.data(), params.release(), nullptr, 1);
  ASSERT_NE(in, nullptr) << sv_errmsg(session, sv_last_error);
  cursors.push_back(in);
  // MariaDB Connector/ODBC leaks 40 bytes for each date or time value of a parameter array
  // (LeakSanitizer sees it inside the driver): its rows go one at a time.
  if (maria) session->non_batch = 1;
  int32_t index = 0;
  ASSERT_EQ(sv_exec_array(in, 3, &index), 0) << sv_errmsg(session, sv_last_error);

  const std::string select = "SELECT D, T, TS, S FROM " + table + " ORDER BY K";
  odbc_cursor* t = query(session, select, descriptor({text_date, text_time, text_stamp, long_stamp}, 3));
  const column long_date{SVDA_LONG_ANALOG, 4, SVDA_CLASS_DATE, 10, SQL_DATE};
  const column long_time{SVDA_LONG_ANALOG, 4, SVDA_CLASS_DATE, 8, SQL_TIME};
  odbc_cursor* n = query(session, select, descriptor({long_date, long_time, long_stamp, text_stamp}, 3));
  ASSERT_TRUE(t && n);
  ASSERT_EQ(sv_fetch(t, 3), 3) << sv_errmsg(session, sv_last_error);
  ASSERT_EQ(sv_fetch(n, 3), 3) << sv_errmsg(session, sv_last_error);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(rows[k].stamp);
    EXPECT_EQ(text_at(t->results, 0, k), rows[k].date);
    EXPECT_EQ(text_at(t->results, 1, k), rows[k].time);
    EXPECT_EQ(text_at(t->results, 2, k), rows[k].stamp);
    EXPECT_EQ(long_at(t->results, 3, k), rows[k].stamp_seconds);
    EXPECT_EQ(long_at(n->results, 0, k), rows[k].date_seconds);
    EXPECT_EQ(long_at(n->results, 1, k), rows[k].time_seconds);
    EXPECT_EQ(long_at(n->results, 2, k), rows[k].stamp_seconds);
    EXPECT_EQ(text_at(n->results, 3, k), std::string(rows[k].stamp).substr(0, 14) + "000");
  }
}

long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// A result of two million rows is read from the server as the fetches ask for it: executing it
// keeps the process within a few MB (it took some 140 MB when the driver read the whole result
// at once), and blocks of it come in order. (What the fetches churn through stays in the address
// sanitizer's quarantine of freed blocks, so only the execution's share is measured here.)
class RealFetchInPieces : public RealFetch {};

TEST_P(RealFetchInPieces, TwoMillionRowsKeepResidentMemoryWithinAFewMegabytes) {
  const long before = resident_kb();
  const std::string rows = std::string(GetParam()) == "VQ_ODBC_SQLITE"
                               ? "WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s LIMIT 2000000) "
                                 "SELECT g, 'row ' || g FROM s"
                               : "SELECT g, 'row ' || g FROM generate_series(1, 2000000) g";
  odbc_cursor* c = query(session, rows, descriptor({kLong, kText}, 100));
  ASSERT_NE(c, nullptr);
  EXPECT_LT(resident_kb() - before, 8 * 1024) << "kB taken by the execution";
  int32_t next = 1;
  for (int block = 0; block < 50; ++block) {
    ASSERT_EQ(sv_fetch(c, 100), 100) << sv_errmsg(session, sv_last_error);
    for (int r : {0, 99}) {
      EXPECT_EQ(long_at(c->results, 0, r), next + r);
      EXPECT_EQ(text_at(c->results, 1, r), "row " + std::to_string(next + r));
    }
    next += 100;
  }
  close(c);
}

INSTANTIATE_TEST_SUITE_P(Odbc, RealFetchInPieces, ::testing::Values("VQ_ODBC_PG", "VQ_ODBC_SQLITE"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string env = info.param;
                           return env.substr(env.rfind('_') + 1);
                         });

INSTANTIATE_TEST_SUITE_P(Odbc, RealFetch, ::testing::Values("VQ_ODBC_PG", "VQ_ODBC_MARIADB", "VQ_ODBC_SQLITE"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string env = info.param;
                           return env.substr(env.rfind('_') + 1);
                         });

}  // namespace

// Two sessions on one connection: A has read part of a result when B's serial number fails, and
// its transaction of its own is rolled back. Where the source's rollback closes cursors, A's
// next fetch tells that its result was lost (not the end of its rows), once, and an execution
// serves again; where it keeps them, A reads on.
TEST_F(OdbcFetch, AnotherSessionsRollbackThatEndsTheResultIsToldNotTheEnd) {
  struct rollback_case {
    const char* label;
    int cursor_rollback;
    bool lost;
  };
  const rollback_case cases[] = {{"rollback closes cursors", SQL_CB_CLOSE, true},
                                 {"rollback keeps cursors", SQL_CB_PRESERVE, false}};
  for (const rollback_case& k : cases) {
    SCOPED_TRACE(k.label);
    const json failed_update = {{"sql", "UPDATE SERIAL"},
                                {"return", "error"},
                                {"diags", {{{"state", "40001"}, {"native", 1}, {"text", "deadlock"}}}}};
    // The SERIAL table's columns, as the serial statements describe them.
    const json serial_columns = {{"sql", "SELECT TABLE_REF"},
                                 {"columns", {{{"name", "TABLE_REF"}, {"type", SQL_VARCHAR}, {"size", 32}},
                                              {{"name", "KEY_REF"}, {"type", SQL_VARCHAR}, {"size", 64}}}}};
    const json serial_values = {
        {"sql", "SELECT CUR_VAL"},
        {"columns", {{{"name", "CUR_VAL"}, {"type", SQL_INTEGER}}, {{"name", "INCR_VAL"}, {"type", SQL_INTEGER}}}}};
    const std::string target =
        scripted({{"cursor_rollback", k.cursor_rollback},
                  {"statements", {serial_columns, serial_values, failed_update, numbered_query("SELECT", 10)}}});
    odbc_session* a = open(target);
    odbc_session* b = open(target);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->connection, b->connection);
    odbc_cursor* c = query(a, "SELECT NAME, N FROM T", descriptor({kText, kLong}, 3));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(sv_fetch(c, 3), 3);
    char table[] = "T", key[] = "K";
    int32_t value = 0;
    EXPECT_EQ(sv_next_serialid(b, table, key, &value), -1);
    const int got = sv_fetch(c, 3);
    if (k.lost) {
      EXPECT_EQ(got, -1);
      EXPECT_EQ(status_now(), HSDBERROR);
      EXPECT_STREQ(sv_errmsg(a, sv_last_error), msgcat_lookup("ODBCERR_RESULTLOST"));
      // Told once; the next execution reads the result from its start.
      EXPECT_EQ(sv_fetch(c, 3), 0);
      EXPECT_EQ(status_now(), HSENDOFFETCH);
      ASSERT_EQ(sv_exec(c), 0);
      EXPECT_EQ(sv_fetch(c, 3), 3);
      EXPECT_EQ(text_at(c->results, 0, 0), "row 1");
    } else {
      EXPECT_EQ(got, 3);
      EXPECT_EQ(text_at(c->results, 0, 0), "row 4");
    }
    close(c);
  }
}
