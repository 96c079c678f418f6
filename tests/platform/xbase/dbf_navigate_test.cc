// Moving through a data file in record order, and the buffers behind it: what one handle appends or
// writes is what the next read gives, what another handle and another reader see once it is unlocked
// or flushed, and appends made elsewhere become visible.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/xbase/xbase.h"
#include "tests/platform/xbase/xbase_fixture.h"

namespace {

class DbfNavigateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = xb_library_settings();
    path = dir.path("n.dbf");
    data = xbase_create(&settings, path.c_str(), {{"ID", 'N', 7, 0}, {"NAME", 'C', 20, 0}});
    ASSERT_NE(data, nullptr);
  }
  void TearDown() override {
    xbase_error_code_swap(&settings, 0);
    xbase_shutdown(&settings);
  }
  void append(XbaseData* d, long id) {
    xbase_blank(d);
    xbase_assign_long(xbase_field(d, "ID"), id);
    xbase_assign(xbase_field(d, "NAME"), "row " + std::to_string(id));
    ASSERT_EQ(xbase_append(d), 0);
  }
  long id(XbaseData* d) { return xbase_field_long(xbase_field(d, "ID")); }
  ScratchDir dir;
  XbaseSettings settings;
  std::string path;
  XbaseData* data = nullptr;
};

TEST_F(DbfNavigateTest, SkipResultsAtBothEndsAndOnAnEmptyTable) {
  EXPECT_EQ(xbase_top(data), XBASE_EOF);
  EXPECT_TRUE(xbase_eof(data));
  EXPECT_EQ(xbase_bottom(data), XBASE_EOF);
  EXPECT_EQ(xbase_skip(data, 1), XBASE_EOF);
  for (long i = 1; i <= 3; ++i) append(data, i);
  ASSERT_EQ(xbase_top(data), 0);
  EXPECT_EQ(xbase_recno(data), 1);
  EXPECT_EQ(xbase_skip(data, -1), XBASE_BOF);
  EXPECT_TRUE(xbase_bof(data));
  EXPECT_EQ(id(data), 1);
  EXPECT_EQ(xbase_skip(data, 2), 0);
  EXPECT_EQ(id(data), 3);
  EXPECT_EQ(xbase_skip(data, 1), XBASE_EOF);
  EXPECT_TRUE(xbase_eof(data));
  EXPECT_EQ(xbase_skip(data, -1), 0);  // from the end back onto the last record
  EXPECT_EQ(id(data), 3);
  EXPECT_EQ(xbase_bottom(data), 0);
  EXPECT_EQ(xbase_recno(data), 3);
  EXPECT_EQ(xbase_go(data, 2), 0);
  EXPECT_EQ(id(data), 2);
  EXPECT_EQ(xbase_go(data, 4), XBASE_ENTRY);
  EXPECT_EQ(xbase_go(data, 0), XBASE_ENTRY);
}

TEST_F(DbfNavigateTest, RecordAsLastReadRestoresARefusedChange) {
  append(data, 1);
  ASSERT_EQ(xbase_go(data, 1), 0);
  EXPECT_FALSE(xbase_changed(data));
  xbase_assign(xbase_field(data, "NAME"), "changed");
  EXPECT_TRUE(xbase_changed(data));
  xbase_record_restore(data);
  EXPECT_EQ(xbase_field_text(xbase_field(data, "NAME")), "row 1               ");
  // Moving never stores the buffer.
  xbase_assign(xbase_field(data, "NAME"), "not stored");
  ASSERT_EQ(xbase_top(data), 0);
  EXPECT_EQ(xbase_field_text(xbase_field(data, "NAME")), "row 1               ");
  // Deleted and recalled through writes.
  xbase_delete(data);
  ASSERT_EQ(xbase_write(data, 1), 0);
  ASSERT_EQ(xbase_go(data, 1), 0);
  EXPECT_TRUE(xbase_deleted(data));
  xbase_recall(data);
  ASSERT_EQ(xbase_write(data, 1), 0);
  ASSERT_EQ(xbase_go(data, 1), 0);
  EXPECT_FALSE(xbase_deleted(data));
}

TEST_F(DbfNavigateTest, ManyRecordsThroughTheBuffersReadBackEverywhere) {
  const long n = 5000;
  for (long i = 1; i <= n; ++i) append(data, i);
  // Overwrites inside the unwritten run and of records already written.
  for (long r : {2L, 4000L, n}) {
    ASSERT_EQ(xbase_go(data, r), 0);
    xbase_assign_long(xbase_field(data, "ID"), -r);
    ASSERT_EQ(xbase_write(data, r), 0);
  }
  long sum = 0, seen = 0;
  for (int rc = xbase_top(data); rc == 0; rc = xbase_skip(data, 1)) {
    sum += id(data);
    ++seen;
  }
  EXPECT_EQ(seen, n);
  EXPECT_EQ(sum, n * (n + 1) / 2 - 2 * (2 + 4000 + n));

  // A second handle sees everything once the first has unlocked; its appends show in the first.
  ASSERT_EQ(xbase_unlock(data), 0);
  XbaseData* other = xbase_open(&settings, path.c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(xbase_record_count(other), n);
  ASSERT_EQ(xbase_go(other, 4000), 0);
  EXPECT_EQ(id(other), -4000);
  append(other, n + 1);
  ASSERT_EQ(xbase_unlock(other), 0);
  EXPECT_EQ(xbase_record_count(data), n + 1);
  ASSERT_EQ(xbase_bottom(data), 0);
  EXPECT_EQ(id(data), n + 1);
  ASSERT_EQ(xbase_close(other), 0);

  std::string dump = dbfread_dump(path);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), n + 2);
  EXPECT_NE(dump.find("L -4000;'row 4000'\n"), std::string::npos);
  EXPECT_NE(dump.find("L 5001;'row 5001'\n"), std::string::npos);
}

TEST_F(DbfNavigateTest, WriteThroughPutsEveryWriteInTheFileAtOnce) {
  settings.write_through = true;
  append(data, 1);
  // No unlock or flush: the file already holds the record, the end mark and the count.
  EXPECT_EQ(dbfread_dump(path), "F ID:N:7:0;NAME:C:20:0\nL 1;'row 1'\n");
  EXPECT_EQ(dbf_dump(path), "1:row 1\n");
}

}  // namespace
