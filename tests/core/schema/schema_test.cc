// Schema archives built by vq_ctbuild, loaded into the catalogue, and tables created from them on
// the test back-end: the exact statement texts, each faulty schema skipped with its message, each
// fatal archive ending the process with code 1, and the drop after a failed index.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/backend/row_pool.h"
#include "core/protocol/mailbox_reply.h"
#include "core/schema/schema_catalogue.h"
#include "core/schema/schema_loading.h"
#include "core/schema/schema_tables.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "tests/core/schema_fixture.h"
#include "tests/core/test_backend.h"

using json = nlohmann::ordered_json;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// An archive with one of each layout: a plain schema PROCESS with an index list, a taglog record
// making the schemas TLOG and TLOGC, a schema_ts table TSTAB, OPEREVENT, and a column-less
// SECURITY_LOG whose count the test finds moved onto OPEREVENT.
json good_tables() {
  return json::array({
      schema_table_json("PROCESS", 500,
                        {schema_column_json(1, "LOGT", ""), schema_column_json(1, "DAY", "Date"),
                         schema_column_json(2, "SMP", "FLOAT"), schema_column_json(3, "BATCHID", ""),
                         schema_column_json(0, "AMOUNT", "FLOAT", "10,2"),
                         schema_column_json(0, "NOTE", "CHAR", "123456789"),
                         schema_column_json(0, "N", "INTEGER", "0"), schema_column_json(0, "M", "SMALLINT", "   ")}),
      index_list_json("PROCESS", {{{"columns", "LOGT+SMP"}, {"number", 1}, {"unique", 1}},
                                  {{"columns", "BATCHID"}, {"number", 2}, {"unique", 0}}}),
      {{"layout", "taglog"},
       {"name", "TAGLOGS"},
       {"records",
        {{{"max_records", 100}, {"tagname_width", 16}, {"table", "TLOG"}, {"value_type", "FLOAT"}, {"value_size", "8"}},
         {{"max_records", 0}, {"tagname_width", 20}, {"table", "TLOGC"}, {"value_type", "CHAR"}, {"value_size", "40"}}}}},
      {{"layout", "schema_ts"},
       {"name", "TSTAB"},
       {"records", {schema_column_json(5, "TMSTAMP", "DATE"), schema_column_json(0, "V", "FLOAT")}}},
      schema_table_json("OPEREVENT", 7, {schema_column_json(1, "LOGT", ""), schema_column_json(9, "VAL", "CHAR", "20")}),
      schema_table_json("SECURITY_LOG", 9000, json::array()),
  });
}

class SchemaTest : public testing::Test {
 protected:
  // Each test starts with a reset back-end and a fresh session; TearDown closes the sessions and
  // releases the row pool so none outlive the test.
  void SetUp() override {
    tb_reset();
    session = schema_test_session();
  }
  void TearDown() override {
    send_reply(0, nullptr);  // forgets the reply built by a test
    sessions_close_all();
    sv_pool_release();
  }
  schema_scratch scratch;
  HSOPEN* session = nullptr;
};

TEST_F(SchemaTest, GoodArchiveCreatesTheExactTexts) {
  const std::string printed = scratch.load(good_tables());
  // Loading prints one line naming the archive.
  EXPECT_EQ(printed, ": " + msgcat_format("S_LOADING", std::string("ct/dbschema.ct")) + " (3)\n");

  struct creation {
    const char* schema;
    const char* table;
    std::vector<std::string> texts;
  };
  // Index names take the table name's first 15 characters, so ABCDEFGHIJKLMNOPQRST gives
  // ABCDEFGHIJKLMNO_1 and _2. LOGT (type 1, no word) and SMP (type 2, FLOAT) both come out
  // integer, BATCHID (type 3, no word) character (64), N and M lose their sizes of 0 and blanks,
  // and NOTE's size 123456789 appears as 1234567. Both taglog schemas get LOGTIME, TAGNAME of the
  // record's width and TAGVALUE of its value type under a unique TAGNAME,LOGTIME index, and TSTAB
  // indexes its type-5 column.
  const std::vector<creation> cases = {
      {"process", "ABCDEFGHIJKLMNOPQRST",
       {"CREATE TABLE ABCDEFGHIJKLMNOPQRST (LOGT integer, DAY date, SMP integer, BATCHID character (64), "
        "AMOUNT float (10,2), NOTE character (1234567), N integer, M smallint)",
        "CREATE UNIQUE INDEX ABCDEFGHIJKLMNO_1 ON ABCDEFGHIJKLMNOPQRST (LOGT,SMP)",
        "CREATE INDEX ABCDEFGHIJKLMNO_2 ON ABCDEFGHIJKLMNOPQRST (BATCHID)"}},
      {"TLOG", "T",
       {"CREATE TABLE T (LOGTIME date, TAGNAME character (16), TAGVALUE float)",
        "CREATE UNIQUE INDEX T_1 ON T (TAGNAME,LOGTIME)"}},
      {"TLOGC", "T",
       {"CREATE TABLE T (LOGTIME date, TAGNAME character (20), TAGVALUE character (40))",
        "CREATE UNIQUE INDEX T_1 ON T (TAGNAME,LOGTIME)"}},
      {"TSTAB", "T2", {"CREATE TABLE T2 (TMSTAMP date, V float)", "CREATE INDEX T2_1 ON T2 (TMSTAMP)"}},
  };
  for (const creation& c : cases) {
    tb_reset();
    // Each table is created alone, without a rollback and without a cursor left open.
    EXPECT_EQ(create_table_from_schema(session, c.schema, c.table), 0) << c.schema;
    EXPECT_EQ(prepared_texts(), c.texts) << c.schema;
    EXPECT_EQ(tb_count("sv_rollback"), 0);
    EXPECT_EQ(tb_open_cursors(), 0);
  }
  EXPECT_EQ(schema_find("PROCESS")->indexes[0].columns, "LOGT,SMP");  // the '+' stays replaced
  EXPECT_EQ(schema_find("PROCESS")->max_records, 500);
  EXPECT_EQ(schema_find("TLOG")->max_records, 100);
  EXPECT_EQ(schema_find("OPEREVENT")->max_records, 9000);  // SECURITY_LOG's count
  EXPECT_EQ(schema_find("SECURITY_LOG"), nullptr);

  tb_reset();
  // An unknown schema returns HSSCHNOMATCH and a table name that is not an identifier returns -1;
  // neither prepares a statement.
  EXPECT_EQ(create_table_from_schema(session, "NOPE", "T"), HSSCHNOMATCH);
  EXPECT_EQ(create_table_from_schema(session, "PROCESS", "T; DROP TABLE X"), -1);
  EXPECT_TRUE(prepared_texts().empty());
}

// A type word written in another case names the same type: a lower-case "date" gets the data
// source's own word for DATE like "DATE" does, never a type that drops the time of day.
TEST(SchemaTypeWords, AnyCaseGetsTheTypesOwnWord) {
  // The date word stands in only for DATE in any case; without one DATE becomes date, other words
  // map to their own SQL word, and numeric stays numeric even with a date word.
  const struct {
    const char* word;
    const char* date_word;
    const char* sql;
  } cases[] = {
      {"DATE", "timestamp", "timestamp"}, {"date", "timestamp", "timestamp"}, {"Date", "datetime(3)", "datetime(3)"},
      {"date", nullptr, "date"},          {"float", nullptr, "float"},        {"Char", nullptr, "character"},
      {"integer", nullptr, "integer"},    {"SmallInt", nullptr, "smallint"},  {"numeric", "timestamp", "numeric"},
  };
  for (const auto& c : cases) {
    const std::string word = c.word;
    EXPECT_STREQ(schema_sql_type(word, c.date_word), c.sql) << c.word;
  }
}

TEST_F(SchemaTest, SecurityLogAbsentOrArchiveMissing) {
  // Without a SECURITY_LOG table, OPEREVENT's own count 7 is not kept either: its max_records
  // reads 0.
  scratch.load(json::array({schema_table_json("OPEREVENT", 7, {schema_column_json(1, "LOGT", "")})}));
  EXPECT_EQ(schema_find("OPEREVENT")->max_records, 0);

  // The catalogue is emptied first so that the empty list below comes from the failed load of a
  // missing archive, which prints only its loading line and returns nonzero.
  schema_free_all();
  std::filesystem::remove(scratch.dir() / "ct" / "dbschema.ct");
  testing::internal::CaptureStdout();
  EXPECT_NE(load_schemas(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            ": " + msgcat_format("S_LOADING", std::string("ct/dbschema.ct")) + " (3)\n");
  EXPECT_TRUE(schema_list().empty());
}

// Two tables of one name and the same column count are not fatal: the second replaces the first's
// columns and count, where a different column count is the fatal SameNameOtherColumnCount.
TEST_F(SchemaTest, SameNameAndCountSecondTableReplacesTheRows) {
  scratch.load(json::array({schema_table_json("TWICE", 1, {schema_column_json(0, "A", "CHAR", "1")}),
                            schema_table_json("TWICE", 2, {schema_column_json(0, "B", "CHAR", "2")})}));
  ASSERT_EQ(schema_list().size(), 1u);
  EXPECT_EQ(schema_find("TWICE")->columns[0].name, "B");
  EXPECT_EQ(schema_find("TWICE")->max_records, 2);
}

struct error_case {
  const char* name;
  json bad;                         // a table placed second, after the good schema
  std::vector<std::function<std::string()>> printed;  // the messages (formatted once the catalogue is loaded)
  const char* absent;               // a schema that must not be in the catalogue, or ""
};

void PrintTo(const error_case& c, std::ostream* os) { *os << c.name; }

class SchemaErrors : public SchemaTest, public testing::WithParamInterface<error_case> {};

// The archive path as it appears in the messages.
const char kArchive[] = "ct/dbschema.ct";

// E_NO_SCHNAME names the archive and a number; a column without a name is reported with its
// position, 2 here, and then E_BAD_SCHEMA for its table.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaErrors,
    testing::Values(
        error_case{"NoSchemaName", schema_table_json("", 0, {schema_column_json(0, "A", "CHAR")}),
                   {[] { return msgcat_format("E_NO_SCHNAME", kArchive, 2); }}, ""},
        error_case{"ColumnWithoutName",
                   schema_table_json("BAD", 0, {schema_column_json(0, "A", "CHAR"), schema_column_json(0, "", "CHAR")}),
                   {[] { return msgcat_format("E_NO_SFIELD_NAME", std::string("BAD"), 2); }, [] { return msgcat_format("E_BAD_SCHEMA", std::string("BAD")); }},
                   "BAD"},
        error_case{"TwoCommas", schema_table_json("BAD", 0, {schema_column_json(0, "C", "FLOAT", "10,2,1")}),
                   {[] { return msgcat_format("E_BAD_DIM", std::string("BAD"), std::string("C")); }}, "BAD"},
        error_case{"LettersInSize", schema_table_json("BAD", 0, {schema_column_json(0, "C", "CHAR", "1O")}),
                   {[] { return msgcat_format("E_BAD_DIM", std::string("BAD"), std::string("C")); }}, "BAD"},
        error_case{"DataColumnWithoutType", schema_table_json("BAD", 0, {schema_column_json(0, "C", "")}),
                   {[] { return msgcat_format("E_BAD_FIELD_TYPE", std::string("BAD"), std::string("C")); }}, "BAD"},
        error_case{"NoColumns", schema_table_json("BAD", 0, json::array()),
                   {[] { return msgcat_format("E_NO_SRECORDS", std::string("BAD")); }}, "BAD"},
        error_case{"IndexListWithoutName", index_list_json("", {{{"columns", "A"}, {"number", 1}, {"unique", 0}}}),
                   {[] { return msgcat_format("E_NO_SCHNAME", kArchive, 1); }}, ""},
        // A rejected table never overwrites the schema that an earlier table of its name made.
        error_case{"RejectedTableOfAGoodName", schema_table_json("GOOD", 99, {schema_column_json(0, "X", "CHAR", "a")}),
                   {[] { return msgcat_format("E_BAD_DIM", std::string("GOOD"), std::string("X")); }}, ""}));

// GOOD, with one column and 5 records, is loaded first and the faulty table second; each expected
// message must appear as its own line ending in (2), and GOOD must come through unchanged.
TEST_P(SchemaErrors, SkipsTheTableWithItsMessage) {
  const error_case& c = GetParam();
  const std::string printed =
      scratch.load(json::array({schema_table_json("GOOD", 5, {schema_column_json(0, "A", "CHAR", "4")}), c.bad}));
  for (const auto& message : c.printed) EXPECT_THAT(printed, HasSubstr(": " + message() + " (2)\n"));
  // An empty absent string skips the check.
  if (*c.absent) {
    EXPECT_EQ(schema_find(c.absent), nullptr);
  }
  ASSERT_NE(schema_find("GOOD"), nullptr);
  ASSERT_EQ(schema_find("GOOD")->columns.size(), 1u);
  EXPECT_EQ(schema_find("GOOD")->columns[0].name, "A");
  EXPECT_EQ(schema_find("GOOD")->max_records, 5);
}

// Each case is an archive of tables and the message the process must end with, built lazily like
// error_case's messages.
struct fatal_case {
  const char* name;
  json tables;
  std::function<std::string()> message;
};

void PrintTo(const fatal_case& c, std::ostream* os) { *os << c.name; }

class SchemaFatal : public SchemaTest, public testing::WithParamInterface<fatal_case> {};

// Builds a record of the given type with zeroed header and records, sized so the loader meets a
// length it refuses; raw_table(3, 20, 62, 1) gives 40 hex zeros of header and one record of 124.
json raw_table(int type, size_t header_bytes, size_t record_size, size_t records) {
  json t = {{"type", type}, {"name", "RAW"}, {"header_hex", std::string(header_bytes * 2, '0')},
            {"record_size", record_size}, {"records_hex", json::array()}};
  for (size_t i = 0; i < records; ++i) t["records_hex"].push_back(std::string(record_size * 2, '0'));
  return t;
}

const json kGood = schema_table_json("GOOD", 0, {schema_column_json(0, "A", "CHAR")});

// Wrong sizes for each record type, a second table of one name with another column count, a taglog
// record over an existing schema, and an index list for a rejected schema each end the load;
// F_BAD_CT_SIZE gets 1 when the raw table follows kGood and 0 when it stands alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaFatal,
    testing::Values(
        fatal_case{"SchemaHeaderOf20Bytes", {kGood, raw_table(3, 20, 62, 1)}, [] { return msgcat_format("F_BAD_CT_SIZE", kArchive, 1); }},
        fatal_case{"ColumnRowOf60Bytes", {kGood, raw_table(3, 24, 60, 1)}, [] { return msgcat_format("F_BAD_CT_SIZE", kArchive, 1); }},
        fatal_case{"TimestampRowOf60Bytes", {raw_table(5, 0, 60, 1)}, [] { return msgcat_format("F_BAD_CT_SIZE", kArchive, 0); }},
        fatal_case{"IndexHeaderOf24Bytes", {kGood, raw_table(4, 24, 260, 1)}, [] { return msgcat_format("F_BAD_CT_SIZE", kArchive, 1); }},
        fatal_case{"TagLogRowOf50Bytes", {kGood, raw_table(6, 0, 50, 1)}, [] { return msgcat_format("F_BAD_CT_SIZE", kArchive, 1); }},
        fatal_case{"SameNameOtherColumnCount",
                   {schema_table_json("DUP", 0, {schema_column_json(0, "A", "CHAR")}),
                    schema_table_json("DUP", 0, {schema_column_json(0, "A", "CHAR"), schema_column_json(0, "B", "CHAR")})},
                   [] { return msgcat_format("F_DUP_SCHEMA", std::string("DUP")); }},
        fatal_case{"TagLogOverASchemaOfOtherWidth",
                   {kGood,
                    {{"layout", "taglog"},
                     {"name", "TAGLOGS"},
                     {"records", {{{"tagname_width", 8}, {"table", "GOOD"}, {"value_type", "FLOAT"}}}}}},
                   [] { return msgcat_format("F_DUP_SCHEMA", std::string("GOOD")); }},
        fatal_case{"RejectedSchemaWithAnIndexList",
                   {kGood, schema_table_json("BAD", 0, {schema_column_json(0, "C", "")}),
                    index_list_json("BAD", {{{"columns", "C"}, {"number", 1}, {"unique", 0}}})},
                   [] { return msgcat_format("F_READ_CT", kArchive); }}));

// EXPECT_EXIT runs load_schemas in a child process, so its exit leaves this test process running.
TEST_P(SchemaFatal, EndsTheProcessWithCode1) {
  const fatal_case& c = GetParam();
  // scratch.build only writes the archive; the loading happens inside the death test.
  ASSERT_TRUE(scratch.build(c.tables));
  // Before registration the report goes once to standard error, which the death test reads.
  EXPECT_EXIT(load_schemas(), testing::ExitedWithCode(1), HasSubstr(": " + c.message()));
}

struct failure_case {
  const char* name;
  tb_statement failing;               // the statement that fails
  std::vector<std::string> after;     // what the back-end is asked to prepare after it
  int status;                         // the reply head's status
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class SchemaFailures : public SchemaTest, public testing::WithParamInterface<failure_case> {};

// PROCESS's create text under the table name T, the text the TableExecution and TablePrepare cases
// make fail.
const char kCreate[] =
    "CREATE TABLE T (LOGT integer, DAY date, SMP integer, BATCHID character (64), AMOUNT float (10,2), "
    "NOTE character (1234567), N integer, M smallint)";

// A failed index drops what came before it newest first, while a failed table leaves nothing to
// drop; 5555 is mapped to HSNDXEXISTS in the test, 4444 is not, and those cases expect HSDBERROR.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaFailures,
    testing::Values(
        failure_case{"TableExecution", {kCreate, {}, {}, {}, 0, {{0, 4444}}}, {}, HSDBERROR},
        failure_case{"TablePrepare", {kCreate, {}, {}, {}, 4444, {}}, {}, HSDBERROR},
        failure_case{"FirstIndexPrepare", {"CREATE UNIQUE INDEX T_1 ON T (LOGT,SMP)", {}, {}, {}, 5555, {}},
                     {"DROP TABLE T"}, HSNDXEXISTS},
        failure_case{"SecondIndexExecution", {"CREATE INDEX T_2 ON T (BATCHID)", {}, {}, {}, 0, {{0, 5555}}},
                     {"DROP INDEX T_1", "DROP TABLE T"}, HSNDXEXISTS}));

// Loads the good archive, makes one statement of PROCESS's creation under table name T fail, and
// checks what the handler asks for after it.
TEST_P(SchemaFailures, DropsWhatWasMadeAndReportsTheFailingStatement) {
  const failure_case& c = GetParam();
  scratch.load(good_tables());
  tb_reset();
  tb_add_statement(c.failing);
  tb_set_status(5555, HSNDXEXISTS);
  tb_add_statement({"DROP INDEX T_1", {}, {}, {}, 0, {{0, 1}}});  // drop failures are ignored
  // Reserves a reply before the call; reply_current_status reads its status afterwards.
  reply_reserve(0);
  EXPECT_EQ(create_table_from_schema(session, "PROCESS", "T"), -1);
  std::vector<std::string> texts = prepared_texts();
  // Only texts after the failing one are compared, so statements before it are not checked here.
  auto failing = std::find(texts.begin(), texts.end(), c.failing.text);
  ASSERT_NE(failing, texts.end());
  EXPECT_EQ(std::vector<std::string>(failing + 1, texts.end()), c.after);
  EXPECT_EQ(reply_current_status(), c.status);
  // A failure rolls back at least once and leaves no cursor open.
  EXPECT_GE(tb_count("sv_rollback"), 1);
  EXPECT_EQ(tb_open_cursors(), 0);
}

}  // namespace
