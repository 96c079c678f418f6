// The core's PREP, EXEC and FTCH handlers on the real dBASE engine, through a kernel segment with
// a client task: the client's descriptors over the described ones, parameter rows decoded into
// pool and heap buffers, a failing row of a batch, fetches in blocks to the end of data, and the
// file read back by python3-dbfread.
#include <gtest/gtest.h>

#include <cstring>

#include "core/backend/row_pool.h"
#include "core/base/task_options.h"
#include "core/protocol/client_handles.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"
#include "tests/backends/xbase/engine_db_fixture.h"
#include "tests/backends/xbase/exec_statement_fixture.h"
#include "tests/core/mailbox_fixture.h"
#include "tests/core/request_rows_fixture.h"
#include "tests/core/svda_fixture.h"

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
    ASSERT_TRUE(index_support()) << "the table library cannot make an index";

    // The table as the catalogue lists it, made through an engine session of its own that keeps
    // the database context open.
    maker_ = open_session(dir_.dir());
    ASSERT_NE(maker_, nullptr);
    make_user_table(maker_, "E", "e.cdb", {{"ID", 'N', 8, 0}, {"NAME", 'C', 10, 0}, {"DAY", 'D', 8, 0}},
                    {{"E_ID", "E_ID", "ID", "ID", true}});

    session_request req{"u", "p", "DB", "CLIENT1", "S1", vk_ref_pack(CLIENT1_MBX), 0, client1};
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
  // A maximum of 0 rows is refused as invalid arguments, and the cursor stays where it was.
  r = fetch(select, 0, &rows);
  EXPECT_EQ(r.status, HSDBERROR);
  EXPECT_EQ(r.head.db_error, -1103);
  EXPECT_TRUE(rows.empty());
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
  // Nothing left to delete: the row, and the head, report the end of data with its code 100.
  r = exec(erase, {{num(3)}}, &records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, HSENDOFFETCH);
  EXPECT_EQ(records[0].error, 100);
  EXPECT_EQ(r.status, HSENDOFFETCH);
  EXPECT_EQ(r.head.db_error, 100);
  // The same without parameters: no row records, the head alone.
  body_bytes none;
  put_descriptor(none, 0, {});
  put_descriptor(none, 0, {});
  r = exec(prep("UPDATE E SET NAME = 'X' WHERE ID = 99", none), {}, &records);
  EXPECT_EQ(r.status, HSENDOFFETCH);
  EXPECT_EQ(r.head.db_error, 100);

  exec(select, {{num(0)}}, &records);
  r = fetch(select, 2, &rows);
  EXPECT_EQ(rows, (std::vector<std::string>{"2|TWO|20231231", "1|one|20240131"}));
  const std::string dump = dbfread_dump(dir_.path("e.cdb"));
  EXPECT_EQ(dump.substr(dump.find('\n') + 1), "L 1;one;2024-01-31\nL 2;TWO;2023-12-31\nD 3;three;2024-02-29\n");
}

// A logical field that a record was stored without holds a blank: the client fetches it as NULL,
// and WHERE finds it with IS NULL and with neither = 1 nor = 0.
TEST_F(EngineRequests, BlankLogicalFieldIsNullInSelectAndWhere) {
  make_user_table(maker_, "F", "f.cdb", {{"ID", 'N', 8, 0}, {"OK", 'L', 1, 0}}, {});
  for (const char* sql : {"INSERT INTO F (ID) VALUES (1)", "INSERT INTO F VALUES (2, 1)", "INSERT INTO F VALUES (3, 0)"})
    ASSERT_EQ(run_statement(maker_, sql), 0) << sql << " " << sv_last_error;
  const std::vector<hs_column> columns = {{SVDA_LONG_ANALOG, 4, 0, 0, "ID"}, {SVDA_ANALOG, 2, 0, 0, "OK"}};
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"SELECT ID, OK FROM F", {"1|-", "2|1", "3|0"}},
      {"SELECT ID, OK FROM F WHERE OK IS NULL", {"1|-"}},
      {"SELECT ID, OK FROM F WHERE OK IS NOT NULL", {"2|1", "3|0"}},
      {"SELECT ID, OK FROM F WHERE OK = 1", {"2|1"}},
      {"SELECT ID, OK FROM F WHERE OK = 0", {"3|0"}},
  };
  for (const auto& [sql, want] : cases) {
    SCOPED_TRACE(sql);
    body_bytes d;
    put_descriptor(d, 3, {{SVDA_LONG_ANALOG, 4}, {SVDA_ANALOG, 2}});
    put_descriptor(d, 0, {});
    const uint32_t select = prep(sql, d);
    std::vector<hs_row_status> records;
    exec(select, {}, &records);
    hs_reply r = request(fetch_request(select, 3));
    EXPECT_EQ(fetched_rows(r, columns), want);
  }
  // python3-dbfread reads the blank as no value too.
  const std::string dump = dbfread_dump(dir_.path("f.cdb"));
  EXPECT_EQ(dump.substr(dump.find('\n') + 1), "L 1;None\nL 2;True\nL 3;False\n");
}

}  // namespace
