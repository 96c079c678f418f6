// Operator events from a client task through a kernel segment to the test back-end: the first
// event creates the missing table from OPEREVENT and inserts, later events reuse the statement
// with their fields matched by name, a failing insert is answered as a failure, and bad requests
// are refused with their texts. The filling of parameters is checked on its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/backend/row_pool.h"
#include "core/backend/svda.h"
#include "core/handlers/operator_event.h"
#include "core/schema/schema_catalogue.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "tests/core/mailbox_fixture.h"
#include "tests/core/schema_fixture.h"
#include "tests/core/test_backend.h"

using json = nlohmann::ordered_json;
using testing::HasSubstr;

namespace {

// The insert the handler is expected to prepare for OPLOG. It names only LOGT and VAL, and SetUp
// registers it with the test back-end so that preparing it yields a matching two-parameter
// descriptor.
constexpr char kInsert[] = "INSERT INTO OPLOG (LOGT,VAL) VALUES (?,?)";

// Schema loaded into the scratch catalogue: the OPEREVENT template with three columns and a
// non-unique index on LOGT, and SECURITY_LOG with 500 as its second argument, the number the first
// test expects sv_set_maxrec to receive for a created table.
json operator_tables() {
  return json::array(
      {schema_table_json("OPEREVENT", 0,
                         {schema_column_json(1, "LOGT", ""), schema_column_json(9, "VAL", "CHAR", "20"),
                          schema_column_json(4, "OPN", "CHAR", "20")}),
       index_list_json("OPEREVENT", {{{"columns", "LOGT"}, {"number", 1}, {"unique", 0}}}),
       schema_table_json("SECURITY_LOG", 500, json::array())});
}

// Lays the pairs out as the request's trailing bytes: each name and each value is followed by a
// zero byte, and one more zero closes the list. For example, {{"A","1"}} gives A, 0, 1, 0, 0,
// which is five bytes, and an empty list gives a single zero.
std::vector<uint8_t> event_fields(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<uint8_t> out;
  for (const auto& [name, value] : pairs) {
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    out.insert(out.end(), value.begin(), value.end());
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

class OperatorEvent : public MailboxTest {
 protected:
  // The back-end is reset before the schema loads and the insert is registered. The session under
  // the operator session name for client1 exists before any event is sent.
  void SetUp() override {
    MailboxTest::SetUp();
    tb_reset();
    scratch.load(operator_tables());
    // Preparing kInsert then describes two parameters: LOGT as a 4-byte long analog of number
    // class, and VAL as a 21-byte message of character class with SQL length 20, its width one
    // byte over its length.
    tb_add_statement({kInsert, {{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, 4, "LOGT"},
                                {SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 20, "VAL"}}, {}, {}, 0, {}});
    writer = schema_test_session(OPERATOR_SESSION_NAME, client1);
  }
  void TearDown() override {
    // Sessions close while the row pool and the mailbox fixture still exist; the pool is released
    // after them.
    sessions_close_all();
    sv_pool_release();
    MailboxTest::TearDown();
  }
  // Sends one FNC_HS_OPER request from client1, always with id 91, lets the server handle it, and
  // returns the single reply. If no reply came, the failed expectation is recorded and a default
  // reply is returned.
  hs_reply event(const char* table, const std::vector<std::pair<std::string, std::string>>& pairs) {
    hs_request r;
    r.code = FNC_HS_OPER;
    r.text[0] = *table ? "DB1" : "DB1.";  // "DB1." names no table
    r.text[1] = table;
    r.rest = event_fields(pairs);
    put_request(client1, CLIENT1_MBX, 91, r);
    serve();
    hs_reply reply;
    EXPECT_TRUE(take_reply(client1, CLIENT1_MBX, &reply));
    return reply;
  }
  schema_scratch scratch;
  HSOPEN* writer = nullptr;
};

TEST_F(OperatorEvent, FirstEventCreatesTheTableThenLaterEventsReuseTheStatement) {
  // The first describe reports no table, which sends the handler down the path that creates OPLOG
  // from the OPEREVENT template before inserting.
  tb_fail_next("sv_describe_sql", TB_NO_TABLE);
  hs_reply reply = event("OPLOG", {{"TIME", "123"}, {"VALUE", "42"}});
  EXPECT_EQ(reply.status, HS_SUCCN);
  // The template's column with an empty type becomes integer and CHAR 20 becomes character (20).
  // All three columns go into the new table although the insert names two, and index number 1
  // gives the name OPLOG_1.
  EXPECT_EQ(prepared_texts(), (std::vector<std::string>{"CREATE TABLE OPLOG (LOGT integer, VAL character (20), "
                                                         "OPN character (20))",
                                                         "CREATE INDEX OPLOG_1 ON OPLOG (LOGT)", kInsert}));
  EXPECT_EQ(tb_count("sv_set_maxrec OPLOG 500"), 1);  // SECURITY_LOG's count
  ASSERT_FALSE(tb_executed().empty());
  EXPECT_EQ(tb_executed().back().text, kInsert);
  // The TIME text "123" reaches LOGT as the integer 123, while VALUE's "42" stays text for the
  // character column VAL.
  EXPECT_EQ(tb_executed().back().values, (tb_row{int64_t{123}, std::string("42")}));

  // The same statement; fields found by name whatever their order, unknown ones ignored, a
  // missing one NULL.
  reply = event("OPLOG", {{"value", "seven"}, {"REASON", "x"}, {"time", "7"}});
  EXPECT_EQ(reply.status, HS_SUCCN);
  reply = event("OPLOG", {{"TIME", "8"}});
  EXPECT_EQ(reply.status, HS_SUCCN);
  // There are three prepares in all, the two creations and the insert, so the second and third
  // events reused the prepared insert.
  EXPECT_EQ(tb_count("sv_prepare_ex"), 3);
  ASSERT_GE(tb_executed().size(), 3u);
  const auto& rows = tb_executed();
  EXPECT_EQ(rows[rows.size() - 2].values, (tb_row{int64_t{7}, std::string("seven")}));
  // With no VALUE field, VAL is bound as NULL, which the row shows as std::monostate.
  EXPECT_EQ(rows.back().values, (tb_row{int64_t{8}, std::monostate{}}));
}

// One refused event: the script arms back-end failures before the event is sent, and status and
// db_error are the reply's expected values.
struct failure_case {
  const char* name;
  std::function<void()> script;
  int status;
  int32_t db_error;
};

// Lets gtest print a case by its name in test output.
void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class OperatorFailures : public OperatorEvent, public testing::WithParamInterface<failure_case> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, OperatorFailures,
    testing::Values(
        failure_case{"InsertFails",
                     [] {
                       // The insert is registered again with {{0, 6666}} as its last field, and
                       // 6666 is mapped to HSDUPLICATE. The reply therefore carries that status,
                       // with 6666 as db_error, rather than the general HSDBERROR.
                       tb_add_statement({kInsert, {{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, 4, "LOGT"},
                                                   {SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 20, "VAL"}},
                                         {}, {}, 0, {{0, 6666}}});
                       tb_set_status(6666, HSDUPLICATE);
                     },
                     HSDUPLICATE, 6666},
        failure_case{"TableCannotBeCreated",
                     [] {
                       // No table at describe takes the creation path, and the next sv_exec fails
                       // with 7777, which is answered as HSDBERROR.
                       tb_fail_next("sv_describe_sql", TB_NO_TABLE);
                       tb_fail_next("sv_exec", 7777);
                     },
                     HSDBERROR, 7777},
        failure_case{"PrepareRefused",
                     [] { tb_fail_next("sv_prepare_ex", 8888); },
                     HSDBERROR, 8888}));

TEST_P(OperatorFailures, AnswersTheFailure) {
  // The script runs after SetUp, so whatever it arms applies to this one event.
  GetParam().script();
  const hs_reply reply = event("OPLOG", {{"TIME", "1"}, {"VALUE", "v"}});
  EXPECT_EQ(reply.status, GetParam().status);
  EXPECT_EQ(reply.head.db_error, GetParam().db_error);
  EXPECT_THAT(reply.head.text, HasSubstr("test back-end error " + std::to_string(GetParam().db_error)));
}

TEST_F(OperatorEvent, RefusalsCarryTheirTexts) {
  // A table text that is more than a name is refused as HSDBERROR, with a text calling it not
  // valid.
  hs_reply reply = event("OPLOG; DROP TABLE X", {{"TIME", "1"}});
  EXPECT_EQ(reply.status, HSDBERROR);
  EXPECT_THAT(reply.head.text, HasSubstr("is not valid"));
  // An empty table name is refused as HSDBERROR too.
  reply = event("", {{"TIME", "1"}});
  EXPECT_EQ(reply.status, HSDBERROR);

  // A field list containing none of the statement's names is answered as HSNOFIELD. After these
  // three refusals, no text has been prepared at all.
  reply = event("OPLOG", {{"NOSUCH", "1"}});
  EXPECT_EQ(reply.status, HSNOFIELD);
  EXPECT_THAT(reply.head.text, HasSubstr(msgcat_format("ERR_OPER_FIELDS", std::string("OPLOG"))));
  EXPECT_TRUE(prepared_texts().empty());

  // With the schema catalogue freed, the OPEREVENT template cannot be found, and the reply text
  // names both the template and the table.
  schema_free_all();
  reply = event("OPLOG", {{"TIME", "1"}});
  EXPECT_EQ(reply.status, HSSCHNOMATCH);
  EXPECT_THAT(reply.head.text,
              HasSubstr(msgcat_format("SCHNOMATCH", std::string("OPEREVENT"), std::string("OPLOG"))));
}

// fill_operator_values fills row 0 of a parameter descriptor from fields taken by name, parsing
// each text into its parameter's type.
TEST(OperatorValues, EachParameterTakesItsFieldByName) {
  svda_ptr params(svda_new(5));
  const uint16_t types[] = {SVDA_MESSAGE, SVDA_MESSAGE, SVDA_ANALOG, SVDA_FLOAT, SVDA_LONG_ANALOG};
  const uint16_t widths[] = {4, 8, 2, 8, 4};
  for (int i = 0; i < 5; ++i) {
    params->var[i].type = types[i];
    params->var[i].width = widths[i];
  }
  ASSERT_EQ(svda_alloc_rows(params.get(), 1), 0);
  // The name each parameter takes. Two parameters share DATA, and, as the comment below says, the
  // second of them gets the second DATA field, which here is empty.
  const std::vector<std::string> map = {"DATA", "DATA", "SAMPLE", "VALUE", "TIME"};
  fill_operator_values(map, params.get(),
                       {{"DATA", "abcdef"}, {"VALUE", "2.5"}, {"data", ""}, {"SAMPLE", "12"}, {"TIME", "soon"}});
  const SVDA* p = params.get();
  EXPECT_STREQ(reinterpret_cast<const char*>(p->var[0].data), "abc");  // cut to width - 1
  EXPECT_EQ(svda_ind_get(p, p->var[0], 0), 0);
  EXPECT_EQ(svda_ind_get(p, p->var[1], 0), -1);  // the second DATA field is empty
  int16_t sample = 0;
  // SAMPLE's "12" is stored as a two-byte integer for the width-2 ANALOG parameter. Copying it out
  // with memcpy avoids reading the buffer through a cast pointer.
  std::memcpy(&sample, p->var[2].data, 2);
  EXPECT_EQ(sample, 12);
  double value = 0;
  // VALUE's "2.5" is stored as an 8-byte double for the FLOAT parameter.
  std::memcpy(&value, p->var[3].data, 8);
  EXPECT_EQ(value, 2.5);
  EXPECT_EQ(svda_ind_get(p, p->var[4], 0), -1);  // not a number
}

}  // namespace
