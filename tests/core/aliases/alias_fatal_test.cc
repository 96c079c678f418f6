// The alias table's fatal checks: each ends the process with exit code 1 and its message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/base/task_state.h"
#include "lib/msg_format.h"
#include "tests/core/alias_fixture.h"

namespace {

// The text as an extended regular expression that matches it literally.
std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

using AliasFatal = AliasTest;

TEST_F(AliasFatal, BadAliasTablesEndTheProcess) {
  struct {
    const char* key;
    std::vector<alias_row_fields> rows;
    uint32_t record_size;
  } cases[] = {
      {"F_BAD_SYS_FMT", {{"PLANT", "db/plant"}}, 300},
      {"F_NO_SYSCTS", {}, ALIAS_ROW_BYTES},
  };
  for (const auto& c : cases) {
    const std::string text = msgcat_format(c.key, std::string("ct/xbshist.ct"));
    // Reported as before registration: once, on standard error, which the death test reads.
    EXPECT_EXIT(
        {
          hist_task().task_number = -1;
          load(c.rows, c.record_size);
        },
        testing::ExitedWithCode(1), "XBS_ARCV: " + literal(text))
        << c.key;
  }
}

}  // namespace
