// The schema archive read by a real XBS_ARCV under the kernel server at start-up: a faulty schema is
// reported and the historian runs on; a fatal archive ends it with its message and exit code 1.
#include <gtest/gtest.h>

#include <string>

#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "tests/core/historian_fixture.h"
#include "tests/core/schema_fixture.h"

namespace {

using nlohmann::json;

constexpr const char* ARCHIVE = "ct/dbschema.ct";

json& schema_tables(json& tree) { return tree["archives"]["ct/dbschema.ct"]["tables"]; }

// The historian fixture loads the catalogue into this process; it is taken away again afterwards
// when it was not there before, so that later tests find the catalogue as they left it.
class SchemaRun : public HistorianServerTest {
 protected:
  void SetUp() override {
    had_catalogue_ = msgcat_current() != nullptr;
    HistorianServerTest::SetUp();
  }
  void TearDown() override {
    HistorianServerTest::TearDown();
    if (!had_catalogue_) msgcat_free(msgcat_current());
  }

 private:
  bool had_catalogue_ = false;
};

TEST_F(SchemaRun, FaultySchemaIsReportedAndTheHistorianRuns) {
  json tree = good_tree();
  schema_tables(tree) = json::array({schema_table_json("EMPTY", 0, json::array()),
                                     schema_table_json("GOOD", 0, {schema_column_json(0, "A", "CHAR", "4")})});
  ASSERT_TRUE(build_archives(tree));
  child_proc historian;
  ASSERT_TRUE(start_running(&historian));
  EXPECT_EQ(stop_historian(historian), 0);
  const std::string log = log_text();
  EXPECT_NE(log.find(msgcat_format("E_NO_SRECORDS", std::string("EMPTY"))), std::string::npos) << log;
}

struct fatal_case {
  const char* name;
  json tables;
  const char* key;
  std::string argument;
  int number;  // -1: none
};

void PrintTo(const fatal_case& c, std::ostream* os) { *os << c.name; }

class SchemaRunFatal : public SchemaRun, public testing::WithParamInterface<fatal_case> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaRunFatal,
    testing::Values(
        fatal_case{"SchemaHeaderOf20Bytes",
                   json::array({{{"type", 3},
                                 {"name", "SHORT"},
                                 {"header_hex", std::string(40, '0')},
                                 {"record_size", 62},
                                 {"records_hex", json::array({std::string(124, '0')})}}}),
                   "F_BAD_CT_SIZE", ARCHIVE, 0},
        fatal_case{"DuplicateSchema",
                   json::array({schema_table_json("DUP", 0, {schema_column_json(0, "A", "CHAR")}),
                                schema_table_json("DUP", 0, {schema_column_json(0, "A", "CHAR"),
                                                              schema_column_json(0, "B", "CHAR")})}),
                   "F_DUP_SCHEMA", "DUP", -1}));

TEST_P(SchemaRunFatal, EndsWithItsMessageAndExitCodeOne) {
  const fatal_case& c = GetParam();
  json tree = good_tree();
  schema_tables(tree) = c.tables;
  ASSERT_TRUE(build_archives(tree));
  child_proc historian = start_historian();
  ASSERT_GT(historian.pid, 0);
  EXPECT_EQ(wait_exit(historian), 1) << historian.pending;
  const std::string text = c.number < 0 ? msgcat_format(c.key, c.argument) : msgcat_format(c.key, c.argument, c.number);
  EXPECT_EQ(status_value(), 0);
  EXPECT_EQ(message(), text.substr(0, 80));
  EXPECT_NE(log_text().find(text), std::string::npos) << log_text();
}

}  // namespace
