// The client library against the historian's intake on one private kernel, the historian served
// from a thread: opening a session with the configured login, long requests and replies in
// pieces both ways, pushed rows queued on their statement's record while a reply is awaited; and
// the piece sizes of hs_send_chunked and a failing piece, the time-out clamps, the error texts and
// the choice of connection ids.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "core/handlers/request_handlers.h"
#include "core/program/mailbox_intake.h"
#include "core/protocol/client_handles.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/wire_bytes.h"
#include "core/sessions/sessions.h"
#include "lib/hs_client.h"
#include "lib/hs_envelope.h"
#include "lib/hs_names.h"
#include "lib/hs_send.h"
#include "platform/kernel/kernel_admin.h"
#include "tests/core/mailbox_fixture.h"

namespace {

std::string seen_user, seen_password;
std::vector<uint8_t> seen_rest;
int16_t push_from = -1;

int open_handler(uint32_t id, hist_request& r) {
  seen_user = r.fields.text[0];
  seen_password = r.fields.text[1];
  reply_reserve(6);
  wire_writer w(reply_cursor(), reply_room());
  w.u32(0x00050007);
  w.u16(3);
  return send_reply(id, w.pos);
}

// Pushes one block of rows to the client before answering with 70000 bytes.
int long_reply_handler(uint32_t id, hist_request& r) {
  seen_rest.assign(r.rest, r.rest + r.rest_length);
  std::vector<uint8_t> push = {0x44, 0x33, 0x22, 0x11, 9, 0, 0, 0, 1, 0, 0xAB};
  mbx_msg h;
  h.body = push.data();
  h.size = h.length = static_cast<uint16_t>(push.size());
  h.code = HS_REGST;
  vk_send(push_from, static_cast<int16_t>(r.sender), r.reply_mailbox, &h);
  reply_reserve(70000);
  wire_writer w(reply_cursor(), reply_room());
  for (uint32_t i = 0; i < 70000; ++i) w.u8(static_cast<uint8_t>(i % 253));
  return send_reply(id, w.pos);
}

class Client : public MailboxTest {
 protected:
  void SetUp() override {
    MailboxTest::SetUp();
    push_from = hist;
    request_handler_set(FNC_HS_OPEN, open_handler);
    request_handler_set(FNC_HS_EXEC, long_reply_handler);
    historian = std::thread([this] {
      while (!done) {
        on_mailbox(nullptr, mailbox_entry);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void TearDown() override {
    done = true;
    historian.join();
    request_handler_set(FNC_HS_OPEN, hist_open);
    request_handler_set(FNC_HS_EXEC, hist_exec);
    MailboxTest::TearDown();
  }
  std::atomic<bool> done{false};
  std::thread historian;
};

TEST_F(Client, OpensWithTheConfiguredLoginAndExchangesLongMessages) {
  hs_set_open_pause(0);
  hs_set_default_login("PLANTUSER", "secret");
  hs_conn* conn = hs_open(client1, CLIENT1_MBX, HIST_MBX, "PLANT", "S1");
  ASSERT_TRUE(conn) << hs_last_text();
  EXPECT_EQ(seen_user, "PLANTUSER");
  EXPECT_EQ(seen_password, "secret");
  EXPECT_EQ(conn->session, 0x00050007u);
  EXPECT_EQ(conn->server_kind, 3);
  EXPECT_EQ(conn->historian_task, static_cast<uint16_t>(hist));

  HSOPEN session{};
  session.client_task = client1;
  session.client_mailbox = vk_ref_pack(CLIENT1_MBX);
  HSPREP statement{};
  std::memcpy(statement.tag, HSPREP_TAG, sizeof HSPREP_TAG);
  statement.session = &session;
  hs_request exec;
  exec.code = FNC_HS_EXEC;
  exec.handle = handle_alloc(&statement);
  exec.count = 100;
  exec.rest.assign(65000, 0x5A);
  hs_registered record;
  record.client_value = 0x11223344;
  record.handle = 9;
  hs_link_registered(conn, &record);
  hs_reply reply;
  ASSERT_TRUE(hs_call(conn, exec, &reply)) << hs_last_text();
  EXPECT_EQ(seen_rest, exec.rest);
  EXPECT_EQ(reply.status, HS_SUCCY);
  ASSERT_EQ(reply.body.size() - reply.data, 70000u);
  EXPECT_EQ(reply.body[reply.data + 300], 300 % 253);
  // The rows pushed while the reply was awaited are on the statement's record.
  ASSERT_EQ(record.queue.size(), 1u);
  EXPECT_EQ(record.row_total, 1u);
  EXPECT_EQ(record.queue[0].rows, 1);
  EXPECT_EQ(record.queue[0].data, std::vector<uint8_t>{0xAB});
  // Only an EXEC may travel in pieces: the historian joins no other code.
  hs_request prep;
  prep.code = FNC_HS_PREP;
  prep.rest.assign(65000, 0);
  EXPECT_FALSE(hs_call(conn, prep, &reply));
  hs_unlink_registered(conn, &record);
  hs_conn_free(conn);
}

TEST_F(Client, RefusedOpenReportsTheHistoriansStatus) {
  hs_set_open_pause(0);
  request_handler_set(FNC_HS_OPEN, hist_open);  // no alias is loaded: status 9
  hs_conn* conn = hs_open(client1, CLIENT1_MBX, HIST_MBX, "PLANT", "S1");
  EXPECT_FALSE(conn);
  EXPECT_EQ(hs_last_status(), HSNOMATCH);
  EXPECT_TRUE(hs_connections().empty());
}

TEST_F(Client, TheFirstStopMakesTheClientStoppedAndLaterFailuresHaveNoText) {
  hs_set_open_pause(0);
  hs_conn* conn = hs_open(client1, CLIENT1_MBX, HIST_MBX, "PLANT", "S1");
  ASSERT_TRUE(conn) << hs_last_text();
  ASSERT_EQ(vk_admin_set_stop("CLIENT1", 1), 0);
  hs_reply reply;
  hs_request commit;
  commit.code = FNC_HS_COMM;
  commit.handle = conn->session;
  EXPECT_FALSE(hs_call(conn, commit, &reply));
  EXPECT_TRUE(hs_stopped());
  EXPECT_EQ(hs_last_status(), -1);
  EXPECT_EQ(hs_last_text(), "");
  hs_set_stopped(false);
  ASSERT_EQ(vk_admin_set_stop("CLIENT1", 0), 0);
  hs_conn_free(conn);
}

TEST(ClientDump, AppendsMarkedBlocksToTheFileOfTheDirection) {
  const std::string dir = testing::TempDir() + "hs_dump_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  hs_set_dump_directory(dir);
  hs_dump("abc", 3, 1);
  hs_dump("de", 2, 1);
  hs_dump("xy", 2, 0);
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(dir + "/dpsend.buf"), "START***abc***ENDSTART***de***END");
  EXPECT_EQ(read(dir + "/dprecv.buf"), "START***xy***END");
  hs_set_dump_directory("");
  std::filesystem::remove_all(dir);
  char text[4];
  hs_copy_text(text, "historian", sizeof text);
  EXPECT_STREQ(text, "his");
}

class Chunked : public MailboxTest {};

TEST_F(Chunked, PieceCountsAndLengths) {
  struct {
    uint32_t total;
    std::vector<uint16_t> lengths;
  } cases[] = {{60001, {60008, 9}}, {120000, {60008, 60008}}, {150000, {60008, 60008, 30008}}};
  for (const auto& c : cases) {
    std::vector<uint8_t> body(c.total, 7);
    mbx_msg h;
    h.body = body.data();
    h.code = HS_SUCCY;
    h.id = 42;
    ASSERT_EQ(hs_send_chunked(hist, client1, CLIENT1_MBX, h, c.total), 0);
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      std::vector<uint8_t> b(VK_MAX_BODY);
      mbx_msg p;
      p.body = b.data();
      p.size = static_cast<uint16_t>(b.size());
      ASSERT_EQ(vk_mbx_take(client1, CLIENT1_MBX, &p), 0);
      mbx_segment seg;
      ASSERT_TRUE(mbx_segment_decode(b.data(), p.length, &seg));
      EXPECT_EQ(p.length, c.lengths[i]);
      EXPECT_EQ(seg.to_come, c.lengths.size() - 1 - i);
      EXPECT_EQ(seg.total, c.total);
      EXPECT_EQ(p.id, 42u);
    }
    EXPECT_EQ(waiting(CLIENT1_MBX), 0);
  }
}

// A reply mailbox that holds one message: the second piece of a long message cannot go.
class ChunkedFull : public MailboxTest {
 protected:
  void configure_kernel(vk_config& c) override {
    for (vk_tag_config& t : c.tags)
      if (t.ref == CLIENT2_MBX) t.depth = 1;
  }
};

TEST_F(ChunkedFull, AFailingSecondPieceEndsTheSendAndReleasesTheLock) {
  std::vector<uint8_t> body(150000, 7);
  mbx_msg h;
  h.body = body.data();
  h.code = HS_SUCCY;
  EXPECT_EQ(hs_send_chunked(hist, client2, CLIENT2_MBX, h, 150000), VK_E_MBX_FULL);
  EXPECT_EQ(waiting(CLIENT2_MBX), 1);  // the first piece only, no third
  // The lock was released: another task takes it at once.
  EXPECT_EQ(vk_lock(client1), 0);
  EXPECT_EQ(vk_unlock(client1), 0);
}

TEST(ClientSettings, TimeoutClampsAndTheOpenWait) {
  const int old = hs_set_timeout(3);
  struct {
    int set;
    int timeout;
    int open;
  } cases[] = {{3, 5, 30}, {40000, 36000, 36000}, {10, 10, 30}, {45, 45, 45}, {0, 0, 0}};
  for (const auto& c : cases) {
    hs_set_timeout(c.set);
    EXPECT_EQ(hs_set_timeout(c.set), c.timeout) << c.set;
    EXPECT_EQ(hs_open_timeout(), c.open) << c.set;
  }
  // An open time-out of its own holds whatever the time-out is, until -1 restores the rule.
  hs_set_timeout(45);
  const int own_cases[][2] = {{10, 10}, {3, 5}, {0, 0}, {40000, 36000}, {-1, 45}};
  for (const auto& c : own_cases) {
    hs_set_open_timeout(c[0]);
    EXPECT_EQ(hs_open_timeout(), c[1]) << c[0];
  }
  hs_set_timeout(old);
}

TEST(ClientSettings, ErrorTexts) {
  EXPECT_EQ(hs_error_text(FNC_HS_OPEN, 0, 0), "");
  const std::string open = hs_error_text(FNC_HS_OPEN, HSCONNECT, 0);
  EXPECT_EQ(open.rfind("OPEN(5,0): ", 0), 0u);
  EXPECT_NE(open, "OPEN(5,0): ");  // a catalogue text follows (the key itself at the least)
  EXPECT_EQ(hs_error_text(FNC_HS_FTCH, HSTIMEDOUT, 7).rfind("FTCH(10,7): ", 0), 0u);
  EXPECT_EQ(hs_error_text(99, HSDBERROR, -1).rfind("UNKN(17,-1): ", 0), 0u);
  // A buffer that holds a text (the historian's own) keeps it.
  std::string kept = "EXEC(19,-340) duplicate key";
  hs_error_text(FNC_HS_EXEC, &kept, HSDUPLICATE, -340);
  EXPECT_EQ(kept, "EXEC(19,-340) duplicate key");
  // Once stopped, a kernel failure counts as success without text.
  hs_set_stopped(true);
  EXPECT_EQ(hs_error_text(FNC_HS_EXEC, -1, 0), "");
  hs_set_stopped(false);
}

TEST(ClientSettings, ConnectionIds) {
  struct {
    uint16_t random;
    std::vector<uint16_t> used;
    uint16_t id;
  } cases[] = {
      {17, {}, 17},
      {17, {3, 17}, 4},                // the first free id after one in use
      {17, {3, 4, 17}, 5},
      {32767, {32767}, 1},             // none after: the lowest
  };
  for (const auto& c : cases) EXPECT_EQ(hs_pick_connection_id(c.random, c.used), c.id) << c.random;
  std::vector<uint16_t> all(32767);
  for (uint16_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint16_t>(i + 1);
  EXPECT_EQ(hs_pick_connection_id(5, all), 0);  // none free: HSMAXOPENS
}

}  // namespace
