// Rewriting of "log " and "register " statements.
#include <gtest/gtest.h>

#include <string>

#include "core/sessions/statement_rewrite.h"

namespace {

TEST(StatementRewrite, Table) {
  // Each case gives the input text, its statement kind, the rewrite expected (nullptr where none
  // is) and the status expected; the three register texts that lack a word expect a null result
  // with status 17.
  struct { const char* text; int kind; const char* result; int status; } cases[] = {
      {"log into T values (?)", STATEMENT_LOG, "INSERT into T values (?)", 0},
      {"LOG INTO T VALUES (?)", STATEMENT_LOG, "INSERT INTO T VALUES (?)", 0},
      {"register a b T x, y", STATEMENT_REGISTER, "SELECT x, y FROM T", 0},
      {"register a b T   x", STATEMENT_REGISTER, "SELECT x FROM T  ", 0},  // the blanks after the table, less one
      {"register  a b T x y ", STATEMENT_REGISTER, "SELECT x y  FROM T", 0},
      {"register x y T", STATEMENT_REGISTER, nullptr, 17},                  // no fifth word
      {"register x y T  ", STATEMENT_REGISTER, nullptr, 17},
      {"register x", STATEMENT_REGISTER, nullptr, 17},                      // no fourth word
      {"select * from T", STATEMENT_SQL, "select * from T", 0},
      {"begin x; end;", STATEMENT_BLOCK, "begin x; end;", 0},
      {"{call p(?)}", STATEMENT_PROCEDURE, "{call p(?)}", 0},
  };
  for (const auto& c : cases) {
    const std::string before = c.text;
    // Preset to -5 so that a call which never writes the status fails the comparison with each
    // case's 0 or 17.
    int status = -5;
    const char* r = rewrite_log_register(c.text, c.kind, &status);
    EXPECT_EQ(status, c.status) << c.text;
    if (c.result) {
      ASSERT_NE(r, nullptr) << c.text;
      EXPECT_STREQ(r, c.result) << c.text;
    } else {
      EXPECT_EQ(r, nullptr) << c.text;
    }
    // `before` was copied ahead of the call, so this checks that the rewrite did not write into
    // the text it was given.
    EXPECT_EQ(before, c.text) << "the text passed in is unchanged";
  }
}

TEST(StatementRewrite, UnchangedKindsReturnTheTextItself) {
  const char* text = "update T set a = ?";
  int status = 1;
  // Compares pointers: an SQL statement comes back as the very pointer passed in, and the status
  // preset to 1 is set to 0.
  EXPECT_EQ(rewrite_log_register(text, STATEMENT_SQL, &status), text);
  EXPECT_EQ(status, 0);
}

TEST(StatementRewrite, TheBufferGrowsForLongTexts) {
  const std::string cols(5000, 'c');
  int status = 0;
  // The 5000-letter column list makes a result far longer than the other cases; it is copied into
  // a std::string before the next rewrite is made.
  const std::string out = rewrite_log_register(("register a b T " + cols).c_str(), STATEMENT_REGISTER, &status);
  EXPECT_EQ(out, "SELECT " + cols + " FROM T");
  EXPECT_STREQ(rewrite_log_register("log x", STATEMENT_LOG, &status), "INSERT x");
}

}  // namespace
