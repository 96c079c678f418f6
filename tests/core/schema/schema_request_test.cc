// FNC_HS_SCHM from a client task through a kernel segment to the test back-end and back: the
// table made, an unknown schema, a table name that is not an identifier, and a failed index.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/backend/row_pool.h"
#include "core/base/task_state.h"
#include "core/protocol/client_handles.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "tests/core/mailbox_fixture.h"
#include "tests/core/schema_fixture.h"
#include "tests/core/test_backend.h"

using json = nlohmann::ordered_json;
using testing::HasSubstr;

namespace {

// The historian's status and message tags: configure_kernel declares them in the kernel and SetUp
// hands them to the historian task, so the refusal test can read back what the message routine
// wrote.
constexpr vk_ref STATUS_TAG{1, 20};
constexpr vk_ref MESSAGE_TAG{3, 20};

class SchemaRequest : public MailboxTest {
 protected:
  void configure_kernel(vk_config& c) override {
    vk_tag_config status, message;
    status.ref = STATUS_TAG;
    status.type = VK_ANALOG;
    message.ref = MESSAGE_TAG;
    message.type = VK_MESSAGE;
    c.tags.push_back(status);
    c.tags.push_back(message);
  }
  void SetUp() override {
    MailboxTest::SetUp();
    hist_task().status_tag = STATUS_TAG;
    hist_task().message_tag = MESSAGE_TAG;
    tb_reset();
    // One EVENTS schema with columns T and V, a unique index numbered 1 on T and a plain one
    // numbered 2 on V and T.
    scratch.load(json::array(
        {schema_table_json("EVENTS", 0, {schema_column_json(1, "T", ""), schema_column_json(0, "V", "FLOAT")}),
         index_list_json("EVENTS", {{{"columns", "T"}, {"number", 1}, {"unique", 1}},
                                    {{"columns", "V+T"}, {"number", 2}, {"unique", 0}}})}));
    // The session gets the client's mailbox and a handle from handle_alloc; ask puts that handle
    // in each request so the historian finds this session.
    session = schema_test_session("S1", client1);
    session->client_mailbox = vk_ref_pack(CLIENT1_MBX);
    session->handle = handle_alloc(session);
  }
  void TearDown() override {
    // The tags are cleared before the sessions close and the pool is released, so the historian
    // task keeps no tag references into the next test.
    hist_task().status_tag = hist_task().message_tag = VK_NO_REF;
    sessions_close_all();
    sv_pool_release();
    MailboxTest::TearDown();
  }
  // Sends one FNC_HS_SCHM with the schema in text[0] and the table in text[1] under id 77, lets
  // the historian serve its mailbox, and returns the reply after checking that it echoes the id.
  hs_reply ask(const char* schema, const char* table) {
    hs_request r;
    r.code = FNC_HS_SCHM;
    r.handle = session->handle;
    r.text[0] = schema;
    r.text[1] = table;
    put_request(client1, CLIENT1_MBX, 77, r);
    serve();
    hs_reply reply;
    EXPECT_TRUE(take_reply(client1, CLIENT1_MBX, &reply));
    EXPECT_EQ(reply.id, 77u);
    return reply;
  }
  schema_scratch scratch;
  HSOPEN* session = nullptr;
};

TEST_F(SchemaRequest, CreatesTheTableAndItsIndexes) {
  // The schema name matches in another case, and each index is named after the table with its
  // number appended.
  const hs_reply reply = ask("events", "PLANT_EVENTS");
  EXPECT_EQ(reply.status, HS_SUCCN);
  EXPECT_EQ(reply.head.db_error, 0);
  EXPECT_EQ(reply.data, reply.body.size());  // no data
  EXPECT_EQ(prepared_texts(), (std::vector<std::string>{"CREATE TABLE PLANT_EVENTS (T integer, V float)",
                                                         "CREATE UNIQUE INDEX PLANT_EVENTS_1 ON PLANT_EVENTS (T)",
                                                         "CREATE INDEX PLANT_EVENTS_2 ON PLANT_EVENTS (V,T)"}));
}

TEST_F(SchemaRequest, RefusalsCarryTheirTexts) {
  hs_reply reply = ask("NOPE", "T1");
  EXPECT_EQ(reply.status, HSSCHNOMATCH);
  EXPECT_THAT(reply.head.text, HasSubstr(msgcat_format("SCHNOMATCH", std::string("NOPE"), std::string("T1"))));
  // The message routine reported it: the status tag holds 2 (error), the message tag the text.
  vk_value status;
  char text[81] = {};
  vk_value message;
  message.text = text;
  message.capacity = 80;
  ASSERT_EQ(vk_read(hist, &STATUS_TAG, 1, &status), 0);
  ASSERT_EQ(vk_read(hist, &MESSAGE_TAG, 1, &message), 0);
  EXPECT_EQ(status.i16, 2);
  EXPECT_EQ(std::string(text), msgcat_format("SCHNOMATCH", std::string("NOPE"), std::string("T1")));

  // A table text holding a whole statement is refused as no identifier before anything reaches the
  // back-end.
  reply = ask("EVENTS", "T1 (A INT); DROP TABLE X; --");
  EXPECT_EQ(reply.status, HSDBERROR);
  EXPECT_THAT(reply.head.text, HasSubstr("is not valid"));
  EXPECT_TRUE(prepared_texts().empty());
}

// A name past 33 characters is refused whole, never cut to the name of another table.
TEST_F(SchemaRequest, TableNamesUpToThirtyThreeCharacters) {
  const struct {
    size_t length;
    int status;
  } cases[] = {{33, HS_SUCCN}, {34, HSDBERROR}, {40, HSDBERROR}, {300, HSDBERROR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    tb_reset();
    // For length 33 this builds T followed by 32 X's, 33 characters in all.
    const std::string table = "T" + std::string(c.length - 1, 'X');
    const hs_reply reply = ask("EVENTS", table.c_str());
    EXPECT_EQ(reply.status, c.status);
    const std::vector<std::string> texts = prepared_texts();
    if (c.status == HS_SUCCN) {
      ASSERT_FALSE(texts.empty());
      // The accepted name appears whole at the start of the CREATE TABLE text.
      EXPECT_EQ(texts[0].rfind("CREATE TABLE " + table + " (", 0), 0u) << texts[0];
    } else {
      EXPECT_THAT(reply.head.text, HasSubstr("is not valid"));
      EXPECT_TRUE(texts.empty());
    }
  }
}

TEST_F(SchemaRequest, FailedIndexAnswersItsErrorAfterTheDrops) {
  // The second index statement is registered to fail with back-end error 5555, which tb_set_status
  // maps to HSNDXEXISTS.
  tb_add_statement({"CREATE INDEX T1_2 ON T1 (V,T)", {}, {}, {}, 0, {{0, 5555}}});
  tb_set_status(5555, HSNDXEXISTS);
  const hs_reply reply = ask("EVENTS", "T1");
  EXPECT_EQ(reply.status, HSNDXEXISTS);
  EXPECT_EQ(reply.head.db_error, 5555);
  EXPECT_THAT(reply.head.text, HasSubstr("test back-end error 5555"));
  // Five texts: the table, index 1, the failing index 2, then the drops of index 1 and of the
  // table, newest first.
  const std::vector<std::string> texts = prepared_texts();
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[3], "DROP INDEX T1_1");
  EXPECT_EQ(texts[4], "DROP TABLE T1");
}

}  // namespace
