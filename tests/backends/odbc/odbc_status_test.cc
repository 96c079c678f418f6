// The SQLSTATE to status mapping, each case's state and native code coming from the scripted
// driver through the driver manager as an ODBC 2 application reads them.
#include <gtest/gtest.h>

#include "backends/odbc/odbc_status.h"
#include "lib/hs_names.h"
#include "tests/backends/odbc/odbc_fixture.h"

using nlohmann::json;

namespace {

// One row of the table: the diagnostic the scripted driver is made to queue, the connection rules
// to apply, and the status `odbc_status_for` must return.
struct status_case {
  const char* state;   // as the driver reports it
  SQLINTEGER native;
  const char* rule;    // "" none, "learnt" a learnt duplicate code of 2601, "maria" of 1062, "mysql" a
                       // MySQL source
  int status;
};

// Every state and native code goes through the real driver manager and comes back as the
// application reads it, so the mapping is checked on what arrives, not on the literals.
TEST(OdbcStatus, StateAndNativeCodeFromTheDriverGiveTheStatus) {
  // Rows that differ only in `rule` show what the connection adds; for example, S1000 with 2601 is
  // a duplicate only when 2601 is the learnt code, and S1000 with 1146 is a missing table only
  // with `mysql` set.
  const status_case cases[] = {
      {"23000", 2627, "", HSDUPLICATE},      {"42S01", 2714, "", HSTBLEXISTS},
      {"42S02", 208, "", HSNOTABLE},         {"42S11", 1913, "", HSNDXEXISTS},
      {"42S12", 3701, "", HSDBERROR},        {"42S21", 2705, "", HSFLDEXISTS},
      {"42S22", 207, "", HSNOFIELD},         {"S0002", 208, "", HSNOTABLE},
      {"08S01", 10054, "", HSDBLINKFAIL},    {"08001", 17, "", HSDBLINKFAIL},
      {"57P01", 35, "", HSDBLINKFAIL},       {"23505", 1, "", HSDUPLICATE},
      {"23502", 1, "", HSDBERROR},           {"23503", 1, "", HSDBERROR},
      {"23514", 1, "", HSDBERROR},           {"23001", 1, "", HSDBERROR},
      {"23000", 2601, "learnt", HSDUPLICATE}, {"23000", 2627, "learnt", HSDUPLICATE},
      {"23000", 515, "learnt", HSDBERROR},   {"23000", 1062, "maria", HSDUPLICATE},
      {"23000", 1048, "maria", HSDBERROR},   {"23000", 1452, "maria", HSDBERROR},
      {"23000", 4025, "maria", HSDBERROR},   {"42P01", 1, "", HSNOTABLE},
      {"42P07", 1, "", HSTBLEXISTS},         {"42703", 1, "", HSNOFIELD},
      {"42701", 1, "", HSFLDEXISTS},         {"42000", 102, "", HSDBERROR},
      {"HY000", 2601, "learnt", HSDUPLICATE}, {"S1000", 2601, "learnt", HSDUPLICATE},
      {"S1000", 2627, "learnt", HSDBERROR},  {"S1000", 2601, "", HSDBERROR},
      {"S1000", 1146, "mysql", HSNOTABLE},   {"S1000", 1146, "", HSDBERROR},
      {"S1000", 1146, "learnt", HSDBERROR},
  };
  json rules = json::array();
  // Each case becomes a rule without "times", so a text listed twice (23000 2627) reuses one rule;
  // since rules match by prefix, no text here may begin another case's text.
  for (const status_case& c : cases)
    rules.push_back({{"sql", std::string("SELECT '") + c.state + "' " + std::to_string(c.native)},
                     {"return", "error"},
                     {"diags", {{{"state", c.state}, {"native", c.native}, {"text", "[scripted] failed"}}}}});
  odbc_scratch scratch;
  odbc_link link;
  // All the rules go into one script, so a single connection serves every case.
  ASSERT_EQ(link.connect(scripted_source(scratch, {{"statements", rules}})), SQL_SUCCESS);
  for (const status_case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + std::to_string(c.native) + " " + c.rule);
    SQLRETURN rc = 0;
    std::vector<odbc_diag> got = link.exec_diags(std::string("SELECT '") + c.state + "' " + std::to_string(c.native), &rc);
    // Each rule queues exactly one diagnostic, so anything else means the driver manager changed
    // what the driver reported.
    ASSERT_EQ(got.size(), 1u);
    // The rules are built fresh for each case, so one case's learnt code or `mysql` flag never
    // carries into the next.
    odbc_duplicate_rules connection;
    if (std::string(c.rule) == "learnt") connection.learnt_duplicate = 2601;
    if (std::string(c.rule) == "mysql") connection.mysql = true;
    if (std::string(c.rule) == "maria") connection.learnt_duplicate = 1062;
    // `rc` is the SQL_ERROR from the rule's "error" answer, so it is the state and native code
    // that pick the status.
    EXPECT_EQ(odbc_status_for(rc, got[0].state, got[0].native, &connection), c.status);
  }
}

TEST(OdbcStatus, ReturnCodesThatAreNoFailure) {
  // 2601 is the learnt duplicate code, with `mysql` off.
  odbc_duplicate_rules learnt{2601, false};
  // A non-error return code decides the status before the state or native code is read.
  EXPECT_EQ(odbc_status_for(SQL_NO_DATA, "", 0, &learnt), HSENDOFFETCH);
  EXPECT_EQ(odbc_status_for(SQL_SUCCESS_WITH_INFO, "01004", 0, &learnt), HS_SUCCN);
  EXPECT_EQ(odbc_status_for(SQL_SUCCESS, "", 0, nullptr), HS_SUCCN);
  // Without a connection the native code says nothing: the state alone decides.
  EXPECT_EQ(odbc_status_for(SQL_ERROR, "S1000", 2601, nullptr), HSDBERROR);
  EXPECT_EQ(odbc_status_for(SQL_ERROR, "23000", 2601, nullptr), HSDUPLICATE);
  // A learnt code of 0 never matches.
  odbc_duplicate_rules unknown;
  EXPECT_EQ(odbc_status_for(SQL_ERROR, "S1000", 0, &unknown), HSDBERROR);
}

}  // namespace
