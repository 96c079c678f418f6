// The Oracle back-end's select-list describe, which it offers beside the contract (the core never
// calls it): a SELECT's items in their Oracle forms, and a text the server cannot parse refused
// with its Oracle number.
#include <gtest/gtest.h>

#include <string>

#include "backends/oracle/oci_backend.h"
#include "backends/oracle/oci_describe.h"
#include "platform/oci/oci.h"
#include "tests/backends/oracle/oracle_fixture.h"

namespace {

using OracleSelectDescribe = OracleTest;

TEST_F(OracleSelectDescribe, GivesTheSelectListInItsOrderAndRefusesWhatDoesNotParse) {
  oracle_run(login(), {"CREATE TABLE T (N NUMBER, V VARCHAR2(40), D DATE)"});
  std::string text = "SELECT V, N FROM T WHERE N > 0";
  svda_ptr d(sv_describe_select(session_, text.data()));
  ASSERT_NE(d, nullptr) << sv_errmsg(session_, sv_last_error);
  ASSERT_EQ(d->count, 2);
  EXPECT_STREQ(d->var[0].name, "V");
  EXPECT_EQ(d->var[0].type, SVDA_MESSAGE);
  EXPECT_EQ(d->var[0].width, 41);
  EXPECT_STREQ(d->var[1].name, "N");
  EXPECT_EQ(d->var[1].type, SVDA_FLOAT);

  std::string missing = "SELECT N FROM NO_SUCH_TABLE";
  EXPECT_EQ(sv_describe_select(session_, missing.data()), nullptr);
  EXPECT_EQ(sv_last_error, OCI_NO_TABLE);
}

}  // namespace
