// The core's PREP, EXEC and FTCH handlers on the real dBASE engine, through a kernel segment with
// a client task: the client's descriptors over the described ones, parameter rows decoded into
// pool and heap buffers, a failing row of a batch, fetches in blocks to the end of data, and the
// file read back by python3-dbfread.
#include <gtest/gtest.h>

#include <cstring>

#include "core/client_handles.h"
#include "core/backend/row_pool.h"
#include "core/sessions.h"
#include "core/task_options.h"
#include "lib/hs_names.h"
#include "tests/core/mailbox_fixture.h"
#include "tests/core/request_rows_fixture.h"
#include "tests/core/svda_fixture.h"
#include "tests/engine/engine_db_fixture.h"

namespace {

// The columns of prep_select's results as the client reads them.
const std::vector<hs_column> kSelectColumns = {
    {SVDA_LONG_ANALOG, 4, 0, 0, "ID"}, {SVDA_MESSAGE, 11, 0, 0, "NAME"}, {SVDA_MESSAGE, 11, 0, 0, "DAY"}};

class EngineRequests : public MailboxTest {
 protected:
  void SetUp() override {
    MailboxTest::SetUp();
    reset_engine();
    sv_layout_use(&sv_backend_layout);
    session_hooks hooks{};
    hooks.handle_release = [](uint32_t, const void* record) { handle_release_record(record); };
    sessions_set_hooks(hooks);
    saved_ = hist_options();
    if (!index_support()) GTEST_SKIP() << "no index support";

    // The table as the catalogue lists it, made through an engine session of its own that keeps
    // the database context open.
    maker_ = open_session(dir_.dir());
    ASSERT_NE(maker_, nullptr);
    make_user_table(maker_, "E", "e.cdb", {{"ID", 'N', 8, 0}, {"NAME", 'C', 10, 0}, {"DAY", 'D', 8, 0}},
                    {{"E_ID", "E_ID", "ID", "ID", true}});

    session_request req{"u", "p", "DB", "CLIENT1", "S1", 0, 0, client1};
    session = session_new(req, nullptr);
    ASSERT_NE(session, nullptr);
    connect_params p;
    p.database = dir_.dir();
    p.client_name = "CLIENT1";
    ASSERT_EQ(session_connect(session, p, 0), 0) << sv_last_error;
    session_list_add(session);
    session->handle = handle_alloc(session);
  }
  void TearDown() override {
    sessions_close_all();
    if (maker_) sv_close(maker_);
    sv_pool_release();
    hist_options() = saved_;
    sessions_set_hooks(session_hooks{});
    sv_layout_use(nullptr);
    reset_engine();
    MailboxTest::TearDown();
  }

  hs_reply request(const hs_request& rq) {
    put_request(client1, CLIENT1_MBX, ++id_, rq);
    serve();
    hs_reply r;
    EXPECT_TRUE(take_reply(client1, CLIENT1_MBX, &r));
    return r;
  }
  uint32_t prep(const char* text, const body_bytes& descriptors) {
    hs_request rq;
    rq.code = FNC_HS_PREP;
    rq.handle = session->handle;
    rq.text[0] = text;
    rq.rest = descriptors.bytes;
    hs_reply r = request(rq);
    EXPECT_EQ(r.status, HS_SUCCY) << text << ": " << r.head.text;
    uint32_t handle = 0;
    uint16_t kind = 0;
    EXPECT_TRUE(hs_decode_handle_reply(r, &handle, &kind));
    return handle;
  }
  hs_reply exec(uint32_t handle, const std::vector<std::vector<cell>>& rows, std::vector<hs_row_status>* records) {
    hs_reply r = request(exec_request(handle, rows));
    std::size_t after = 0;
    EXPECT_TRUE(hs_decode_exec_reply(r, records, &after));
    return r;
  }
  hs_reply fetch(uint32_t handle, uint16_t maximum, std::vector<std::string>* rows) {
    hs_reply r = request(fetch_request(handle, maximum));
    *rows = fetched_rows(r, kSelectColumns);
    return r;
  }
  uint32_t prep_select() {
    body_bytes d;
    put_descriptor(d, 2, {{SVDA_LONG_ANALOG, 4}, {SVDA_MESSAGE, 11}, {SVDA_MESSAGE, 11}});
    put_descriptor(d, 1, {{SVDA_LONG_ANALOG, 4}});
    return prep("SELECT ID, NAME, DAY FROM E WHERE ID >= ? ORDER BY ID DESC", d);
  }

  DbDir dir_;
  xb_session* maker_ = nullptr;
  HSOPEN* session = nullptr;
  hist_settings saved_;
  uint32_t id_ = 0x20000;
};

TEST_F(EngineRequests, InsertSelectUpdateDelete) {
  body_bytes d;
  put_descriptor(d, 0, {});
  put_descriptor(d, 4, {{SVDA_LONG_ANALOG, 4}, {SVDA_MESSAGE, 11}, {SVDA_MESSAGE, 11}});
  const uint32_t insert = prep("INSERT INTO E (ID, NAME, DAY) VALUES (?, ?, ?)", d);
  std::vector<hs_row_status> records;
  // Row 2 repeats row 0's key: it alone fails, with the duplicate status.
  hs_reply r = exec(insert, {{num(1), txt("one"), txt("20240131")}, {num(2), txt("two"), txt("20231231")},
                             {num(1), txt("again"), txt("20240101")}, {num(3), txt("three"), txt("20240229")}},
                    &records);
  ASSERT_EQ(records.size(), 1u) << r.head.text;
  EXPECT_EQ(records[0].row, 2);
  EXPECT_EQ(records[0].status, HSDUPLICATE);
  // The head carries the same failure, though later rows ran after it.
  EXPECT_EQ(r.status, HSDUPLICATE) << r.head.text;
  EXPECT_EQ(r.head.db_error, records[0].error);

  const uint32_t select = prep_select();
  exec(select, {{num(2)}}, &records);
  EXPECT_TRUE(records.empty());
  std::vector<std::string> rows;
  r = fetch(select, 2, &rows);
  EXPECT_EQ(rows, (std::vector<std::string>{"3|three|20240229", "2|two|20231231"}));
  r = fetch(select, 2, &rows);
  EXPECT_EQ(r.status, HSENDOFFETCH);
  EXPECT_TRUE(rows.empty());

  body_bytes u;
  put_descriptor(u, 0, {});
  put_descriptor(u, 1, {{SVDA_MESSAGE, 11}, {SVDA_LONG_ANALOG, 4}});
  const uint32_t update = prep("UPDATE E SET NAME = ? WHERE ID = ?", u);
  exec(update, {{txt("TWO"), num(2)}}, &records);
  EXPECT_TRUE(records.empty());
  body_bytes x;
  put_descriptor(x, 0, {});
  put_descriptor(x, 1, {{SVDA_LONG_ANALOG, 4}});
  const uint32_t erase = prep("DELETE FROM E WHERE ID = ?", x);
  exec(erase, {{num(3)}}, &records);
  EXPECT_TRUE(records.empty());
  // Nothing left to delete: the row reports the end of data.
  exec(erase, {{num(3)}}, &records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, HSENDOFFETCH);

  exec(select, {{num(0)}}, &records);
  r = fetch(select, 2, &rows);
  EXPECT_EQ(rows, (std::vector<std::string>{"2|TWO|20231231", "1|one|20240131"}));
  const std::string dump = dbfread_dump(dir_.path("e.cdb"));
  EXPECT_EQ(dump.substr(dump.find('\n') + 1), "L 1;one;2024-01-31\nL 2;TWO;2023-12-31\nD 3;three;2024-02-29\n");
}

}  // namespace
