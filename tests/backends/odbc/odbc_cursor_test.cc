// Prepared cursors of the ODBC back-end: the statement handle and the bindings made once at
// prepare, the descriptors' ownership on failure, the close, and commit and rollback by the
// connection's autocommit and transaction capability.
#include <cstring>
#include <fstream>

#include "backends/odbc/odbc_bind.h"
#include "core/backend/row_pool.h"
#include "lib/hs_names.h"
#include "tests/backends/odbc/odbc_statement_fixture.h"

using nlohmann::json;

namespace {

using Cursor = OdbcStatement;

TEST_F(Cursor, CommitAndRollbackCallTheDriverOnlyWhenTheyHaveWork) {
  struct transaction_case {
    const char* name;
    bool autocommit;
    int txn_capable;
    size_t commits, rollbacks;  // SQLEndTran calls the driver sees
  } cases[] = {
      {"autocommit", true, 2, 0, 0},
      {"manual commit", false, 2, 1, 1},
      {"no transactions", false, 0, 1, 0},
  };
  for (const transaction_case& c : cases) {
    SCOPED_TRACE(c.name);
    odbc_session* s = scripted({{"dbms_name", "Tx"}, {"autocommit", c.autocommit}, {"txn_capable", c.txn_capable}});
    ASSERT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
    EXPECT_EQ(sv_commit(s), 0);
    EXPECT_EQ(sv_rollback(s), 0);
    EXPECT_EQ(sv_last_error, 0);
    EXPECT_EQ(calls_starting("SQLEndTran COMMIT").size(), c.commits);
    EXPECT_EQ(calls_starting("SQLEndTran ROLLBACK").size(), c.rollbacks);
    close(s);
  }
}

TEST_F(Cursor, BindsEachValueTypeAndDateTimeWithTheSizesItNeeds) {
  // A timestamp goes with its milliseconds on every product: size 23, 3 digits of fraction.
  for (const char* dbms : {"Microsoft SQL Server", "SQL Server", "Informix", "SQLite"}) {
    SCOPED_TRACE(dbms);
    odbc_session* s = scripted({{"dbms_name", dbms}});
    ASSERT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
    SVDA* params = odbc_descriptor({{SVDA_MESSAGE, 21},
                                    {SVDA_ANALOG, 2, SVDA_CLASS_NUMBER},
                                    {SVDA_FLOAT, 8, SVDA_CLASS_NUMBER},
                                    {SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER},
                                    {SVDA_DIGITAL, 2, SVDA_CLASS_NUMBER, 0, 0, SVDA_DIR_OUTPUT},
                                    {SVDA_MESSAGE, 20, SVDA_CLASS_DATE, SQL_DATE, 10},
                                    {SVDA_MESSAGE, 20, SVDA_CLASS_DATE, SQL_TIME, 0},
                                    {SVDA_LONG_ANALOG, 4, SVDA_CLASS_DATE, SQL_TIMESTAMP, 16}},
                                   4);
    char text[] = "INSERT INTO T VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
    SVSTMT* c = sv_prepare_ex(s, text, params, nullptr, 1);
    ASSERT_NE(c, nullptr) << sv_errmsg(s, sv_last_error);
    EXPECT_EQ(s->cursors, c);
    EXPECT_EQ(c->session, s);
    EXPECT_STREQ(c->text, text);
    // buffer type, SQL type, column size, digits, buffer length (the driver manager gives the
    // driver the ODBC 3 codes of the date and time types)
    const std::vector<std::string> expected = {
        "SQLBindParameter 1 1 12 20 0 21",
        "SQLBindParameter 2 5 5 0 0 2",
        "SQLBindParameter 3 8 8 0 0 8",
        "SQLBindParameter 4 4 4 0 0 4",
        "SQLBindParameter 5 5 5 0 0 2",
        "SQLBindParameter 6 91 91 10 0 10",
        "SQLBindParameter 7 92 92 8 0 8",
        "SQLBindParameter 8 93 93 23 3 19",
    };
    EXPECT_EQ(calls_starting("SQLBindParameter"), expected);
    // The entry keeps the SQL type and length it was bound with; dates have their structures.
    EXPECT_EQ(odbc_var_sql_type(params->var[0]), SQL_VARCHAR);
    EXPECT_EQ(params->var[0].sql_len, 20);
    EXPECT_EQ(params->var[1].conv, static_cast<uint8_t*>(nullptr));
    EXPECT_NE(params->var[5].conv, nullptr);
    EXPECT_EQ(params->var[6].sql_len, 8);
    EXPECT_EQ(params->var[7].sql_len, 19);
    EXPECT_EQ(sv_close_cursor(c), 0);
    EXPECT_EQ(s->cursors, static_cast<SVSTMT*>(nullptr));
    EXPECT_EQ(calls_starting("SQLFreeHandle STMT").size(), 1u);
    close(s);
  }
}

TEST_F(Cursor, BindsResultColumnsByTheirBufferTypes) {
  odbc_session* s = scripted({{"dbms_name", "Informix"}});
  ASSERT_NE(s, nullptr);
  SVDA* results = odbc_descriptor({{SVDA_MESSAGE, 11, SVDA_CLASS_CHARACTER, SQL_CHAR, 10, SVDA_DIR_OUTPUT},
                                   {SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, SQL_INTEGER, 10, SVDA_DIR_OUTPUT},
                                   {SVDA_MESSAGE, 24, SVDA_CLASS_DATE, SQL_TIMESTAMP, 23, SVDA_DIR_OUTPUT}},
                                  5);
  char text[] = "SELECT A, B, C FROM T";
  SVSTMT* c = sv_prepare_ex(s, text, nullptr, results, 1);
  ASSERT_NE(c, nullptr);
  std::vector<std::string> binds = calls_starting("SQLBindCol");
  ASSERT_GE(binds.size(), 3u);
  binds.erase(binds.begin(), binds.end() - 3);  // those of the capability probe before
  EXPECT_EQ(binds, (std::vector<std::string>{"SQLBindCol 1 1", "SQLBindCol 2 4", "SQLBindCol 3 93"}));
  EXPECT_NE(results->var[2].conv, nullptr);
  sv_close_cursor(c);
}

TEST_F(Cursor, ResultsOnASingleThreadSelectSourceLeaveThePool) {
  std::ofstream(settings.path("vidud.ini")) << "[Informix]\nSingleThreadSelect=1\n[Oracle]\nX=1\n";
  for (const char* dbms : {"Informix", "Oracle"}) {
    SCOPED_TRACE(dbms);
    odbc_session* s = scripted({{"dbms_name", dbms}});
    ASSERT_NE(s, nullptr);
    SVDA* results = svda_new(1);
    results->var[0] = svda_var{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, 10, SVDA_DIR_OUTPUT, 1, {}, nullptr, nullptr, nullptr, {}};
    ASSERT_EQ(sv_alloc_rows(results, 8), 0);
    ASSERT_TRUE(sv_pool_owns(results->var[0].data));
    char text[] = "SELECT A FROM T";
    SVSTMT* c = sv_prepare_ex(s, text, nullptr, results, 1);
    ASSERT_NE(c, nullptr);
    // A drain buffers rows there that must outlive the next request's pool reset.
    const bool sts = std::string(dbms) == "Informix";
    EXPECT_EQ(sv_pool_owns(results->var[0].data) != 0, !sts);
    EXPECT_EQ(sv_pool_owns(results->var[0].ind) != 0, !sts);
    EXPECT_GE(results->capacity, 8);
    close(s);
  }
  sv_pool_release();
}

TEST_F(Cursor, DateTimeRowsMoveBetweenTheDriversAndTheDescriptorsStrides) {
  SVDA* d = odbc_descriptor({{SVDA_MESSAGE, 24, SVDA_CLASS_DATE, SQL_TIMESTAMP, 23},
                             {SVDA_MESSAGE, 11, SVDA_CLASS_DATE, SQL_DATE, 10},
                             {SVDA_MESSAGE, 11, SVDA_CLASS_CHARACTER, SQL_CHAR, 10}},
                            4);
  svda_ptr owner(d);
  d->var[0].conv = static_cast<uint8_t*>(zalloc(4 * 23));
  d->var[1].conv = static_cast<uint8_t*>(zalloc(4 * 10));
  // As a driver leaves a rowset of 4: structures side by side.
  for (int r = 0; r < 4; ++r) {
    TIMESTAMP_STRUCT t{static_cast<SQLSMALLINT>(2020 + r), 1, 2, 3, 4, 5, 0};
    DATE_STRUCT dd{static_cast<SQLSMALLINT>(1990 + r), 6, 7};
    std::memcpy(d->var[0].conv + r * sizeof t, &t, sizeof t);
    std::memcpy(d->var[1].conv + r * sizeof dd, &dd, sizeof dd);
  }
  odbc_spread_datetime_rows(d, 4);
  for (int r = 0; r < 4; ++r) {
    TIMESTAMP_STRUCT t{};
    DATE_STRUCT dd{};
    std::memcpy(&t, d->var[0].conv + r * 23, sizeof t);
    std::memcpy(&dd, d->var[1].conv + r * 10, sizeof dd);
    EXPECT_EQ(t.year, 2020 + r);
    EXPECT_EQ(t.second, 5);
    EXPECT_EQ(dd.year, 1990 + r);
    EXPECT_EQ(dd.day, 7);
  }
  odbc_pack_datetime_rows(d, 4);
  for (int r = 0; r < 4; ++r) {
    TIMESTAMP_STRUCT t{};
    std::memcpy(&t, d->var[0].conv + r * sizeof t, sizeof t);
    EXPECT_EQ(t.year, 2020 + r);
  }
}

// A product whose prepare refuses any text beginning with SELEKT as a syntax error.
json refusing_selekt() {
  return {{"dbms_name", "Informix"},
          {"statements",
           {{{"sql", "SELEKT"},
             {"prepare",
              {{"return", "error"}, {"diags", {{{"state", "42000"}, {"native", -201}, {"text", "syntax error"}}}}}}}}}};
}

TEST_F(Cursor, RejectedPrepareReportsTheDriverAndKeepsDescriptorsByOwnership) {
  odbc_session* s = scripted(refusing_selekt());
  ASSERT_NE(s, nullptr);
  for (int owns : {0, 1}) {
    SCOPED_TRACE(owns);
    SVDA* params = odbc_descriptor({{SVDA_MESSAGE, 11}}, 1);
    char text[] = "SELEKT ?";
    EXPECT_EQ(sv_prepare_ex(s, text, params, nullptr, owns), nullptr);
    EXPECT_EQ(sv_last_error, SQL_ERROR);
    const std::string message = sv_errmsg(s, sv_last_error);
    EXPECT_NE(message.find("(SQLPrepare) "), std::string::npos) << message;
    EXPECT_NE(message.find("syntax error"), std::string::npos) << message;
    // The driver manager hands an application of ODBC 2 the ODBC 2 state.
    EXPECT_NE(message.find("37000(-201)"), std::string::npos) << message;
    EXPECT_STREQ(sv_error_line(s, sv_last_error).statement, text);
    EXPECT_EQ(s->cursors, static_cast<SVSTMT*>(nullptr));
    // With owns 0 the caller still holds the descriptor (ASan tells a double free).
    if (owns == 0) svda_destroy(params);
  }
}

// A binding that fails is the prepare's own failure: its call and the statement, never the text
// or status of a report before it (here a refused prepare), even though the code of a failed call
// equals the back-end's memory code.
TEST_F(Cursor, FailedBindingIsReportedAsThePreparesOwn) {
  odbc_session* s = scripted(refusing_selekt());
  ASSERT_NE(s, nullptr);
  // A date/time entry that names no date/time type cannot be bound.
  const odbc_entry undated{SVDA_MESSAGE, 20, SVDA_CLASS_DATE, 0, 0};
  struct binding_case {
    const char* name;
    bool in_params;
    const char* call;
  } cases[] = {{"parameter", true, "(SQLBindParameter) "}, {"result column", false, "(SQLBindCol) "}};
  for (const binding_case& b : cases) {
    SCOPED_TRACE(b.name);
    char refused[] = "SELEKT 1";
    ASSERT_EQ(sv_prepare_ex(s, refused, nullptr, nullptr, 1), nullptr);
    SVDA* params = b.in_params ? odbc_descriptor({undated}, 1) : nullptr;
    SVDA* results = b.in_params ? nullptr : odbc_descriptor({undated}, 1);
    char text[] = "SELECT A FROM T WHERE B = ?";
    EXPECT_EQ(sv_prepare_ex(s, text, params, results, 1), nullptr);
    EXPECT_EQ(sv_last_error, SQL_ERROR);
    EXPECT_EQ(sv_status(sv_last_error), HSDBERROR);
    const std::string message = sv_errmsg(s, sv_last_error);
    EXPECT_EQ(message.find(b.call), 0u) << message;
    EXPECT_EQ(message.find("syntax error"), std::string::npos) << message;
    const sv_error_context line = sv_error_line(s, sv_last_error);
    EXPECT_EQ(line.function, FNC_HS_PREP);
    EXPECT_STREQ(line.statement, text);
    EXPECT_EQ(s->cursors, static_cast<SVSTMT*>(nullptr));
  }
}

TEST_F(Cursor, PreparesOnTheRealSources) {
  for (const char* env : {"VQ_ODBC_PG", "VQ_ODBC_MARIADB", "VQ_ODBC_SQLITE"}) {
    SCOPED_TRACE(env);
    odbc_session* s = real(env);
    ASSERT_NE(s, nullptr) << sv_errmsg(nullptr, sv_last_error);
    SVDA* params = odbc_descriptor({{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER}}, 1);
    SVDA* results = odbc_descriptor({{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, SQL_INTEGER, 10, SVDA_DIR_OUTPUT}}, 1);
    char text[] = "SELECT 1 + ?";
    SVSTMT* c = sv_prepare_ex(s, text, params, results, 1);
    ASSERT_NE(c, nullptr) << sv_errmsg(s, sv_last_error);
    EXPECT_TRUE(static_cast<odbc_cursor*>(c)->stmt != SQL_NULL_HSTMT);
    EXPECT_EQ(sv_commit(s), 0);
    EXPECT_EQ(sv_rollback(s), 0);
    close(s);  // closes the cursor too
  }
}

}  // namespace
