// Damaged data files: a header whose field descriptors promise fewer places than a field type is
// read with is refused at open, never read past its record; a file shortened under an open table
// fails the reads of what it no longer holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/xbase/xbase.h"
#include "tests/platform/xbase/xbase_fixture.h"

namespace {

TEST(DbfDamage, DateFieldNarrowerThanItsEightPlacesIsRefused) {
  ScratchDir dir;
  XbaseSettings settings = xb_library_settings();
  const std::string path = dir.path("t.dbf");
  XbaseData* d = xbase_create(&settings, path.c_str(), {{"NAME", 'C', 4, 0}, {"AT", 'D', 8, 0}});
  ASSERT_NE(d, nullptr);
  xbase_blank(d);
  ASSERT_EQ(xbase_append(d), 0);
  xbase_close(d);

  std::string bytes = read_file_bytes(path);
  ASSERT_GT(bytes.size(), 64u + 16u);
  for (int width : {1, 7}) {
    std::string damaged = bytes;
    damaged[32 + 32 + 16] = char(width);  // the second descriptor's width
    damaged[10] = char(1 + 4 + width);    // and a record length that agrees with it
    damaged[11] = 0;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    const int silenced = xbase_error_silence(1);
    XbaseData* opened = xbase_open(&settings, path.c_str());
    xbase_error_silence(silenced);
    EXPECT_EQ(opened, nullptr) << width;
    EXPECT_EQ(last_xbase_error_code, E4DATA) << width;
    if (opened) xbase_close(opened);
    xbase_error_code_swap(&settings, 0);
  }
  xbase_shutdown(&settings);
}

// Another program cuts the file short while the table is open and its records have been read (the
// reads that follow would touch pages past the new end, or the zeros of the last page's rest): the
// records it no longer holds fail with E4READ and the process goes on; the others read as they stand.
TEST(DbfDamage, FileShortenedUnderAnOpenTableFailsTheReadsPastItsEnd) {
  constexpr long kRecords = 3000, kWidth = 1 + 40 + 10;
  struct cut_case {
    const char* what;
    long records_left;  // whole records left in the file
    long bytes_more;    // and this much of the next one
    long read;          // the record read after the cut
  };
  const cut_case cases[] = {
      {"pages past the end", 10, 0, 2000},
      {"half a record at the end", 1999, kWidth / 2, 2000},
      {"just the last byte gone", 1999, kWidth - 1, 2000},
  };
  for (const cut_case& c : cases) {
    ScratchDir dir;
    XbaseSettings settings = xb_library_settings();
    const std::string path = dir.path("t.dbf");
    XbaseData* d = xbase_create(&settings, path.c_str(), {{"NAME", 'C', 40, 0}, {"N", 'N', 10, 0}});
    ASSERT_NE(d, nullptr);
    for (long i = 1; i <= kRecords; ++i) {
      xbase_blank(d);
      xbase_assign(xbase_field(d, "NAME"), "ROW" + std::to_string(i));
      xbase_assign_long(xbase_field(d, "N"), i);
      ASSERT_EQ(xbase_append(d), 0);
    }
    ASSERT_EQ(xbase_unlock(d), 0);
    for (long r : {c.read, 5L, kRecords, 1L}) {  // read apart, as an index walk reads
      ASSERT_EQ(xbase_go(d, r), 0) << c.what;
      EXPECT_EQ(xbase_field_long(xbase_field(d, "N")), r) << c.what;
    }
    const long header = long(read_file_bytes(path).size()) - kRecords * kWidth - 1;
    ASSERT_EQ(::truncate(path.c_str(), off_t(header + c.records_left * kWidth + c.bytes_more)), 0);
    const int silenced = xbase_error_silence(1);
    EXPECT_EQ(xbase_go(d, c.read), E4READ) << c.what;
    xbase_error_silence(silenced);
    xbase_error_code_swap(&settings, 0);
    ASSERT_EQ(xbase_go(d, 5), 0) << c.what;
    EXPECT_EQ(xbase_field_long(xbase_field(d, "N")), 5) << c.what;
    EXPECT_EQ(xbase_field_text(xbase_field(d, "NAME")).substr(0, 4), "ROW5") << c.what;
    xbase_close(d);
    xbase_error_code_swap(&settings, 0);
    xbase_shutdown(&settings);
  }
}

// The same for the index: cut short while the table is open and its blocks have been read, after
// another handle's append (so that the blocks are read again), with every block of the tag's
// walks past the new end or cut by it: a seek of a key the table holds does not succeed, and the
// process goes on.
TEST(DbfDamage, IndexShortenedUnderAnOpenTableFailsItsSeeks) {
  constexpr long kRecords = 3000;
  for (long cut : {3000L, 8192L + 100, 4096L + 1024 + 512}) {
    ScratchDir dir;
    XbaseSettings settings = xb_library_settings();
    const std::string path = dir.path("t.dbf"), mdx = dir.path("t.mdx");
    XbaseData* d = xbase_create(&settings, path.c_str(), {{"NAME", 'C', 40, 0}});
    ASSERT_NE(d, nullptr);
    ASSERT_NE(xbase_index_create(d, mdx.c_str(), {{"NAME", "NAME", "", 0, false}}), nullptr);
    for (long i = 1; i <= kRecords; ++i) {
      xbase_blank(d);
      xbase_assign(xbase_field(d, "NAME"), "ROW" + std::to_string(i));
      ASSERT_EQ(xbase_append(d), 0);
    }
    ASSERT_EQ(xbase_unlock(d), 0);
    xbase_tag_select(d, xbase_tag(d, "NAME"));
    for (const char* key : {"ROW2999", "ROW1", "ROW1500"}) ASSERT_EQ(xbase_seek(d, key), 0) << key;
    ASSERT_EQ(xbase_unlock(d), 0);
    XbaseData* other = xbase_open(&settings, path.c_str());
    ASSERT_NE(other, nullptr);
    ASSERT_NE(xbase_index_open(other, mdx.c_str()), nullptr);
    xbase_blank(other);
    xbase_assign(xbase_field(other, "NAME"), "ROW0");
    ASSERT_EQ(xbase_append(other), 0);
    ASSERT_EQ(xbase_close(other), 0);
    ASSERT_GT(long(read_file_bytes(mdx).size()), 64L * 1024) << "the tag spans many blocks";
    ASSERT_EQ(::truncate(mdx.c_str(), off_t(cut)), 0);
    const int silenced = xbase_error_silence(1);
    EXPECT_NE(xbase_seek(d, "ROW2999"), 0) << cut;
    xbase_error_silence(silenced);
    xbase_error_code_swap(&settings, 0);
    xbase_close(d);
    xbase_error_code_swap(&settings, 0);
    xbase_shutdown(&settings);
  }
}

}  // namespace
