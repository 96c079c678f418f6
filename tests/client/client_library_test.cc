// A client task written on the mailbox client library alone, against a real XBS_ARCV under the
// kernel server: two sessions on one historian, requests with callbacks and synchronous waits
// interleaved, rows pushed for two "register " statements of different sessions matched to the
// client's records, a failed request of a synchronous slot told through the error callback, the
// trace lines, and the time-out counted in changes of the key-10 tick once the historian is stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/hs_client.h"
#include "lib/hs_codec.h"
#include "lib/hs_names.h"
#include "lib/msgcat.h"
#include "lib/statement_kind.h"
#include "tests/core/historian_fixture.h"

namespace {

constexpr vk_ref KEY10_TAG{1, 10};
constexpr int TICK_MS = 50;

const std::vector<hs_column> kLogParams = {{3, 17, 50, 16, ""}, {2, 8, 51, 8, ""}};

struct told {
  int function;
  int status;
  long value;
};
std::vector<told> callbacks, errors;
std::vector<std::pair<hs_conn*, uint16_t>> row_calls;

void on_reply(int function, int status, uint32_t context) { callbacks.push_back({function, status, long(context)}); }
void on_error(int function, int status, long value) { errors.push_back({function, status, value}); }
void on_rows(hs_conn* conn, hs_registered*, uint16_t rows) { row_calls.emplace_back(conn, rows); }

class ClientLibrary : public HistorianServerTest {
 protected:
  std::string config_json() const override {
    nlohmann::json c = nlohmann::json::parse(HistorianServerTest::config_json());
    c["tags"].push_back({{"ref", "1:10"}, {"type", "long"}, {"name", "key10"}});
    c["timers"] = {{{"ref", "1:11"}, {"kind", "minute"}}, {{"ref", "1:10"}, {"kind", "tick"}, {"period_ms", TICK_MS}}};
    return c.dump();
  }
  void SetUp() override {
    HistorianServerTest::SetUp();
    nlohmann::json tree = tree_with_database();
    tree["archives"]["plant/ct/global.ct"]["tables"][0]["records"].push_back({{"key", 10}, {"tag", "1:10"}});
    ASSERT_TRUE(build_archives(tree));
    ASSERT_TRUE(start_running(&historian));
    ASSERT_TRUE(client_register("CLIENT1", CLIENT1_REPLIES, &client));
  }
  void TearDown() override {
    client_leave(client);
    if (historian.pid > 0) stop_historian(historian);
    HistorianServerTest::TearDown();
  }

  hs_reply call(hs_conn* conn, const hs_request& r) {
    hs_reply reply;
    EXPECT_TRUE(hs_call(conn, r, &reply)) << hs_function_short_name(r.code) << ": " << hs_last_text();
    return reply;
  }
  hs_request prep(hs_conn* conn, const std::string& sql, uint32_t value, const std::vector<hs_column>& params = {}) {
    hs_request r;
    r.code = FNC_HS_PREP;
    r.handle = conn->session;
    r.value = value;
    r.text[0] = sql;
    hs_encode_request_descriptor(r.rest, 10, {});
    hs_encode_request_descriptor(r.rest, params.empty() ? 0 : 10, params);
    return r;
  }
  uint32_t prepare(hs_conn* conn, const std::string& sql, uint32_t value = 0, const std::vector<hs_column>& params = {},
                   uint16_t* kind = nullptr) {
    hs_reply reply = call(conn, prep(conn, sql, value, params));
    uint32_t handle = 0;
    uint16_t k = 0;
    EXPECT_TRUE(hs_decode_handle_reply(reply, &handle, &k)) << sql << ": " << reply.head.text;
    if (kind) *kind = k;
    return handle;
  }
  hs_request exec(uint32_t statement, const std::vector<std::vector<hs_value>>& rows = {}) {
    hs_request r;
    r.code = FNC_HS_EXEC;
    r.handle = statement;
    r.count = static_cast<uint16_t>(rows.size());
    for (const auto& row : rows) EXPECT_TRUE(hs_encode_row(r.rest, kLogParams, row));
    return r;
  }
  hs_request session_request(int code, hs_conn* conn) {
    hs_request r;
    r.code = code;
    r.handle = conn->session;
    return r;
  }
  int32_t key10() {
    vk_value v;
    EXPECT_EQ(vk_read(client.task, &KEY10_TAG, 1, &v), 0);
    return v.i32;
  }
  // The rows of one pushed block by the columns of its statement.
  static std::vector<std::vector<hs_value>> rows_of(const hs_row_block& b, const std::vector<hs_column>& columns) {
    std::vector<std::vector<hs_value>> out;
    size_t at = 0;
    for (uint16_t i = 0; i < b.rows; ++i) {
      std::vector<hs_value> row;
      EXPECT_TRUE(hs_decode_row(b.data, &at, columns, &row));
      out.push_back(row);
    }
    return out;
  }

  child_proc historian;
  test_client client;
};

TEST_F(ClientLibrary, TwoSessionsCallbacksPushedRowsAndATimeOutInTicks) {
  hs_set_timeout(400);  // 20 s at 50 ms a tick
  hs_set_error_callback(on_error);
  hs_set_rows_callback(on_rows);

  testing::internal::CaptureStdout();
  hs_set_trace(true);
  hs_conn* a = hs_open(client.task, CLIENT1_REPLIES, HIST_REQUESTS, "PLANT", "S1");
  hs_set_trace(false);
  const std::string trace = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(a) << hs_last_text();
  hs_conn* b = hs_open(client.task, CLIENT1_REPLIES, HIST_REQUESTS, "PLANT", "S2");
  ASSERT_TRUE(b) << hs_last_text();

  // The trace of the first open: the send, the wait in open mode, the reply found.
  const uint32_t open_id = (uint32_t(a->id) << 16) | ((a->next_slot + HS_SLOTS - 1) % HS_SLOTS);
  const std::string id_text = "message id (" + std::to_string(open_id >> 16) + "," + std::to_string(open_id & 0xFFFF) + ")\n";
  EXPECT_NE(trace.find(" Send to histmbox = (5:1) 0, " + id_text), std::string::npos) << trace;
  EXPECT_NE(trace.find(" Waiting for hs_open " + id_text), std::string::npos) << trace;
  EXPECT_NE(trace.find(" Found " + id_text), std::string::npos) << trace;

  // Two connections, ordered by id, with sessions of their own.
  ASSERT_EQ(hs_connections().size(), 2u);
  EXPECT_LT(hs_connections()[0]->id, hs_connections()[1]->id);
  EXPECT_NE(a->id, b->id);
  EXPECT_NE(a->session, b->session);
  EXPECT_EQ(a->historian_task, b->historian_task);
  // Each handle's low half (its own salt) is remembered once, in the order of the opens.
  std::vector<uint16_t> salts{uint16_t(a->session & 0xFFFF)};
  if (uint16_t(b->session & 0xFFFF) != salts[0]) salts.push_back(uint16_t(b->session & 0xFFFF));
  EXPECT_EQ(hs_remembered_sessions(), salts);

  const uint32_t create = prepare(a, "CREATE TABLE TL (TAGNAME CHAR(16), TAGVALUE FLOAT)");
  EXPECT_LE(call(a, exec(create)).status, HS_SUCCY);

  // A "register " statement in each session, each with the client's record of it.
  hs_registered ra, rb;
  ra.client_value = hs_new_client_value();
  rb.client_value = hs_new_client_value();
  uint16_t kind = 0;
  ra.handle = prepare(a, "register rows of TL TAGNAME, TAGVALUE", ra.client_value, {}, &kind);
  EXPECT_EQ(kind, STATEMENT_REGISTER);
  rb.handle = prepare(b, "register rows of TL TAGVALUE", rb.client_value, {}, &kind);
  EXPECT_EQ(kind, STATEMENT_REGISTER);
  hs_link_registered(a, &ra);
  hs_link_registered(b, &rb);
  const uint32_t log = prepare(a, "log into TL (TAGNAME, TAGVALUE) values (?, ?)", 0, kLogParams);

  // A "log " EXEC with a callback, then a synchronous request on the other session: while the
  // client waits for it, the EXEC's reply goes to its callback and the pushed rows to both records.
  const uint32_t exec_id = hs_submit(a, exec(log, {{{false, "FIC101"}, {false, "12.5"}}, {{false, "TIC204"}, {false, "81"}}}),
                                     on_reply, 77);
  ASSERT_NE(exec_id, 0u);
  EXPECT_LE(call(b, session_request(FNC_HS_COMM, b)).status, HS_SUCCY);
  ASSERT_EQ(callbacks.size(), 1u);
  EXPECT_EQ(callbacks[0].function, FNC_HS_EXEC);
  EXPECT_LE(callbacks[0].status, HS_SUCCY);
  EXPECT_EQ(callbacks[0].value, 77);
  EXPECT_EQ(ra.row_total, 2u);
  EXPECT_EQ(rb.row_total, 2u);
  ASSERT_EQ(ra.queue.size(), 1u);
  ASSERT_EQ(rb.queue.size(), 1u);
  const auto a_rows = rows_of(ra.queue[0], {{3, 17, 50, 16, ""}, {2, 8, 51, 8, ""}});
  ASSERT_EQ(a_rows.size(), 2u);
  EXPECT_EQ(a_rows[0][0].text, "FIC101");
  EXPECT_EQ(std::stod(a_rows[1][1].text), 81);
  const auto b_rows = rows_of(rb.queue[0], {{2, 8, 51, 8, ""}});
  ASSERT_EQ(b_rows.size(), 2u);
  EXPECT_EQ(std::stod(b_rows[0][0].text), 12.5);
  ASSERT_EQ(row_calls.size(), 2u);
  EXPECT_EQ(row_calls[0].second + row_calls[1].second, 4);

  // Rows pushed for a record the client unlinked are dropped.
  hs_unlink_registered(b, &rb);
  ASSERT_NE(hs_submit(a, exec(log, {{{false, "PIC300"}, {false, "1"}}}), on_reply, 78), 0u);
  // The reply to the connection's current slot, handed to that slot before it is returned.
  const mbx_msg* h = hs_receive_current(a);
  ASSERT_TRUE(h);
  ASSERT_EQ(callbacks.size(), 2u);
  EXPECT_EQ(callbacks[1].value, 78);
  EXPECT_EQ(ra.row_total, 3u);
  EXPECT_EQ(rb.row_total, 2u);

  // A synchronous slot whose request fails, answered while the client waits for another request:
  // the error callback is told with the slot's context value, the historian's text kept.
  hs_request bad = prep(b, "SELECT NOSUCH FROM NOWHERE", 0);
  const uint32_t bad_id = hs_claim_slot(b, FNC_HS_PREP, nullptr, 55);
  ASSERT_EQ(hs_send_request(b, FNC_HS_PREP, bad_id, hs_request_encode(bad)), 0);
  EXPECT_LE(call(a, session_request(FNC_HS_COMM, a)).status, HS_SUCCY);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].function, FNC_HS_PREP);
  EXPECT_GT(errors[0].status, HS_REGST);
  EXPECT_EQ(errors[0].value, 55);
  EXPECT_EQ(hs_unmatched_replies(), 0u);

  // The historian stops: a request times out after the time-out's number of key-10 changes.
  ASSERT_EQ(stop_historian(historian), 0);
  historian.pid = -1;
  hs_set_timeout(5);
  const int32_t before = key10();
  const auto start = std::chrono::steady_clock::now();
  hs_reply reply;
  EXPECT_FALSE(hs_call(a, session_request(FNC_HS_COMM, a), &reply));
  const auto waited = std::chrono::steady_clock::now() - start;
  const int32_t ticks = key10() - before;
  EXPECT_EQ(hs_last_status(), HSTIMEDOUT);
  EXPECT_EQ(hs_last_text().rfind("COMM(10,", 0), 0u) << hs_last_text();
  EXPECT_GE(ticks, 5);
  EXPECT_LE(ticks, 8);
  EXPECT_GE(waited, std::chrono::milliseconds(4 * TICK_MS));

  hs_unlink_registered(a, &ra);
  hs_conn_free(a);
  hs_conn_free(b);
  EXPECT_TRUE(hs_connections().empty());
  hs_set_error_callback(hs_default_error);
  hs_set_rows_callback(nullptr);
}

// A text longer than its announced width is refused by the row encoding itself, with nothing
// appended, so the caller has nothing to send; one that fits goes and is stored whole.
TEST_F(ClientLibrary, ATextLongerThanItsWidthIsRefusedBeforeAnythingIsSent) {
  hs_conn* conn = hs_open(client.task, CLIENT1_REPLIES, HIST_REQUESTS, "PLANT", "S1");
  ASSERT_TRUE(conn) << hs_last_text();
  const uint32_t create = prepare(conn, "CREATE TABLE NOTES (TAGNAME CHAR(16), NOTE CHAR(20))");
  EXPECT_LE(call(conn, exec(create)).status, HS_SUCCY);
  const std::vector<hs_column> params = {{3, 17, 50, 16, ""}, {3, 11, 50, 10, ""}};
  const uint32_t log = prepare(conn, "log into NOTES (TAGNAME, NOTE) values (?, ?)", 0, params);

  struct text_case {
    const char* note;
    bool fits;
  };
  const text_case cases[] = {{"overtemp15chars", false}, {"overtemp15", true}, {"overtemp15 ", false}, {"", true}};
  hs_request r;
  r.code = FNC_HS_EXEC;
  r.handle = log;
  for (const text_case& c : cases) {
    const size_t before = r.rest.size();
    std::string why;
    EXPECT_EQ(hs_encode_row(r.rest, params, {{false, "TIC101"}, {false, c.note}}, &why), c.fits) << c.note;
    if (c.fits) {
      ++r.count;
      continue;
    }
    EXPECT_EQ(r.rest.size(), before) << c.note;  // nothing of the row appended
    EXPECT_NE(why.find("parameter 2: a text of " + std::to_string(std::strlen(c.note)) + " characters"),
              std::string::npos)
        << why;
    EXPECT_NE(why.find("width of 11 (10 characters"), std::string::npos) << why;
  }
  std::vector<hs_row_status> records;
  size_t after = 0;
  hs_reply reply = call(conn, r);
  ASSERT_TRUE(hs_decode_exec_reply(reply, &records, &after));
  EXPECT_TRUE(records.empty());

  const uint32_t sel = prepare(conn, "SELECT NOTE FROM NOTES");
  EXPECT_LE(call(conn, exec(sel)).status, HS_SUCCY);
  hs_request fetch;
  fetch.code = FNC_HS_FTCH;
  fetch.handle = sel;
  fetch.count = 10;
  reply = call(conn, fetch);
  uint16_t rows = 0;
  size_t at = 0;
  ASSERT_TRUE(hs_decode_fetch_reply(reply, &rows, &at));
  ASSERT_EQ(rows, 2);
  std::vector<std::string> notes;
  for (uint16_t i = 0; i < rows; ++i) {
    std::vector<hs_value> row;
    ASSERT_TRUE(hs_decode_row(reply.body, &at, {{3, 21, 50, 20, ""}}, &row));
    notes.push_back(row[0].text);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{"overtemp15", ""}));
  hs_conn_free(conn);
}

}  // namespace
