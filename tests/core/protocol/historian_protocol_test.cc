// The mailbox protocol of a real XBS_ARCV under the kernel server, spoken by client tasks: unserved
// codes, refused handles, the reply rules of the reply mailbox -1:-1 and of message id 0, a long
// EXEC in pieces and a stray piece, bursts from two client processes, and bodies that are short or
// malformed. (Cases that need handlers or a clock of the test's own stay with the segment tests.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/hs_envelope.h"
#include "lib/hs_names.h"
#include "lib/hs_send.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "tests/core/historian_fixture.h"

namespace {

class HistorianProtocol : public HistorianServerTest {
 protected:
  void SetUp() override {
    HistorianServerTest::SetUp();
    ASSERT_TRUE(build_archives(good_tree()));
    ASSERT_TRUE(start_running(&historian)) << historian.pending;
    ASSERT_TRUE(client_register("CLIENT1", CLIENT1_REPLIES, &client));
  }
  void TearDown() override {
    client_leave(client);
    if (historian.pid > 0) {
      EXPECT_EQ(stop_historian(historian), 0) << historian.pending;
    }
    HistorianServerTest::TearDown();
  }

  hs_request with_handle(int code, uint32_t handle) {
    hs_request r;
    r.code = code;
    r.handle = handle;
    return r;
  }
  hs_reply reply() {
    hs_reply r;
    EXPECT_TRUE(client_reply(client, &r));
    return r;
  }
  // A request with an unserved code and its reply: after it nothing else may be waiting.
  void expect_only_the_probe_after(uint32_t id = 0x7FFF0001) {
    ASSERT_EQ(client_put(client, FNC_HS_IMMD, id, {}, client.replies), 0);
    hs_reply r = reply();
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.status, HSUNKNOWN);
  }

  child_proc historian;
  test_client client;
};

TEST_F(HistorianProtocol, UnservedCodesGetStatus18WithTheirPrefix) {
  struct {
    uint16_t code;
    const char* name;
  } cases[] = {{0, "UNKN"}, {8, "IMMD"}, {16, "SHUT"}, {17, "ESMP"}, {18, "FSMP"}, {23, "UNKN"}};
  uint32_t id = 0x10000;
  for (const auto& c : cases) {
    ASSERT_EQ(client_put(client, c.code, ++id, {1, 2, 3, 4}, client.replies), 0);
    hs_reply r = reply();
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.status, HSUNKNOWN) << c.code;
    EXPECT_EQ(r.head.db_error, -1) << c.code;
    EXPECT_EQ(r.head.text, msg_format("%s(18,-1) ", c.name) + msgcat_format("ERR_INVCODE", int(c.code)));
  }
  EXPECT_NE(log_text().find(msgcat_format("ERR_INVCODE", 23)), std::string::npos) << log_text();
}

TEST_F(HistorianProtocol, HandlesOfNoRecordAreRefusedWithTheirStatus) {
  struct {
    int code;
    int16_t status;
  } cases[] = {{FNC_HS_COMM, HSINVOPEN}, {FNC_HS_CLOS, HSINVOPEN}, {FNC_HS_PREP, HSINVOPEN},
               {FNC_HS_FTCH, HSINVSTMT}, {FNC_HS_CLST, HSINVSTMT}, {FNC_HS_EXEC, HSINVSTMT}};
  uint32_t id = 0x20000;
  for (const auto& c : cases) {
    for (uint32_t handle : {0u, 0x00050000u, 0xFFFFFFFFu}) {
      hs_request request = with_handle(c.code, handle);
      if (c.code == FNC_HS_PREP) request.text[0] = "select * from t";
      ASSERT_EQ(client_put(client, ++id, request), 0);
      hs_reply r = reply();
      EXPECT_EQ(r.id, id);
      // A body that begins with a u32 of 0 reads as a stray piece of a long request.
      const int16_t status = handle == 0 ? int16_t(HSINVTOUTMBX) : c.status;
      EXPECT_EQ(r.status, status) << hs_function_name(c.code) << " " << handle;
      EXPECT_EQ(r.head.text.rfind(msg_format("%s(%d,0) ", hs_function_short_name(c.code), int(status)), 0), 0u)
          << r.head.text;
    }
  }
  expect_only_the_probe_after();
  // The failed requests leave their error line in the log; a refused EXEC too.
  EXPECT_NE(log_text().find("ERROR: EXEC(12,0) "), std::string::npos) << log_text();
}

TEST_F(HistorianProtocol, NoReplyForTheNullMailboxAnErrorReplyForIdZero) {
  ASSERT_EQ(client_put(client, FNC_HS_IMMD, 0x30001, {}, VK_NO_REF), 0);
  ASSERT_EQ(client_put(client, 0x30002, with_handle(FNC_HS_COMM, 0x00050000)), 0);
  // The same refused handle with reply mailbox -1:-1: executed, no error reply.
  hs_request refused = with_handle(FNC_HS_COMM, 0x00050000);
  ASSERT_EQ(client_put(client, FNC_HS_COMM, 0x30003, hs_request_encode(refused), VK_NO_REF), 0);
  ASSERT_EQ(client_put(client, FNC_HS_IMMD, 0, {}, client.replies), 0);
  hs_reply first = reply();
  EXPECT_EQ(first.id, 0x30002u);
  EXPECT_EQ(first.status, HSINVOPEN);
  hs_reply zero = reply();
  EXPECT_EQ(zero.id, 0u);
  EXPECT_EQ(zero.status, HSUNKNOWN);
  expect_only_the_probe_after();
}

// An EXEC of 150000 bytes goes as three pieces; the historian joins them and serves the request once,
// under the first piece's header: one reply, with its id.
TEST_F(HistorianProtocol, ExecInThreePiecesIsServedOnce) {
  hs_request exec = with_handle(FNC_HS_EXEC, 0x00090000);
  exec.count = 3;
  exec.rest.assign(150000 - 6, 0x5A);
  std::vector<uint8_t> body = hs_request_encode(exec);
  mbx_msg h;
  h.body = body.data();
  h.reply = client.replies;
  h.code = FNC_HS_EXEC;
  h.id = 0x40001;
  ASSERT_EQ(hs_put_chunked(client.task, HIST_REQUESTS, h, static_cast<uint32_t>(body.size())), 0);
  hs_reply r = reply();
  EXPECT_EQ(r.id, 0x40001u);
  EXPECT_EQ(r.status, HSINVSTMT);
  expect_only_the_probe_after();
}

// A last piece with no transfer open is refused; what comes after it is served.
TEST_F(HistorianProtocol, StrayPieceIsRefused) {
  std::vector<uint8_t> stray(HS_PIECE_HEAD + 100, 0x11);
  mbx_segment_encode({0, 120100}, stray.data());
  ASSERT_EQ(client_put(client, FNC_HS_EXEC, 0x50001, stray, client.replies), 0);
  hs_reply r = reply();
  EXPECT_EQ(r.id, 0x50001u);
  EXPECT_EQ(r.status, HSINVTOUTMBX);
  EXPECT_NE(r.head.text.find(msgcat_lookup("ERR_INVTOUTMBX")), std::string::npos) << r.head.text;
  expect_only_the_probe_after();
}

TEST_F(HistorianProtocol, TwoClientProcessesGetEveryReplyInOrder) {
  client_leave(client);
  child_proc one = spawn({"request_burst", "CLIENT1", "5:11", "5:1", "125"});
  child_proc two = spawn({"request_burst", "CLIENT2", "5:12", "5:1", "125"});
  EXPECT_EQ(wait_exit(one, 30000), 0) << one.pending;
  EXPECT_EQ(wait_exit(two, 30000), 0) << two.pending;
  EXPECT_EQ(one.pending, "in order 125\n");
  EXPECT_EQ(two.pending, "in order 125\n");
}

TEST_F(HistorianProtocol, ShortAndMalformedBodiesGetAnErrorReply) {
  auto with_bytes = [](std::vector<uint8_t> v) { return v; };
  struct {
    int code;
    std::vector<uint8_t> body;
  } cases[] = {
      {FNC_HS_OPEN, with_bytes({'u', 0, 'p', 0, 'a', 0})},           // two texts missing
      {FNC_HS_OPEN, with_bytes({'u', 's', 'e', 'r'})},               // no NUL
      {FNC_HS_COMM, with_bytes({1, 2})},                             // handle cut short
      {FNC_HS_DESC, with_bytes({1, 0, 0, 0, 'T'})},                  // table without NUL
      {FNC_HS_PREP, with_bytes({1, 0, 0, 0, 2, 0, 0, 0, 'S', 0})},   // second text missing
      {FNC_HS_EXEC, with_bytes({1, 0, 0, 0, 5})},                    // row count cut short
      {FNC_HS_EXEC, with_bytes({1, 0, 0, 0, 0xFF, 0xFF})},           // row count over 32767
      {FNC_HS_SUID, with_bytes({1, 0, 0, 0, 'T', 0, 'K', 0, 1, 0})}, // start value cut short
      {FNC_HS_MAXR, with_bytes({1, 0, 0, 0, 'T', 0})},               // maximum missing
      {FNC_HS_OPER, with_bytes({'a', 'l', 'i', 'a', 's', 0})},       // no '.', no table text
      {FNC_HS_FTCH, {}},
  };
  uint32_t id = 0x60000;
  for (const auto& c : cases) {
    ASSERT_EQ(client_put(client, static_cast<uint16_t>(c.code), ++id, c.body, client.replies), 0);
    hs_reply r = reply();
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.status, HSUNKNOWN) << c.code;
    EXPECT_NE(r.head.text.find(msgcat_format("ERR_BADBODY", c.code)), std::string::npos) << r.head.text;
  }
  expect_only_the_probe_after();
}

class HistorianTraces : public HistorianProtocol {
 protected:
  std::string kernel_arguments() const override { return "-L 1 -E 1"; }
};

// With -E every error reply leaves its status trace on the message tag before it goes out.
TEST_F(HistorianTraces, ErrorRepliesAreTracedWithTheirStatus) {
  ASSERT_EQ(client_put(client, FNC_HS_IMMD, 0x70001, {}, client.replies), 0);
  hs_reply r = reply();
  EXPECT_EQ(r.status, HSUNKNOWN);
  EXPECT_EQ(message(), "IMMD( 18,    -1)");
  EXPECT_EQ(status_value(), 1);
}

}  // namespace
