// Row push of "log " statements to "register " statements: statements prepared through the
// sessions on the test back-end, rows taken by client tasks from their mailboxes on a kernel
// segment, and the typed comparison and conversion of single values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/backend/row_pool.h"
#include "core/protocol/client_handles.h"
#include "core/protocol/svda_wire.h"
#include "core/push/push_message.h"
#include "core/push/push_values.h"
#include "core/sessions/push_links.h"
#include "core/sessions/sessions.h"
#include "core/sessions/statements.h"
#include "lib/hs_client.h"
#include "lib/hs_codec.h"
#include "lib/hs_envelope.h"
#include "lib/hs_names.h"
#include "lib/statement_kind.h"
#include "tests/core/mailbox_fixture.h"
#include "tests/core/svda_fixture.h"
#include "tests/core/test_backend.h"

namespace {

// The type and width of one column, for descriptors built in these tests; every other column
// attribute stays as svda_new leaves it.
struct col {
  uint16_t type;
  uint16_t width;
};

// Allocates a descriptor of one entry per listed column and gives each the same direction; no row
// buffers are made here, so a caller must add them (svda_alloc_rows, or the capacity given to
// stmt_prepare) before rows are decoded into it.
SVDA* described(std::initializer_list<col> columns, int16_t direction) {
  SVDA* d = svda_new(static_cast<int32_t>(columns.size()));
  int i = 0;
  for (col c : columns) {
    d->var[i].type = c.type;
    d->var[i].width = c.width;
    d->var[i].direction = direction;
    ++i;
  }
  return d;
}

// Appends rows in the request row form to a body.
void put_row(body_bytes& b, const SVDA* d, const tb_row& row) {
  // The request row form: first one flag byte per column, 0 for NULL and 1 for a value, then the
  // values of the non-NULL columns only. Example: {I(1), NUL} on two analog columns gives 01 00
  // then the 16-bit 1.
  for (int i = 0; i < d->count; ++i) b.u8(std::holds_alternative<std::monostate>(row[i]) ? 0 : 1);
  for (int i = 0; i < d->count; ++i) {
    const svda_var& v = d->var[i];
    if (std::holds_alternative<std::monostate>(row[i])) continue;
    // The encoding follows the descriptor's type, not the variant held, so std::get throws if a
    // test row holds the wrong alternative: every integer column needs an int64_t (I), a float
    // column a double (F), a text column a string (T).
    if (v.type == SVDA_MESSAGE) b.text(std::get<std::string>(row[i]));
    else if (v.type == SVDA_FLOAT) b.f64(std::get<double>(row[i]));
    else if (v.type == SVDA_LONG_ANALOG) b.u32(static_cast<uint32_t>(std::get<int64_t>(row[i])));
    else b.u16(static_cast<uint16_t>(std::get<int64_t>(row[i])));
  }
}

// Fills rows 0.. of the descriptor's buffers from rows as a client sends them.
void fill_rows(SVDA* d, const std::vector<tb_row>& rows) {
  // All rows go into one body and are decoded through a single reader, so each decode_row must
  // leave the cursor exactly at the next row's first flag.
  body_bytes b;
  for (const tb_row& r : rows) put_row(b, d, r);
  le_reader in(b.bytes.data(), b.bytes.size());
  // The descriptor must already have buffers for rows.size() rows; decode_row refuses a row
  // outside the capacity, and a failed ASSERT returns from this helper before rows is set.
  for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(decode_row(d, in, static_cast<int32_t>(r)), 0);
  d->rows = static_cast<int32_t>(rows.size());
}

tb_value value_of(const SVDA* d, const svda_var& v, int32_t row) {
  // A negative indicator is NULL, whatever bytes the slot holds.
  if (svda_ind_get(d, v, row) < 0) return std::monostate{};
  const uint8_t* p = v.data + static_cast<size_t>(row) * v.width;
  switch (v.type) {
    case SVDA_MESSAGE:
      // The text is read up to its NUL, which decode_row places within the width by cutting to
      // width - 1.
      return std::string(reinterpret_cast<const char*>(p));
    case SVDA_FLOAT: {
      double f;
      std::memcpy(&f, p, 8);
      return f;
    }
    case SVDA_LONG_ANALOG: {
      int32_t i;
      std::memcpy(&i, p, 4);
      return int64_t{i};
    }
    // Digital and analog columns both land here as signed 16-bit values, so a test row compares
    // them through I() like the wider integers.
    default: {
      int16_t i;
      std::memcpy(&i, p, 2);
      return int64_t{i};
    }
  }
}

// One push message as taken from a mailbox: its header, the decoded push head (client value,
// handle, row count, offset of the rows), and its rows decoded by the registered statement's
// columns.
struct pushed {
  mbx_msg header;
  hs_pushed_rows head;
  std::vector<tb_row> rows;
};

// MailboxTest supplies the kernel segment and the client mailboxes; SetUp also empties the test
// back-end and clears the session hooks so that no handler from another test runs.
class RowPushTest : public MailboxTest {
 protected:
  void SetUp() override {
    MailboxTest::SetUp();
    tb_reset();
    sessions_set_hooks(session_hooks{});
  }
  void TearDown() override {
    // Sessions are closed before the links are checked: closing must unlink every statement, so a
    // link still holding a "log " or "register " list shows a statement that closing left behind.
    sessions_close_all();
    for (push_link* l = link_list(); l; l = l->next) EXPECT_TRUE(l->logs == nullptr && l->registers == nullptr);
    links_free_all();
    sv_pool_release();
    MailboxTest::TearDown();
  }

  // Opens a session whose reply mailbox is the client's and whose server mailbox is HIST_MBX,
  // connects it to the test back-end under the alias, and lists it so sessions_close_all reaches
  // it in TearDown.
  HSOPEN* open(int16_t client, vk_ref mailbox, const char* alias = "DB1") {
    session_request r{"u", "p", alias, "CLIENT", "S", vk_ref_pack(mailbox), vk_ref_pack(HIST_MBX), client};
    HSOPEN* s = session_new(r, nullptr);
    connect_params p;
    p.database = alias;
    EXPECT_EQ(session_connect(s, p, 0), 0);
    session_list_add(s);
    // Handles are made up, not taken from the handle table: the first call gives 1 << 16 | 0x77 =
    // 0x10077, the next 0x20077, so sessions and statements never share one.
    s->handle = next_handle_++ << 16 | 0x77;
    return s;
  }

  // The client value given here is what link_statement records and what each push head carries
  // back to the client, as the 0xCAFE0001 check shows.
  static prepare_request request(HSOPEN* s, const char* text, uint32_t client_value) {
    prepare_request r;
    r.session = s;
    r.client_value = client_value;
    r.text = text;
    return r;
  }

  // Prepares a "log " statement with input parameters and the given row capacity, then joins it to
  // the push links; exec later fills these same parameter buffers.
  HSPREP* log(HSOPEN* s, const char* text, std::initializer_list<col> params, int32_t capacity) {
    HSPREP* st = stmt_new();
    EXPECT_EQ(stmt_prepare(s, st, text, text, STATEMENT_LOG, described(params, SVDA_DIR_INPUT), capacity, nullptr, 0), 0);
    st->handle = next_handle_++ << 16 | 0x77;
    EXPECT_EQ(link_statement(request(s, text, 0), st), 0);
    return st;
  }

  // Prepares a "register " statement whose output columns shape the pushed rows, with a result
  // capacity of 10, and joins it to the links under its client value.
  HSPREP* reg(HSOPEN* s, const char* text, std::initializer_list<col> results, uint32_t client_value) {
    HSPREP* st = stmt_new();
    EXPECT_EQ(stmt_prepare(s, st, text, "SELECT", STATEMENT_REGISTER, nullptr, 0, described(results, SVDA_DIR_OUTPUT),
                           10),
              0);
    st->handle = next_handle_++ << 16 | 0x77;
    EXPECT_EQ(link_statement(request(s, text, client_value), st), 0);
    return st;
  }

  // What the filter handler does: a new filter descriptor with named columns and rows.
  void set_filter(HSPREP* r, std::initializer_list<col> columns, std::vector<const char*> names,
                  const std::vector<tb_row>& rows) {
    // The filter descriptor's columns are matched by name, so only the first names.size() columns
    // get one.
    SVDA* f = described(columns, SVDA_DIR_INPUT);
    ASSERT_EQ(svda_alloc_rows(f, static_cast<int32_t>(rows.size())), 0);
    for (size_t i = 0; i < names.size(); ++i) svda_set_name(f, f->var[i], names[i]);
    fill_rows(f, rows);
    // The old filter is destroyed and both the shared record and its cursor are pointed at the new
    // one, so neither keeps the freed descriptor; link_filters_changed comes last so the maps are
    // built against the new filter.
    svda_destroy(r->shared->params);
    r->shared->params = f;
    r->shared->cursor->params = f;
    link_filters_changed(r);
  }

  // Does what an EXEC does after the back-end runs: the rows go into the "log " statement's
  // parameter buffers and push_logged_rows reads rows 0 to count - 1 from there.
  void exec(HSPREP* l, const std::vector<tb_row>& rows) {
    fill_rows(l->shared->params, rows);
    push_logged_rows(l, static_cast<int32_t>(rows.size()));
  }

  // Every push message waiting for the client (or the next one only), decoded by the registered
  // statement's columns.
  std::vector<pushed> received_one(int16_t client, vk_ref mailbox, const HSPREP* r) {
    return received(client, mailbox, r, 1);
  }
  // Takes messages until the mailbox is empty (vk_mbx_take not 0) or most are taken, decoding each
  // row into row 0 of a one-row clone and turning it into a tb_row before the next row overwrites
  // it.
  std::vector<pushed> received(int16_t client, vk_ref mailbox, const HSPREP* r, size_t most = SIZE_MAX) {
    std::vector<pushed> out;
    std::vector<uint8_t> buffer(VK_MAX_BODY);
    svda_ptr d(svda_clone(r->shared->results));
    // decode_row gives an output column the indicator 0 even for NULL, as the wire tests show, so
    // the clone's columns are made input to keep NULLs visible.
    for (int c = 0; c < d->count; ++c) d->var[c].direction = SVDA_DIR_INPUT;  // keeps the NULL flags
    EXPECT_EQ(svda_alloc_rows(d.get(), 1), 0);
    while (out.size() < most) {
      mbx_msg h;
      h.body = buffer.data();
      // size tells the take how much room the buffer has; length, set by the take, is the size of
      // the message received.
      h.size = static_cast<uint16_t>(buffer.size());
      if (vk_mbx_take(client, mailbox, &h) != 0) break;
      pushed p{h, {}, {}};
      EXPECT_TRUE(hs_decode_pushed_rows(buffer.data(), h.length, &p.head));
      le_reader in(buffer.data() + p.head.rows_offset, h.length - p.head.rows_offset);
      for (int i = 0; i < p.head.rows; ++i) {
        EXPECT_EQ(decode_row(d.get(), in, 0), 0);
        tb_row row;
        for (int c = 0; c < d->count; ++c) row.push_back(value_of(d.get(), d->var[c], 0));
        p.rows.push_back(row);
      }
      // Nothing may follow the announced rows in a message.
      EXPECT_EQ(in.left(), 0u);
      out.push_back(std::move(p));
    }
    return out;
  }

  uint32_t next_handle_ = 1;
};

tb_value I(int64_t v) { return v; }
tb_value F(double v) { return v; }
tb_value T(const char* v) { return std::string(v); }
const tb_value NUL = std::monostate{};

// Three "register " statements hear one "log " statement: all rows with conversions, rows passing
// a filter, and one on another alias that must hear nothing.
TEST_F(RowPushTest, OneMessagePerRegisteredStatementWithTheRowsThatPass) {
  HSOPEN* one = open(client1, CLIENT1_MBX);
  HSOPEN* two = open(client2, CLIENT2_MBX, "DB1");
  HSPREP* l = log(one, "log into T (a, b, c) values (?, ?, ?)",
                  {{SVDA_LONG_ANALOG, 4}, {SVDA_FLOAT, 8}, {SVDA_MESSAGE, 10}}, 10);
  // Every row, A printed as a text, D named by no "log " column.
  HSPREP* all = reg(one, "register x y t a, c d", {{SVDA_MESSAGE, 8}, {SVDA_MESSAGE, 10}, {SVDA_LONG_ANALOG, 4}},
                    0xCAFE0001);
  // Only A = 1 or A = 2, B as a 16-bit number.
  HSPREP* some = reg(two, "register x y T A B", {{SVDA_LONG_ANALOG, 4}, {SVDA_ANALOG, 2}}, 0xCAFE0002);
  // One filter column A with two rows: A = 1 or A = 2.
  set_filter(some, {{SVDA_ANALOG, 2}}, {"A"}, {{I(1)}, {I(2)}});
  // A statement on another alias's table of the same name hears nothing.
  HSPREP* other = reg(open(client1, CLIENT1_MBX, "DB2"), "register x y T A", {{SVDA_LONG_ANALOG, 4}}, 9);

  exec(l, {{I(1), F(2.9), T("one")}, {I(3), F(-7.5), T("three")}, {I(2), F(40000.0), NUL}});

  std::vector<pushed> got_all = received(client1, CLIENT1_MBX, all);
  // "other" also replies to client 1's mailbox, so exactly one message there shows that the DB2
  // statement got none.
  ASSERT_EQ(got_all.size(), 1u);
  EXPECT_EQ(got_all[0].header.code, HS_REGST);
  EXPECT_EQ(got_all[0].header.id, 0u);
  EXPECT_EQ(got_all[0].header.reply, CLIENT1_MBX);
  EXPECT_EQ(got_all[0].head.client_value, 0xCAFE0001u);
  EXPECT_EQ(got_all[0].head.handle, all->handle);
  // A (long analog) arrives as text in an 8-wide text column; c goes to the second column, NULL
  // where the logged value was NULL; d matches no logged column and is always NULL.
  EXPECT_EQ(got_all[0].rows, (std::vector<tb_row>{{T("1"), T("one"), NUL}, {T("3"), T("three"), NUL}, {T("2"), NUL, NUL}}));
  EXPECT_NE(got_all[0].head.handle, other->handle);

  std::vector<pushed> got_some = received(client2, CLIENT2_MBX, some);
  ASSERT_EQ(got_some.size(), 1u);
  EXPECT_EQ(got_some[0].header.code, HS_REGST);
  EXPECT_EQ(got_some[0].header.id, 0u);
  EXPECT_EQ(got_some[0].head.client_value, 0xCAFE0002u);
  // 40000.0 goes through a 64-bit integer and keeps its low 16 bits.
  EXPECT_EQ(got_some[0].rows, (std::vector<tb_row>{{I(1), I(2)}, {I(2), I(static_cast<int16_t>(40000))}}));

  // No row passing: no message; a closed "register " statement gets nothing any more.
  exec(l, {{I(5), F(0), T("five")}});
  // The only row has A = 5, which passes neither filter row, so nothing is sent rather than an
  // empty message.
  EXPECT_TRUE(received(client2, CLIENT2_MBX, some).empty());
  EXPECT_EQ(received(client1, CLIENT1_MBX, all).size(), 1u);
  stmt_close(all, HS_CLOSE_STMT);
  exec(l, {{I(2), F(0), T("two")}});
  // After the close, client 1's mailbox stays empty, while the other registered statement still
  // gets its row.
  EXPECT_EQ(waiting(CLIENT1_MBX), 0);
  EXPECT_EQ(received(client2, CLIENT2_MBX, some).size(), 1u);
}

// Filter rows are ORed and the columns of a row ANDed. Tracing the five rows: (1,'ABC   ') passes
// row 1 because trailing blanks of the logged text are ignored; (2,'ABC') fails A; (0,'Z') passes
// row 2; (1,'Z') passes neither; (1,'abc') fails, the text comparison keeping case.
TEST_F(RowPushTest, FilterRowsAreOredAndTheirColumnsAnded) {
  HSOPEN* s = open(client1, CLIENT1_MBX);
  HSPREP* l = log(s, "log into T(A, NAME) values (?, ?)", {{SVDA_ANALOG, 2}, {SVDA_MESSAGE, 12}}, 10);
  HSPREP* r = reg(s, "register x y T a name", {{SVDA_ANALOG, 2}, {SVDA_MESSAGE, 12}}, 1);
  // (A = 1 and NAME = 'ABC') or (A = 0 and NAME = 'Z'); a filter column the statement does not have is ignored.
  set_filter(r, {{SVDA_LONG_ANALOG, 4}, {SVDA_MESSAGE, 8}, {SVDA_ANALOG, 2}}, {"A", "NAME", "OTHER"},
             {{I(1), T("ABC"), I(0)}, {I(0), T("Z"), I(0)}});
  exec(l, {{I(1), T("ABC   ")}, {I(2), T("ABC")}, {I(0), T("Z")}, {I(1), T("Z")}, {I(1), T("abc")}});
  std::vector<pushed> got = received(client1, CLIENT1_MBX, r);
  ASSERT_EQ(got.size(), 1u);
  // Passing rows are pushed as logged, trailing blanks kept.
  EXPECT_EQ(got[0].rows, (std::vector<tb_row>{{I(1), T("ABC   ")}, {I(0), T("Z")}}));
}

// Many long rows give more rows than one message may hold; the pushed messages must each stay
// within HS_SINGLE_MAX and, joined in order, give back every row.
TEST_F(RowPushTest, APushLargerThanOneMessageArrivesWholeInSeveral) {
  HSOPEN* s = open(client1, CLIENT1_MBX);
  constexpr int kRows = 900;
  HSPREP* l = log(s, "log into BIG (N, TXT) values (?, ?)", {{SVDA_LONG_ANALOG, 4}, {SVDA_MESSAGE, 200}}, kRows);
  HSPREP* r = reg(s, "register x y big n txt", {{SVDA_LONG_ANALOG, 4}, {SVDA_MESSAGE, 200}}, 77);
  std::vector<tb_row> rows;
  // Texts of 150 to 198 characters, each below the column width of 200.
  for (int i = 0; i < kRows; ++i) rows.push_back({I(i), T(std::string(150 + i % 49, char('a' + i % 26)).c_str())});
  exec(l, rows);
  std::vector<pushed> got = received(client1, CLIENT1_MBX, r);
  ASSERT_GT(got.size(), 2u);  // about 140 kB of rows
  std::vector<tb_row> all;
  for (const pushed& p : got) {
    EXPECT_LE(p.header.length, HS_SINGLE_MAX);
    EXPECT_EQ(p.head.client_value, 77u);
    EXPECT_EQ(p.head.rows, p.rows.size());
    all.insert(all.end(), p.rows.begin(), p.rows.end());
  }
  EXPECT_EQ(all, rows);
}

// Goes through the client library instead of decoding messages here: the record for the "register
// " statement must end with both rows, the 61000-character text whole.
TEST_F(RowPushTest, ARowLongerThanAMessageGoesInPiecesThatTheClientLibraryJoins) {
  HSOPEN* s = open(client1, CLIENT1_MBX);
  HSPREP* l = log(s, "log into T (TXT) values (?)", {{SVDA_MESSAGE, 65000}}, 2);
  HSPREP* r = reg(s, "register x y T TXT", {{SVDA_MESSAGE, 65000}}, 3);
  const std::string big(61000, 'q');
  exec(l, {{T(big.c_str())}, {T("x")}});
  // The client's record of the "register " statement takes both rows, the long one joined.
  hs_conn conn;
  conn.id = 4321;
  conn.own_task = client1;
  conn.reply_mailbox = CLIENT1_MBX;
  hs_registered record;
  record.handle = r->handle;
  record.client_value = 3;
  hs_link_registered(&conn, &record);
  ASSERT_TRUE(hs_link_conn(&conn));
  std::vector<std::string> texts;
  // What is waiting is received first and a trigger is waited for only while fewer than two rows
  // are queued, so a message already in the mailbox is never waited on.
  while (record.queue.size() < 2) {
    hs_receive(&conn, 0);
    if (record.queue.size() >= 2) break;
    hs_trigger trigger;
    ASSERT_EQ(hs_wait(client1, CLIENT1_MBX, &trigger), 0);
  }
  hs_unlink_conn(&conn);
  EXPECT_EQ(record.row_total, 2u);
  for (const hs_row_block& b : record.queue) {
    EXPECT_EQ(b.rows, 1);
    ASSERT_GT(b.data.size(), 1u);
    // A queued block keeps the row in the wire form: the flag byte, then the NUL-terminated text.
    EXPECT_EQ(b.data[0], 1);  // the flag, then the text
    texts.emplace_back(reinterpret_cast<const char*>(&b.data[1]));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{big, "x"}));
}

// A map from a "log " statement to a "register " statement exists only where a column matches: r
// (column B) gets maps from both "log " statements, none (column Q) from neither.
TEST_F(RowPushTest, MapsFollowTheStatementsThatJoinAndLeave) {
  HSOPEN* s = open(client1, CLIENT1_MBX);
  // A "register " statement prepared first gets its map when the "log " statement joins; one
  // whose columns match nothing gets none.
  HSPREP* r = reg(s, "register x y T B", {{SVDA_ANALOG, 2}}, 5);
  HSPREP* none = reg(s, "register x y T Q", {{SVDA_ANALOG, 2}}, 6);
  HSPREP* l1 = log(s, "log into T (A, B) values (?, ?)", {{SVDA_ANALOG, 2}, {SVDA_ANALOG, 2}}, 4);
  HSPREP* l2 = log(s, "log into T (B) values (?)", {{SVDA_ANALOG, 2}}, 4);
  ASSERT_NE(l1->push_data, nullptr);
  // Exactly one map on l1, since none matched nothing.
  EXPECT_EQ(static_cast<push_map*>(l1->push_data)->next, nullptr);
  EXPECT_EQ(static_cast<push_map*>(l1->push_data)->reg, r);
  exec(l1, {{I(1), I(2)}});
  exec(l2, {{I(3)}});
  std::vector<pushed> got = received(client1, CLIENT1_MBX, r);
  ASSERT_EQ(got.size(), 2u);
  // l1 logs A and B but only B reaches r, the one column it names.
  EXPECT_EQ(got[0].rows, (std::vector<tb_row>{{I(2)}}));
  EXPECT_EQ(got[1].rows, (std::vector<tb_row>{{I(3)}}));
  stmt_close(none, HS_CLOSE_STMT);
  stmt_close(r, HS_CLOSE_STMT);
  // Closing the "register " statements removes their maps from the "log " statements that still
  // live.
  EXPECT_EQ(l1->push_data, nullptr);
  EXPECT_EQ(l2->push_data, nullptr);
  stmt_close(l1, HS_CLOSE_STMT);
  ASSERT_NE(link_list(), nullptr);
  // After l1 closes, the link for T keeps only l2 and no "register " statement.
  EXPECT_EQ(link_list()->logs, l2);
  EXPECT_EQ(link_list()->registers, nullptr);
}

// The same through the handlers: PREP, FLTR and EXEC requests sent by client tasks.
class RowPushThroughHandlers : public RowPushTest {
 protected:
  // The hook releases a handle's record as the real server does; the test back-end learns one
  // INSERT with three parameters and two SELECTs with two result columns each.
  void SetUp() override {
    RowPushTest::SetUp();
    session_hooks hooks{};
    hooks.handle_release = [](uint32_t, const void* record) { handle_release_record(record); };
    sessions_set_hooks(hooks);
    tb_add_statement({"INSERT into T (ID, NAME, V) values (?, ?, ?)",
                      {{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, 10, "ID"},
                       {SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 20, "NAME"},
                       {SVDA_FLOAT, 8, SVDA_CLASS_NUMBER, 15, "V"}},
                      {}, {}, 0, {}});
    tb_add_statement({"SELECT ID, NAME FROM T", {},
                      {{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, 10, "ID"},
                       {SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 20, "NAME"}},
                      {}, 0, {}});
    tb_add_statement({"SELECT NAME, X FROM T", {},
                      {{SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 20, "NAME"},
                       {SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, 10, "X"}},
                      {}, 0, {}});
  }
  void TearDown() override {
    // The base TearDown closes the sessions first, releasing their handles through the hook,
    // before the handle table is freed.
    RowPushTest::TearDown();
    handle_table_free();
  }

  HSOPEN* open_with_handle(int16_t client, vk_ref mailbox) {
    HSOPEN* s = open(client, mailbox);
    // Entered in the handle table, so a request's handle field finds this session.
    s->handle = handle_alloc(s);
    return s;
  }

  hs_reply request(int16_t client, vk_ref mailbox, const hs_request& rq) {
    // Each request gets a new id, and the reply is checked to answer that id.
    put_request(client, mailbox, ++id_, rq);
    serve();
    hs_reply r;
    EXPECT_TRUE(take_reply(client, mailbox, &r));
    EXPECT_EQ(r.id, id_);
    return r;
  }

  // PREP with a result descriptor (capacity, columns) and a parameter descriptor.
  HSPREP* prep(int16_t client, vk_ref mailbox, HSOPEN* s, const char* text, uint32_t value, uint16_t result_capacity,
               std::initializer_list<col> results, uint16_t param_capacity, std::initializer_list<col> params) {
    // A PREP body holds the result descriptor, then the parameter descriptor.
    body_bytes d;
    put_descriptor(d, result_capacity, results);
    put_descriptor(d, param_capacity, params);
    hs_request rq;
    rq.code = FNC_HS_PREP;
    rq.handle = s->handle;
    rq.value = value;
    rq.text[0] = text;
    rq.rest = d.bytes;
    hs_reply r = request(client, mailbox, rq);
    EXPECT_EQ(r.status, HS_SUCCY) << r.head.text;
    uint32_t handle = 0;
    uint16_t kind = 0;
    EXPECT_TRUE(hs_decode_handle_reply(r, &handle, &kind));
    const char* key = nullptr;
    return static_cast<HSPREP*>(handle_lookup(handle, &key));
  }

  static void put_descriptor(body_bytes& b, uint16_t capacity, std::initializer_list<col> columns) {
    b.u16(capacity);
    // Of capacity 0 only the capacity word is written: decode_descriptor then reads just that
    // word, so any columns written after it would be read as the next descriptor.
    if (capacity == 0) return;
    b.u16(static_cast<uint16_t>(columns.size()));
    // Each column is type, width, class 0 and length 0.
    for (const col& c : columns) b.u16(c.type).u16(c.width).u16(0).u16(0);
  }

  uint32_t id_ = 0x100;
};

TEST_F(RowPushThroughHandlers, OneLogExecReachesEachRegisteredStatementOnce) {
  HSOPEN* logger = open_with_handle(client1, CLIENT1_MBX);
  HSOPEN* listener = open_with_handle(client2, CLIENT2_MBX);
  HSPREP* all = prep(client2, CLIENT2_MBX, listener, "register a b T ID, NAME", 0x11, 1,
                     {{SVDA_LONG_ANALOG, 4}, {SVDA_MESSAGE, 21}}, 0, {});
  HSPREP* named_b = prep(client2, CLIENT2_MBX, listener, "register a b T NAME, X", 0x22, 1,
                         {{SVDA_MESSAGE, 21}, {SVDA_LONG_ANALOG, 4}}, 0, {});
  ASSERT_NE(all, nullptr);
  ASSERT_NE(named_b, nullptr);
  // FLTR: NAME = 'b'.
  body_bytes f;
  put_descriptor(f, 1, {{SVDA_MESSAGE, 21}});
  // After the filter descriptor come the column names, then a 16-bit count of 1 and the single row
  // NAME = 'b'.
  f.text("NAME").u16(1);
  SVDA* filter_shape = described({{SVDA_MESSAGE, 21}}, SVDA_DIR_INPUT);
  put_row(f, filter_shape, {T("b")});
  svda_destroy(filter_shape);
  hs_request fltr;
  fltr.code = FNC_HS_FLTR;
  fltr.handle = named_b->handle;
  fltr.rest = f.bytes;
  EXPECT_EQ(request(client2, CLIENT2_MBX, fltr).status, HS_SUCCN);

  HSPREP* l = prep(client1, CLIENT1_MBX, logger, "log into T (ID, NAME, V) values (?, ?, ?)", 0, 0, {}, 8,
                   {{SVDA_LONG_ANALOG, 4}, {SVDA_MESSAGE, 21}, {SVDA_FLOAT, 8}});
  ASSERT_NE(l, nullptr);
  const std::vector<tb_row> rows = {{I(1), T("a"), F(1.5)}, {I(2), T("b"), F(2.5)}, {I(3), T("b  "), F(3.5)}};
  body_bytes b;
  for (const tb_row& row : rows) put_row(b, l->shared->params, row);
  hs_request rq;
  rq.code = FNC_HS_EXEC;
  rq.handle = l->handle;
  rq.count = static_cast<uint16_t>(rows.size());
  rq.rest = b.bytes;
  EXPECT_EQ(request(client1, CLIENT1_MBX, rq).status, HS_SUCCY);
  // The logger's mailbox holds no push after its reply, and all three rows reached the back-end.
  EXPECT_EQ(waiting(CLIENT1_MBX), 0);
  EXPECT_EQ(tb_executed().size(), 3u);

  // Both messages are in client 2's mailbox, in the order of the "log " statement's maps; each
  // is decoded by its own statement's columns.
  ASSERT_EQ(waiting(CLIENT2_MBX), 2);
  // The message taken first is decoded and checked as all's, the second as named_b's: the order of
  // the "log " statement's maps.
  std::vector<pushed> second = received_one(client2, CLIENT2_MBX, all);
  std::vector<pushed> first = received_one(client2, CLIENT2_MBX, named_b);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].header.code, HS_REGST);
  EXPECT_EQ(first[0].header.id, 0u);
  EXPECT_EQ(first[0].head.client_value, 0x22u);
  EXPECT_EQ(first[0].head.handle, named_b->handle);
  // 'b  ' passes NAME = 'b' because trailing blanks are ignored; X is no logged column, so NULL.
  EXPECT_EQ(first[0].rows, (std::vector<tb_row>{{T("b"), NUL}, {T("b  "), NUL}}));
  EXPECT_EQ(second[0].header.code, HS_REGST);
  EXPECT_EQ(second[0].header.id, 0u);
  EXPECT_EQ(second[0].head.client_value, 0x11u);
  EXPECT_EQ(second[0].head.handle, all->handle);
  EXPECT_EQ(second[0].rows, (std::vector<tb_row>{{I(1), T("a")}, {I(2), T("b")}, {I(3), T("b  ")}}));
}

// differs is 1 where value_differs must report a difference and 0 where it must not.
struct compare_case {
  col logged;
  tb_value a;
  col filter;
  tb_value b;
  int differs;
};

TEST(PushValues, ComparesByTheTwoTypes) {
  const col I16{SVDA_ANALOG, 2}, I32{SVDA_LONG_ANALOG, 4}, DBL{SVDA_FLOAT, 8}, TXT{SVDA_MESSAGE, 16};
  // From the table: numbers compare by value across widths (65537 is not 1); a logged number meets
  // a text filter parsed as a number ("12.0" equals 12); a logged text meets a number filter
  // printed in six decimals, so "1.5" differs from 1.5 and "42 " from 42; texts ignore trailing
  // blanks only.
  const compare_case cases[] = {
      {I16, I(7), I16, I(7), 0},         {I16, I(7), I16, I(-7), 1},
      {I16, I(3), DBL, F(3.0), 0},       {I32, I(3), DBL, F(3.5), 1},
      {DBL, F(2.5), DBL, F(2.5), 0},     {I16, I(12), TXT, T("12.0"), 0},
      {DBL, F(0.5), TXT, T(".5"), 0},    {I32, I(100000), I32, I(100000), 0},
      {I32, I(65537), I16, I(1), 1},     {DBL, F(4.0), I32, I(4), 0},
      {DBL, F(4.2), I16, I(4), 1},       {TXT, T("42"), I16, I(42), 0},
      {TXT, T("42 "), I32, I(42), 1},    {TXT, T("1.500000"), DBL, F(1.5), 0},
      {TXT, T("1.5"), DBL, F(1.5), 1},   {TXT, T("ABC  "), TXT, T("ABC"), 0},
      {TXT, T("ABC"), TXT, T("ABD"), 1}, {TXT, T(" ABC"), TXT, T("ABC"), 1},
  };
  for (const compare_case& c : cases) {
    svda_ptr a = make_descriptor(sv_backend_layout, {{c.logged.type, c.logged.width, 0, 0, SVDA_DIR_INPUT, "A"}}, 1);
    svda_ptr b = make_descriptor(sv_backend_layout, {{c.filter.type, c.filter.width, 0, 0, SVDA_DIR_INPUT, "B"}}, 1);
    fill_rows(a.get(), {{c.a}});
    fill_rows(b.get(), {{c.b}});
    // A copy of the logged bytes, to show the comparison leaves them as they were.
    const std::vector<uint8_t> before(a->var[0].data, a->var[0].data + a->var[0].width);
    EXPECT_EQ(value_differs(a->var[0], 0, b->var[0], 0), c.differs) << testing::PrintToString(c.a) << " vs "
                                                                    << testing::PrintToString(c.b);
    // The logged value is never changed by the comparison (texts keep their trailing blanks).
    EXPECT_EQ(std::vector<uint8_t>(a->var[0].data, a->var[0].data + a->var[0].width), before);
  }
}

// One conversion: a value of the from type and its expected result in the to type.
struct convert_case {
  col from;
  tb_value in;
  col to;
  tb_value out;
};

TEST(PushValues, ConvertsIntoTheResultType) {
  const col I16{SVDA_DIGITAL, 2}, I32{SVDA_LONG_ANALOG, 4}, DBL{SVDA_FLOAT, 8}, TXT{SVDA_MESSAGE, 16},
      SHORT_TXT{SVDA_MESSAGE, 4};
  // From the table: floats go to integers by truncation toward zero (-3.99 to -3), a 16-bit result
  // keeps the low 16 bits (70000 - 65536 = 4464), a text becomes a number from its leading digits
  // ("77x" to 77), a float prints with six decimals, and a text result is cut to width - 1
  // ("abcdef" to "abc").
  const convert_case cases[] = {
      {I16, I(-5), I16, I(-5)},
      {DBL, F(-3.99), I16, I(-3)},
      {DBL, F(70000.7), I16, I(70000 - 65536)},
      {DBL, F(1e300), I16, I(-1)},  // held at the 64-bit limit, whose low 16 bits are all ones
      {TXT, T("65541"), I16, I(5)},
      {I32, I(131073), I16, I(1)},
      {I16, I(9), DBL, F(9.0)},
      {TXT, T("2.25"), DBL, F(2.25)},
      {I32, I(-40), DBL, F(-40.0)},
      {I16, I(-12), TXT, T("-12")},
      {DBL, F(1.5), TXT, T("1.500000")},
      {I32, I(123456), TXT, T("123456")},
      {TXT, T("abcdef"), SHORT_TXT, T("abc")},
      {I32, I(123456), SHORT_TXT, T("123")},
      {I16, I(-2), I32, I(-2)},
      {DBL, F(-2.9), I32, I(-2)},
      {TXT, T("77x"), I32, I(77)},
  };
  for (const convert_case& c : cases) {
    svda_ptr p = make_descriptor(sv_backend_layout, {{c.from.type, c.from.width, 0, 0, SVDA_DIR_INPUT, "P"}}, 2);
    svda_ptr r = make_descriptor(sv_backend_layout, {{c.to.type, c.to.width, 0, 0, SVDA_DIR_OUTPUT, "R"}}, 1);
    // The source holds the value in both its rows; the result descriptor has one row, read back at
    // row 0.
    fill_rows(p.get(), {{c.in}, {c.in}});
    convert_value(r->var[0], p->var[0], 1);
    EXPECT_EQ(value_of(r.get(), r->var[0], 0), c.out) << testing::PrintToString(c.in);
  }
}

}  // namespace
