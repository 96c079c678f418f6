// The back-end contract as the core relies on it, shown through the test back-end: the owns
// rule of sv_prepare, a statement's way from describe through execute and fetch with the core's
// descriptor codecs and the row-buffer pool, and a session's close taking its cursors with it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/backend/row_pool.h"
#include "core/protocol/svda_wire.h"
#include "tests/core/svda_fixture.h"
#include "tests/core/test_backend.h"

namespace {

class TestBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    tb_reset();
    sv_layout_use(&sv_backend_layout);
    connect_params p;
    p.database = "PLANT";
    p.client_name = "CLIENT1";
    session = sv_open(p);
    ASSERT_NE(session, nullptr);
  }
  void TearDown() override {
    if (session) sv_close(session);
    EXPECT_EQ(tb_open_cursors(), 0);
    EXPECT_EQ(tb_open_sessions(), 0);
    sv_pool_release();
    sv_layout_use(nullptr);
    tb_reset();
  }
  SVSESS* session = nullptr;
};

const char kInsert[] = "INSERT INTO T VALUES (?, ?)";
const char kSelect[] = "SELECT NAME, V FROM T";

tb_statement insert_statement() {
  tb_statement st;
  st.text = kInsert;
  st.params = {{SVDA_MESSAGE, 11, SVDA_CLASS_CHARACTER, 10, "NAME"}, {SVDA_FLOAT, 8, SVDA_CLASS_NUMBER, 15, "V"}};
  st.row_errors = {{1, -239}, {3, -239}};
  return st;
}

TEST_F(TestBackend, PrepareOwnsRule) {
  tb_add_statement(insert_statement());
  char text[] = "INSERT INTO T VALUES (?, ?)";
  // owns 0: a failed prepare leaves the caller's descriptors whole and usable.
  svda_ptr p = make_descriptor(sv_backend_layout, {{SVDA_DIGITAL, 2, 0, 0, SVDA_DIR_INPUT, "A"}}, 2);
  tb_fail_next("sv_prepare_ex", -17);
  EXPECT_EQ(sv_prepare_ex(session, text, p.get(), nullptr, 0), nullptr);
  EXPECT_EQ(sv_last_error, -17);
  p->var[0].data[0] = 1;
  // owns 1 (sv_prepare): the back-end destroys them; a leak or a second free would be reported.
  SVDA* given = p.release();
  SVDA* results = svda_new(1);
  tb_fail_next("sv_prepare_ex", -17);
  EXPECT_EQ(sv_prepare(session, text, given, results), nullptr);
  // Success: the cursor refers to the descriptors, holds its own text and stands first.
  SVDA* params = svda_new(2);
  SVSTMT* c1 = sv_prepare(session, text, params, nullptr);
  ASSERT_NE(c1, nullptr);
  SVSTMT* c2 = sv_prepare(session, text, nullptr, nullptr);
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(c1->params, params);
  EXPECT_NE(c1->text, text);
  EXPECT_STREQ(c1->text, text);
  EXPECT_EQ(c1->session, session);
  EXPECT_EQ(session->cursors, c2);
  EXPECT_EQ(c2->next, c1);
  sv_close_cursor(c2);
  EXPECT_EQ(session->cursors, c1);
  EXPECT_EQ(tb_open_cursors(), 1);  // the session's close takes the rest
}

TEST_F(TestBackend, ExecuteBatchWithFailingRows) {
  tb_add_statement(insert_statement());
  char text[] = "INSERT INTO T VALUES (?, ?)";
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  ASSERT_EQ(sv_describe_sql(session, text, &params, &results), 0);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(results, nullptr);
  EXPECT_EQ(params->var[0].direction, SVDA_DIR_INPUT);
  // The client's request descriptor overlays the described one: a narrower text.
  const std::vector<uint8_t> request = body_bytes{}.u16(5).u16(2)
      .u16(SVDA_MESSAGE).u16(6).u16(0).u16(0).u16(SVDA_FLOAT).u16(8).u16(0).u16(0).bytes;
  le_reader in(request.data(), request.size());
  ASSERT_EQ(decode_descriptor(in, params), 5);
  ASSERT_EQ(sv_alloc_rows(params, 5), 0);  // no result descriptor: the parameters take the pool
  EXPECT_EQ(sv_pool_owns(params->var[0].data), 1);
  SVSTMT* cursor = sv_prepare(session, text, params, nullptr);
  ASSERT_NE(cursor, nullptr);

  body_bytes rows;
  for (int i = 0; i < 5; ++i) rows.raw({1, 1}).text("row" + std::to_string(i) + "-long").f64(i + 0.5);
  le_reader rin(rows.bytes.data(), rows.bytes.size());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(decode_row(params, rin, i), 0);

  // As the execute handler does: resume after each failing row.
  std::vector<int32_t> failed;
  int32_t i = 0;
  while (i < 5) {
    if (sv_exec_array(cursor, 5, &i) != 0) {
      failed.push_back(i);
      EXPECT_EQ(sv_last_error, -239);
      EXPECT_EQ(sv_status(sv_last_error), HSDBERROR);
      ++i;
    }
  }
  EXPECT_EQ(failed, (std::vector<int32_t>{1, 3}));
  ASSERT_EQ(tb_executed().size(), 3u);
  EXPECT_EQ(std::get<std::string>(tb_executed()[0].values[0]), "row0-");  // cut to width - 1
  EXPECT_EQ(std::get<double>(tb_executed()[2].values[1]), 4.5);
  EXPECT_EQ(params->rows, 5);
  EXPECT_EQ(tb_count("sv_exec_array"), 3);
}

TEST_F(TestBackend, FetchAtMostTheCapacityAndTheNoRowsCode) {
  tb_statement st;
  st.text = kSelect;
  st.results = {{SVDA_MESSAGE, 8, SVDA_CLASS_CHARACTER, 7, "NAME"}, {SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, 10, "V"}};
  for (int i = 0; i < 17; ++i) st.rows.push_back({i == 3 ? tb_value{} : tb_value{"n" + std::to_string(i)}, int64_t{i}});
  tb_add_statement(st);
  char text[] = "SELECT NAME, V FROM T";
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  ASSERT_EQ(sv_describe_sql(session, text, &params, &results), 0);
  ASSERT_EQ(sv_alloc_rows(results, 10), 0);
  SVSTMT* cursor = sv_prepare(session, text, params, results);
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(sv_exec(cursor), 0);

  EXPECT_EQ(sv_fetch(cursor, 100), 10) << "at most the capacity";
  EXPECT_EQ(sv_last_error, 0);
  EXPECT_EQ(results->rows, 10);
  // Encoded as the fetch handler does, into exactly the estimate.
  std::vector<uint8_t> reply(rows_encoded_size(results, 10));
  wire_writer out(reply.data(), reply.size());
  ASSERT_TRUE(encode_rows(out, results, 10));
  EXPECT_EQ(reply[0], 1);
  EXPECT_EQ(reply[1], 1);
  const size_t row3 = 3 * (2 + 3 + 4);  // rows 0-2: two flags, "nK" and its NUL, 4 bytes
  EXPECT_EQ(reply[row3], 0) << "the NULL of row 3";

  EXPECT_EQ(sv_fetch(cursor, 100), 7);
  EXPECT_EQ(sv_last_error, TB_NO_ROWS);
  EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
  EXPECT_EQ(sv_fetch(cursor, 0), -1);
}

TEST_F(TestBackend, DescribeSerialNumbersAndErrors) {
  tb_add_table("T", {{SVDA_MESSAGE, 11, SVDA_CLASS_CHARACTER, 10, "NAME"}}, {{SVDA_MESSAGE, 11, 50, 10, "NAME"}});
  tb_add_table("U", {{SVDA_DIGITAL, 2, SVDA_CLASS_NUMBER, 5, "A"}});
  char t[] = "T", u[] = "U", x[] = "X";
  svda_ptr d(sv_describe(session, t));
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->var[0].name, "NAME");
  EXPECT_EQ(sv_describe(session, x), nullptr);
  EXPECT_EQ(sv_status(sv_last_error), HSNOTABLE);
  svda_ptr k(sv_describe_unique_index(session, t));
  EXPECT_NE(k, nullptr);
  EXPECT_EQ(sv_describe_unique_index(session, u), nullptr);
  EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);

  char key[] = "ID";
  int32_t v = 0;
  ASSERT_EQ(sv_set_serialid(session, t, key, 100, 5), 0);
  ASSERT_EQ(sv_next_serialid(session, t, key, &v), 0);
  EXPECT_EQ(v, 105);
  ASSERT_EQ(sv_read_serialid(session, t, key, &v), 0);
  EXPECT_EQ(v, 105);

  // A COMM after a failure elsewhere answers success: every operation starts by clearing the code.
  tb_fail_next("sv_rollback", -5);
  EXPECT_EQ(sv_rollback(session), -1);
  EXPECT_EQ(sv_last_error, -5);
  EXPECT_EQ(sv_commit(session), 0);
  EXPECT_EQ(sv_last_error, 0);
  EXPECT_STREQ(sv_errmsg(session, 0), "");
  EXPECT_STRNE(sv_errmsg(session, -5), "");

  EXPECT_NE(sv_server_kind(session), 0);
  tb_fail_next("sv_open", -3114);
  EXPECT_EQ(sv_open(connect_params{}), nullptr);
  EXPECT_EQ(sv_last_error, -3114);
  EXPECT_EQ(tb_calls().front(), "sv_open PLANT");
}

TEST_F(TestBackend, CloseTakesTheCursorsWithTheirDescriptors) {
  char text[] = "SELECT 1";
  for (int i = 0; i < 3; ++i) {
    SVDA* r = svda_new(1);
    r->var[0].type = SVDA_DIGITAL;
    r->var[0].width = 2;
    ASSERT_EQ(svda_alloc_rows(r, 4), 0);  // heap buffers: the close frees them
    ASSERT_NE(sv_prepare(session, text, nullptr, r), nullptr);
  }
  EXPECT_EQ(tb_open_cursors(), 3);
  sv_close(session);
  session = nullptr;
  EXPECT_EQ(tb_open_cursors(), 0);
}

}  // namespace
