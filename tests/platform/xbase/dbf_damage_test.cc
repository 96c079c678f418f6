// Damaged data files: a header whose field descriptors promise fewer places than a field type is
// read with is refused at open, never read past its record.
#include <gtest/gtest.h>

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

}  // namespace
