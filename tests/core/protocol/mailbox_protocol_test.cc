// The historian's side of the mailbox protocol on a private kernel with client tasks, where the
// tests put their own handlers and clock: handle checks, the reply rules, long requests and replies
// in pieces. What a running historian shows by itself (unserved codes, bursts from two clients,
// malformed bodies) is tested through the kernel server in historian_protocol_test.cc.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/task_options.h"
#include "core/base/trigger_table.h"
#include "core/handlers/request_handlers.h"
#include "core/program/mailbox_intake.h"
#include "core/protocol/client_handles.h"
#include "core/protocol/mailbox_pieces.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/wire_bytes.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"
#include "lib/hs_send.h"
#include "tests/core/mailbox_fixture.h"

namespace {

// A zeroed session or statement record with its tag (the dispatcher follows a session's alias).
template <class R>
struct fake_record {
  // Value-initialisation zeroes every field, so a fake session or statement starts with no client,
  // no name and no links until a test sets them.
  R record{};
  // Copying at most one byte less than the tag's size keeps the last byte from the zeroing above,
  // so the tag stays NUL-terminated even when the text is too long.
  explicit fake_record(const char* t) { std::strncpy(record.tag, t, sizeof record.tag - 1); }
};

// What the test handlers saw.
struct seen_request {
  int code = 0;
  uint32_t id = 0;
  uint16_t sender = 0;
  std::vector<uint8_t> rest;
  uint32_t handle = 0;
  uint16_t count = 0;
};
// Cleared in each SetUp; each dispatch to a test handler appends one entry, so its size counts the
// requests that got past the dispatcher's checks.
std::vector<seen_request> seen;
// Reset to 4 in each SetUp; a test sets it before serve() to choose how much data the next reply
// carries.
uint32_t reply_data_bytes = 4;

// Answers with reply_data_bytes of data, each byte the low byte of its offset.
int data_handler(uint32_t id, hist_request& r) {
  seen.push_back({r.fields.code, id, r.sender, std::vector<uint8_t>(r.rest, r.rest + r.rest_length),
                  r.fields.handle, r.fields.count});
  // Room is reserved before reply_cursor() is read, which is why the cursor is expected to be
  // non-null on the next line.
  reply_reserve(reply_data_bytes);
  uint8_t* at = reply_cursor();
  EXPECT_NE(at, nullptr);
  wire_writer w(at, reply_room());
  // Bytes repeat every 256: offset 300 holds 44, so a piece lost or doubled in a long reply shows
  // in the data.
  for (uint32_t i = 0; i < reply_data_bytes; ++i) w.u8(static_cast<uint8_t>(i));
  // Checks that the room reserved above took every byte written.
  EXPECT_FALSE(w.failed);
  return send_reply(id, w.pos);
}

// Answers with no data bytes; the tests expect such a reply to carry HS_SUCCN rather than
// HS_SUCCY.
int empty_handler(uint32_t id, hist_request& r) {
  seen.push_back({r.fields.code, id, r.sender, {}, r.fields.handle, r.fields.count});
  reply_reserve(0);
  return send_reply(id, reply_cursor());
}

// Puts a database error of -803 with status HSDUPLICATE; the client sees it as the text
// "COMM(19,-803) duplicate key".
int dberror_handler(uint32_t id, hist_request&) {
  reply_reserve(0);
  reply_put_status(-803, "duplicate key", FNC_HS_COMM, HSDUPLICATE);
  return send_reply(id, reply_cursor());
}

class Protocol : public MailboxTest {
 protected:
  void SetUp() override {
    MailboxTest::SetUp();
    seen.clear();
    reply_data_bytes = 4;
    // Every served code goes to data_handler, so any request that passes the handle and body
    // checks shows up in seen.
    for (int code : {FNC_HS_OPEN, FNC_HS_COMM, FNC_HS_ROLL, FNC_HS_FTCH, FNC_HS_EXEC, FNC_HS_CLOS, FNC_HS_DESC,
                     FNC_HS_PREP, FNC_HS_NXID, FNC_HS_SUID, FNC_HS_MAXR, FNC_HS_SCHM, FNC_HS_OPER, FNC_HS_FLTR})
      request_handler_set(code, data_handler);
    // Both opened by CLIENT1 through its reply mailbox.
    session.record.client_task = client1;
    // The session belongs to CLIENT1's reply mailbox, and the statement points back at it, so
    // statement handles resolve to the same client.
    session.record.client_mailbox = vk_ref_pack(CLIENT1_MBX);
    statement.record.session = &session.record;
    // Fresh handles are taken on each SetUp, so no handle survives from one test to the next.
    session_handle = handle_alloc(&session);
    statement_handle = handle_alloc(&statement);
  }
  void TearDown() override {
    // Restores the real handlers for codes 1 to 22 from the table below, so a test's replacements
    // never leak into later tests.
    for (int code = 1; code <= 22; ++code) request_handler_set(code, original(code));
    MailboxTest::TearDown();
  }
  static request_handler original(int code) {
    // Indexed by function code from 0 to 22; the null entries are codes with no handler of their
    // own, and entry 0 is never restored by TearDown's loop.
    static const request_handler table[] = {nullptr,         hist_open,         hist_close,        hist_commit,
                                            hist_rollback,   hist_describe,     hist_describe_sql, hist_unique_index,
                                            nullptr,         hist_close_stmt,   hist_prepare,      hist_exec,
                                            hist_fetch,      hist_serial_id,    hist_serial_id,    hist_serial_id,
                                            nullptr,         nullptr,           nullptr,           hist_maxrec,
                                            hist_schema,     hist_operator_event, hist_filter};
    return table[code];
  }
  // A negative client means client1; the test fails if no reply is waiting.
  hs_reply one_reply(vk_ref mailbox = CLIENT1_MBX, int16_t client = -1) {
    hs_reply r;
    EXPECT_TRUE(take_reply(client < 0 ? client1 : client, mailbox, &r));
    return r;
  }
  hs_request with_handle(int code, uint32_t handle) {
    hs_request r;
    r.code = code;
    r.handle = handle;
    return r;
  }
  fake_record<HSOPEN> session{"HSOPEN"};
  fake_record<HSPREP> statement{"HSPREP"};
  client_handle session_handle = 0;
  client_handle statement_handle = 0;
};

TEST_F(Protocol, HandleChecksRefuseBadStaleAndMistypedHandles) {
  struct {
    int code;
    uint32_t handle;
    int16_t status;
    const char* key;
  } cases[] = {
      {FNC_HS_COMM, session_handle ^ 0x1, HSINVOPEN, "ERR_HISTORIAN_RESTARTED"},  // another run's salt
      {FNC_HS_COMM, (7u << 16) | 1u, HSINVOPEN, "ERR_CORRUPT_HANDLE"},
      {FNC_HS_COMM, statement_handle, HSINVOPEN, "ERR_HANDLE_TYPE"},
      {FNC_HS_FTCH, session_handle, HSINVSTMT, "ERR_HANDLE_TYPE"},
      {FNC_HS_EXEC, statement_handle ^ 0x1, HSINVSTMT, "ERR_HISTORIAN_RESTARTED"},  // EXEC is answered too
  };
  for (const auto& c : cases) {
    // Each case reuses one id; the check after it makes sure exactly one reply comes back and
    // nothing is left waiting.
    put_request(client1, CLIENT1_MBX, 0x20002, with_handle(c.code, c.handle));
    serve();
    hs_reply r = one_reply();
    EXPECT_EQ(r.status, c.status) << c.key;
    EXPECT_EQ(r.head.db_error, 0);
    EXPECT_NE(r.head.text.find(c.key), std::string::npos) << r.head.text;
    EXPECT_FALSE(take_reply(client1, CLIENT1_MBX, &r)) << "one reply only";
  }
  // None of the refused handles reached a handler.
  EXPECT_TRUE(seen.empty());
  // A good handle reaches the handler; a second CLOS of the same handle is refused.
  request_handler_set(FNC_HS_CLOS, empty_handler);
  // Two CLOS of one handle: the first is served and the second is refused as corrupt, so a served
  // CLOS releases its handle.
  put_request(client1, CLIENT1_MBX, 0x20003, with_handle(FNC_HS_CLOS, session_handle));
  put_request(client1, CLIENT1_MBX, 0x20004, with_handle(FNC_HS_CLOS, session_handle));
  serve();
  hs_reply first = one_reply(), second = one_reply();
  EXPECT_EQ(first.status, HS_SUCCN);
  EXPECT_EQ(second.status, HSINVOPEN);
  EXPECT_NE(second.head.text.find("ERR_CORRUPT_HANDLE"), std::string::npos);
  ASSERT_EQ(seen.size(), 1u);
}

TEST_F(Protocol, ReplyRulesForNoReplyMailboxAndMessageIdZero) {
  // -1:-1: executed, no reply of any kind.
  put_request(client1, VK_NO_REF, 0x30001, with_handle(FNC_HS_COMM, session_handle));
  // Code 23 has no handler in the table above, so it is an unserved code.
  put(client1, VK_NO_REF, 23, 0x30002, {});
  // Id 0: no normal reply, but an error reply still goes.
  put_request(client1, CLIENT1_MBX, 0, with_handle(FNC_HS_COMM, session_handle));
  put(client1, CLIENT1_MBX, 23, 0, {});
  serve();
  // Both COMM requests reach the handler, yet neither is answered; only the error reply for the
  // unserved code with id 0 arrives.
  EXPECT_EQ(seen.size(), 2u);
  hs_reply r = one_reply();
  EXPECT_EQ(r.id, 0u);
  EXPECT_EQ(r.status, HSUNKNOWN);
  EXPECT_FALSE(take_reply(client1, CLIENT1_MBX, &r));
}

// Status depends on the reply: no data gives HS_SUCCN, data gives HS_SUCCY, and a handler's
// database status carries its error number.
TEST_F(Protocol, StatusFollowsDataAndDatabaseErrorsOnlyForDatabaseStatuses) {
  reply_data_bytes = 0;
  put_request(client1, CLIENT1_MBX, 0x40001, with_handle(FNC_HS_COMM, session_handle));
  serve();
  EXPECT_EQ(one_reply().status, HS_SUCCN);
  reply_data_bytes = 6;
  put_request(client1, CLIENT1_MBX, 0x40002, with_handle(FNC_HS_COMM, session_handle));
  serve();
  hs_reply data = one_reply();
  EXPECT_EQ(data.status, HS_SUCCY);
  // Reply data is what follows the decoded head.
  EXPECT_EQ(data.body.size() - data.data, 6u);
  request_handler_set(FNC_HS_COMM, dberror_handler);
  put_request(client1, CLIENT1_MBX, 0x40003, with_handle(FNC_HS_COMM, session_handle));
  serve();
  hs_reply dup = one_reply();
  EXPECT_EQ(dup.status, HSDUPLICATE);
  EXPECT_EQ(dup.head.db_error, -803);
  EXPECT_EQ(dup.head.text, "COMM(19,-803) duplicate key");
}

TEST_F(Protocol, ErrorReplyOfOneRequestDoesNotSilenceTheNextWithTheSameId) {
  // An error reply and a normal reply share id 0x50001; both must arrive, in the order of their
  // requests.
  put(client1, CLIENT1_MBX, 23, 0x50001, {});
  put_request(client1, CLIENT1_MBX, 0x50001, with_handle(FNC_HS_COMM, session_handle));
  serve();
  EXPECT_EQ(one_reply().status, HSUNKNOWN);
  EXPECT_EQ(one_reply().status, HS_SUCCY);
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // i*7 plus a step every 251 bytes, so shifted or reordered pieces differ from the original.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

TEST_F(Protocol, LongExecInThreePiecesIsJoinedAndDispatchedOnce) {
  hs_request exec = with_handle(FNC_HS_EXEC, statement_handle);
  exec.count = 3;
  // With 6 bytes of handle and row count in front, the encoded body is exactly 150000 bytes, as
  // the next assertion checks.
  exec.rest = pattern(150000 - 6);
  std::vector<uint8_t> body = hs_request_encode(exec);
  ASSERT_EQ(body.size(), 150000u);
  mbx_msg h;
  h.body = body.data();
  h.reply = CLIENT1_MBX;
  h.code = FNC_HS_EXEC;
  h.id = 0x60007;
  ASSERT_EQ(hs_put_chunked(client1, HIST_MBX, h, static_cast<uint32_t>(body.size())), 0);
  // 150000 bytes go as three messages, 60000, 60000 and 30000 bytes of payload.
  EXPECT_EQ(waiting(HIST_MBX), 3);
  serve();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].id, 0x60007u);
  // The joined request keeps the sender and id of the first piece and is dispatched only once.
  EXPECT_EQ(seen[0].sender, static_cast<uint16_t>(client1));
  EXPECT_EQ(seen[0].count, 3);
  EXPECT_EQ(seen[0].rest, exec.rest);
  hs_reply r = one_reply();
  EXPECT_EQ(r.id, 0x60007u);
  EXPECT_EQ(r.status, HS_SUCCY);
}

TEST_F(Protocol, ReplyOverSixtyThousandBytesArrivesInTwoPieces) {
  reply_data_bytes = 70000;
  put_request(client1, CLIENT1_MBX, 0x70001, with_handle(FNC_HS_FTCH, statement_handle));
  serve();
  std::vector<uint8_t> joined;
  uint32_t total = 0;
  // Pieces count down: the first says one more is to come, the last says none.
  for (uint32_t to_come : {1u, 0u}) {
    std::vector<uint8_t> buffer(VK_MAX_BODY);
    mbx_msg h;
    h.body = buffer.data();
    h.size = static_cast<uint16_t>(buffer.size());
    ASSERT_EQ(vk_mbx_take(client1, CLIENT1_MBX, &h), 0);
    EXPECT_EQ(h.id, 0x70001u);
    EXPECT_EQ(h.code, HS_SUCCY);
    mbx_segment seg;
    ASSERT_TRUE(mbx_segment_decode(buffer.data(), h.length, &seg));
    EXPECT_EQ(seg.to_come, to_come);
    total = seg.total;
    // Each piece starts with an 8-byte head, as in 60008-byte pieces carrying 60000 bytes; only
    // the bytes after it are joined.
    joined.insert(joined.end(), buffer.begin() + 8, buffer.begin() + h.length);
  }
  EXPECT_EQ(waiting(CLIENT1_MBX), 0);
  ASSERT_EQ(joined.size(), total);
  // Only the code is set, since decoding the joined body needs nothing else from the header.
  mbx_msg h;
  h.code = HS_SUCCY;
  hs_reply r;
  ASSERT_TRUE(hs_reply_decode(h, joined.data(), joined.size(), &r));
  EXPECT_EQ(joined.size() - r.data, 70000u);
}

TEST_F(Protocol, AReplyOfExactly60000BytesGoesAsOneMessage) {
  // A success head without text is 7 bytes: 59993 data bytes make a body of 60000.
  struct {
    uint32_t data;
    int messages;
  } cases[] = {{59993, 1}, {59994, 2}};
  for (const auto& c : cases) {
    reply_data_bytes = c.data;
    put_request(client1, CLIENT1_MBX, 0x70002, with_handle(FNC_HS_FTCH, statement_handle));
    serve();
    EXPECT_EQ(waiting(CLIENT1_MBX), c.messages) << c.data;
    std::vector<uint8_t> buffer(VK_MAX_BODY);
    mbx_msg h;
    h.body = buffer.data();
    h.size = static_cast<uint16_t>(buffer.size());
    ASSERT_EQ(vk_mbx_take(client1, CLIENT1_MBX, &h), 0);
    // When split, the first message is a full piece of HS_PIECE_SIZE bytes.
    EXPECT_EQ(h.length, c.messages == 1 ? 60000u : HS_PIECE_SIZE) << c.data;
    while (waiting(CLIENT1_MBX) > 0) ASSERT_EQ(vk_mbx_take(client1, CLIENT1_MBX, &h), 0);
  }
}

TEST_F(Protocol, ABodyOfAnyCodeBeginningWithFourZeroBytesOutsideATransferGetsStatus26) {
  // Four zero bytes read as a piece head with none to come; outside a transfer it is refused
  // before the code is looked at, so even the unserved code 23 gets status 26.
  for (int code : std::initializer_list<int>{FNC_HS_OPEN, FNC_HS_CLOS, FNC_HS_COMM, FNC_HS_DESC, FNC_HS_PREP, FNC_HS_EXEC, FNC_HS_FTCH,
                   FNC_HS_SUID, FNC_HS_OPER, FNC_HS_FLTR, FNC_HS_IMMD, 23}) {
    put(client1, CLIENT1_MBX, static_cast<uint16_t>(code), 0xA0000u + uint32_t(code), {0, 0, 0, 0, 'x', 0, 0, 0, 0, 0});
    serve();
    hs_reply r = one_reply();
    EXPECT_EQ(r.status, HSINVTOUTMBX) << code;
    EXPECT_EQ(r.id, 0xA0000u + uint32_t(code));
  }
  EXPECT_TRUE(seen.empty());
  // Three zero bytes are no piece head: the request is served.
  put(client1, CLIENT1_MBX, FNC_HS_OPEN, 0xA1000, {0, 0, 0, 'P', 0, 'S', 0});
  serve();
  EXPECT_EQ(one_reply().status, HS_SUCCY);
  EXPECT_EQ(seen.size(), 1u);
}

// 250 requests waiting at once, with a tag in front of the mailbox in the trigger table that every
// request's handler changes: the poll after each request runs its callback.
constexpr vk_ref POLLED_TAG{1, 5};
int polls = 0;
// The comma operator counts the call and returns 0.
int32_t count_poll(const vk_value*, int) { return ++polls, 0; }
int16_t writer_task = -1;
// Writes seen.size() before empty_handler records the request, so the tag takes the values 0 to
// 249, a new value for each request.
int writing_handler(uint32_t id, hist_request& r) {
  vk_value v;
  v.i16 = static_cast<int16_t>(seen.size());
  vk_write(writer_task, &POLLED_TAG, 1, &v);
  return empty_handler(id, r);
}

// Adds the analog tag that the trigger table polls in front of the mailbox.
class ProtocolBurst : public Protocol {
 protected:
  void configure_kernel(vk_config& c) override {
    vk_tag_config t;
    t.ref = POLLED_TAG;
    t.type = VK_ANALOG;
    c.tags.push_back(t);
  }
};

TEST_F(ProtocolBurst, TwoHundredFiftyWaitingRequestsAreServedInOrderWithAPollAfterEach) {
  // The table is rebuilt with the tag first, so the mailbox entry is expected at index 1.
  trigger_table_free();
  ASSERT_TRUE(trigger_table_grow(TRIGGER_AT_END, 1));
  ASSERT_EQ(trigger_register(POLLED_TAG, count_poll), 0);
  mailbox_entry = mailbox_add_request(HIST_MBX);
  ASSERT_EQ(mailbox_entry, 1);
  // A second task writes the tag, so the writes come from outside the historian's own task.
  writer_task = client2;
  polls = 0;
  request_handler_set(FNC_HS_COMM, writing_handler);
  for (uint32_t i = 1; i <= 250; ++i) put_request(client1, CLIENT1_MBX, i, with_handle(FNC_HS_COMM, session_handle));
  ASSERT_EQ(waiting(HIST_MBX), 250);
  serve();
  ASSERT_EQ(seen.size(), 250u);
  for (uint32_t i = 0; i < 250; ++i) {
    EXPECT_EQ(seen[i].id, i + 1);
    hs_reply r;
    ASSERT_TRUE(take_reply(client1, CLIENT1_MBX, &r));
    EXPECT_EQ(r.id, i + 1);
  }
  // One poll per request, none skipped in the burst.
  EXPECT_EQ(polls, 250);
}

TEST_F(Protocol, RequestTraceLinesCarryTheClientTaskName) {
  // The settings are saved and put back at the end, so console tracing does not stay on for later
  // tests.
  const hist_settings saved = hist_options();
  hist_options().console_level = 2;
  hist_options().log_level = 0;
  // Fourteen characters, traced as the first ten, LONGCLIENT.
  std::strcpy(session.record.client_name, "LONGCLIENTNAME");  // traced cut to 10 characters
  std::strcpy(session.record.name, "S1");
  statement.record.session = &session.record;
  // The trace shows the handle's slot as ID=, not the whole handle value.
  const int s = int(handle_slot(session_handle)), t = int(handle_slot(statement_handle));
  const std::string ss = std::to_string(s), ts = std::to_string(t);
  auto request = [&](int code, uint32_t handle, const char* t0 = "", const char* t1 = "", uint16_t count = 0) {
    hs_request r = with_handle(code, handle);
    r.text[0] = t0;
    r.text[1] = t1;
    r.count = count;
    return r;
  };
  // SCHM traces its second text before the first, an OPER with handle 0 shows ID=-1 without the
  // session's client name, and CLOS adds the session name after its text.
  struct {
    hs_request request;
    std::string line;
  } cases[] = {
      {request(FNC_HS_COMM, session_handle), "COMM(ID=" + ss + ",-1) (LONGCLIENT)\n"},
      {request(FNC_HS_DESC, session_handle, "TAGLOG"), "DESC(ID=" + ss + ",-1) (LONGCLIENT) TAGLOG\n"},
      {request(FNC_HS_NXID, session_handle, "T", "K"), "NXID(ID=" + ss + ",-1) (LONGCLIENT) T K\n"},
      {request(FNC_HS_SCHM, session_handle, "SCHEMA", "TABLE"), "SCHM(ID=" + ss + ",-1) (LONGCLIENT) TABLE SCHEMA\n"},
      {request(FNC_HS_EXEC, statement_handle, "", "", 3), "EXEC(ID=" + ts + ",-1) (LONGCLIENT) ROWS 3\n"},
      {request(FNC_HS_FLTR, statement_handle), "FLTR(ID=" + ts + ",-1) (LONGCLIENT)\n"},
      {request(FNC_HS_OPER, 0, "PLANT", "OPEREVENT"), "OPER(ID=-1,-1) (ZEVIR) PLANT OPEREVENT\n"},
      {request(FNC_HS_CLOS, session_handle, "bye"), "CLOS(ID=" + ss + ",-1) (LONGCLIENT) bye S1\n"},
  };
  uint32_t id = 0xB0000;
  for (const auto& c : cases) {
    put_request(client1, CLIENT1_MBX, ++id, c.request);
    // Capturing only around serve() keeps the expected output to the one trace line of this
    // request.
    testing::internal::CaptureStdout();
    serve();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    hs_reply r;
    // Replies are drained so the next case starts with an empty mailbox.
    while (take_reply(client1, CLIENT1_MBX, &r)) {
    }
  }
  hist_options() = saved;
}

uint32_t fake_now = 0;
// Installed as the piece clock below, so the test moves time by setting fake_now.
uint32_t fake_clock() { return fake_now; }

TEST_F(Protocol, LateAndStrayPiecesAreRefusedAndServingGoesOn) {
  mailbox_pieces_set_clock(fake_clock);
  fake_now = 1000;
  std::vector<uint8_t> body = pattern(130000);
  mbx_msg h;
  h.body = body.data();
  h.reply = CLIENT1_MBX;
  h.code = FNC_HS_EXEC;
  h.id = 0x80001;
  // 130000 bytes go as three pieces, 60000, 60000 and 10000 bytes of payload.
  ASSERT_EQ(hs_put_chunked(client1, HIST_MBX, h, 130000), 0);
  // Take the three pieces back and send them again one by one, the clock moving on before the last.
  std::vector<std::vector<uint8_t>> pieces;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> b(VK_MAX_BODY);
    mbx_msg p;
    p.body = b.data();
    p.size = static_cast<uint16_t>(b.size());
    // Taken back as the historian's task before any serve(), so the historian has seen none of
    // them yet.
    ASSERT_EQ(vk_mbx_take(hist, HIST_MBX, &p), 0);
    b.resize(p.length);
    pieces.push_back(b);
  }
  put(client1, CLIENT1_MBX, FNC_HS_EXEC, 0x80001, pieces[0]);
  put(client1, CLIENT1_MBX, FNC_HS_EXEC, 0x80001, pieces[1]);
  // The first two pieces open a transfer and get no reply.
  serve();
  // One count past PIECE_TIMEOUT_COUNTS, so the last piece arrives too late to complete the
  // transfer.
  fake_now += PIECE_TIMEOUT_COUNTS + 1;
  put(client1, CLIENT1_MBX, FNC_HS_EXEC, 0x80001, pieces[2]);
  serve();
  hs_reply late = one_reply();
  EXPECT_EQ(late.status, HSINVTOUTMBX);
  EXPECT_EQ(late.id, 0x80001u);
  // A stray last piece (no transfer open) is refused; a plain request after it is served.
  put(client1, CLIENT1_MBX, FNC_HS_EXEC, 0x80002, pieces[2]);
  put_request(client1, CLIENT1_MBX, 0x80003, with_handle(FNC_HS_COMM, session_handle));
  serve();
  hs_reply stray = one_reply();
  EXPECT_EQ(stray.status, HSINVTOUTMBX);
  EXPECT_EQ(stray.id, 0x80002u);
  EXPECT_EQ(one_reply().id, 0x80003u);
  // Only the COMM reached a handler; no EXEC was ever dispatched.
  EXPECT_TRUE(seen.size() == 1u && seen[0].code == FNC_HS_COMM);
}

TEST_F(Protocol, PiecesOutOfOrderOrOverTheTotalAreRefused) {
  std::vector<uint8_t> body = pattern(130000);
  std::vector<std::vector<uint8_t>> pieces;
  for (uint32_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> p(8);
    // Pieces carry 60000, 60000 and 10000 bytes from offsets 0, 60000 and 120000, with to_come of
    // 2, 1 and 0.
    uint32_t n = i < 2 ? 60000 : 10000;
    mbx_segment_encode({2 - i, 130000}, p.data());
    p.insert(p.end(), body.begin() + i * 60000, body.begin() + i * 60000 + n);
    pieces.push_back(p);
  }
  put(client1, CLIENT1_MBX, FNC_HS_EXEC, 0x90001, pieces[0]);
  // The second piece to arrive says none to come where one was expected.
  put(client1, CLIENT1_MBX, FNC_HS_EXEC, 0x90001, pieces[2]);  // skips the middle one
  std::vector<uint8_t> lying = pieces[0];
  mbx_segment_encode({1, 100000000}, lying.data());  // an absurd total
  put(client1, CLIENT1_MBX, FNC_HS_EXEC, 0x90002, lying);
  serve();
  // Two refusals, for the skipped piece and for the absurd total; the first piece alone gets no
  // reply.
  EXPECT_EQ(one_reply().status, HSINVTOUTMBX);
  EXPECT_EQ(one_reply().status, HSINVTOUTMBX);
  EXPECT_TRUE(seen.empty());
  // After the refusals no transfer is left open to swallow later pieces.
  EXPECT_FALSE(mailbox_transfer_open());
}

}  // namespace
