// Plain and ring insertion, read back by python3-dbfread: a ring of 3 keeps the newest 3 rows and
// wraps with a rebuilt index; a duplicate key stores nothing, in ring mode the old record stays.
#include <gtest/gtest.h>

#include "backends/xbase/exec/exec_ring.h"
#include "tests/backends/xbase/engine_db_fixture.h"

namespace {

const std::vector<XbaseTagDef> kTags = {{"V", "V", "", E4UNIQUE, false}};

class ExecRing : public ::testing::Test {
 protected:
  void SetUp() override {
    xbase_init(&settings_);
    data_ = xbase_create(&settings_, dir_.path("r.dbf").c_str(), {{"V", 'N', 6, 0}});
    ASSERT_NE(data_, nullptr);
    ASSERT_NE(xbase_index_create(data_, dir_.path("r.mdx").c_str(), kTags), nullptr);
  }
  void TearDown() override {
    xbase_shutdown(&settings_);
  }
  int insert(long v, long* record) {
    return ring_insert(data_, ring_, dir_.path("r.mdx"), kTags, [v](XbaseData* d) {
      xbase_assign_long(xbase_field(d, "V"), v);
      return 0;
    }, record);
  }
  // The live records as dbfread reads them, in record order.
  std::string rows() {
    xbase_flush(data_);
    std::string dump = dbfread_dump(dir_.path("r.dbf"));
    return dump.substr(dump.find('\n') + 1);
  }
  // The values in the unique tag's order.
  std::string tag_order() {
    xbase_tag_select(data_, xbase_tag(data_, "V"));
    std::string out;
    for (int rc = xbase_top(data_); rc == 0; rc = xbase_skip(data_, 1))
      out += std::to_string(xbase_field_long(xbase_field(data_, "V"))) + " ";
    xbase_tag_select(data_, nullptr);
    return out;
  }

  DbDir dir_;
  XbaseSettings settings_;
  XbaseData* data_ = nullptr;
  ring_state ring_;
};

TEST_F(ExecRing, RingOfThreeKeepsTheNewestRows) {
  ring_.max = 3;
  long record = 0;
  for (long v = 1; v <= 5; ++v) {
    ASSERT_EQ(insert(v * 10, &record), 0);
    EXPECT_EQ(record, (v - 1) % 3 + 1);
  }
  EXPECT_EQ(ring_.cur, 2u);
  EXPECT_EQ(rows(), "L 40\nL 50\nL 30\n");
  EXPECT_EQ(tag_order(), "30 40 50 ");
  // A duplicate key in ring mode: the oldest record keeps its contents, the buffer the refused
  // value, and the ring does not move.
  EXPECT_EQ(insert(40, &record), E4UNIQUE);
  EXPECT_EQ(xbase_field_long(xbase_field(data_, "V")), 40);
  xbase_error_code_swap(&settings_, 0);
  EXPECT_EQ(ring_.cur, 2u);
  EXPECT_EQ(rows(), "L 40\nL 50\nL 30\n");
  ASSERT_EQ(insert(60, &record), 0);
  EXPECT_EQ(record, 3);
  ASSERT_EQ(insert(70, &record), 0);
  EXPECT_EQ(record, 1);
  EXPECT_EQ(rows(), "L 70\nL 50\nL 60\n");
  EXPECT_EQ(tag_order(), "50 60 70 ");
}

TEST_F(ExecRing, PlainInsertRefusesADuplicateAndKeepsTheOthers) {
  long record = 0;
  const long values[] = {1, 2, 2, 3};
  int failed = -1;
  for (int i = 0; i < 4; ++i)
    if (insert(values[i], &record) != 0) {
      failed = i;
      xbase_error_code_swap(&settings_, 0);
    }
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(ring_.cur, 3u);
  EXPECT_EQ(rows(), "L 1\nL 2\nL 3\n");
  // A table with room below its maximum appends.
  ring_.max = 5;
  ASSERT_EQ(insert(4, &record), 0);
  EXPECT_EQ(record, 4);
}

}  // namespace
