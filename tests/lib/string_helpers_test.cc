// String helpers: trimming, skipping white space, case conversion, the bounded append and the
// case-blind prefix and first-word tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/string_helpers.h"

namespace {

// The same input run through the three helpers. trim_blanks cuts only trailing spaces, so "ab
// \t\r\n" is unchanged. trim_white cuts trailing tabs and line ends too, but no leading white
// space. skip_white returns a pointer past leading white space, including \v and \f.
struct trim_case {
  const char* input;
  const char* blanks_trimmed;
  const char* white_trimmed;
  const char* white_skipped;
};

class Trim : public testing::TestWithParam<trim_case> {};

// Each helper gets its own copy, since the two trims change the text in place and would otherwise
// affect the next check.
TEST_P(Trim, InPlace) {
  std::string a = GetParam().input, b = GetParam().input, c = GetParam().input;
  EXPECT_STREQ(trim_blanks(a.data()), GetParam().blanks_trimmed);
  EXPECT_STREQ(trim_white(b.data()), GetParam().white_trimmed);
  EXPECT_STREQ(skip_white(c.data()), GetParam().white_skipped);
}

INSTANTIATE_TEST_SUITE_P(Cases, Trim,
                         testing::Values(trim_case{"", "", "", ""},
                                         trim_case{"abc", "abc", "abc", "abc"},
                                         trim_case{"ab  ", "ab", "ab", "ab  "},
                                         trim_case{"ab \t\r\n", "ab \t\r\n", "ab", "ab \t\r\n"},
                                         trim_case{" \t\v\f x y ", " \t\v\f x y", " \t\v\f x y", "x y "},
                                         trim_case{"   ", "", "", ""}));

// Each helper returns null for a null input. The cast picks the const char* form of skip_white.
TEST(Trim, NullStaysNull) {
  EXPECT_EQ(trim_white(nullptr), nullptr);
  EXPECT_EQ(trim_blanks(nullptr), nullptr);
  EXPECT_EQ(skip_white(static_cast<const char*>(nullptr)), nullptr);
}

// string_dup returns an owning pointer, read through get(). The case helpers change the text in
// place and return it. string_end points at the NUL, 13 characters after the start of "Mixed Case
// 12". A null source gives a null pointer.
TEST(StringHelpers, DupCaseAndEnd) {
  auto copy = string_dup("Mixed Case 12");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(string_to_upper(copy.get()), "MIXED CASE 12");
  EXPECT_STREQ(string_to_lower(copy.get()), "mixed case 12");
  EXPECT_EQ(string_end(copy.get()), copy.get() + 13);
  EXPECT_EQ(string_dup(nullptr), nullptr);
}

// The buffer is filled with '#' before the destination is copied in. Every '#' left in the
// expected 12 bytes is a byte the append never wrote, and the first '#' of a case sits just past
// the copied destination's NUL.
struct bounded_case {
  size_t n;
  const char* destination;
  std::string expected;  // all 12 bytes of the buffer
};

class BoundedAppend : public testing::TestWithParam<bounded_case> {};

// n limits the length of the whole result, not the count of characters appended. With n 10 and
// "abc", "defg" is added and bytes 7 to 9 become NUL, while 10 and 11 stay '#'. With n 5, only
// "de" is added, over the old NUL, and no NUL follows the 'e'.
TEST_P(BoundedAppend, TakesAtMostNCharacters) {
  char buffer[12];
  std::memset(buffer, '#', sizeof buffer);
  std::strcpy(buffer, GetParam().destination);
  EXPECT_EQ(string_append_bounded(buffer, "defg", GetParam().n), buffer);
  EXPECT_EQ(std::string(buffer, sizeof buffer), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedAppend,
    testing::Values(
        // Room left over is filled with NUL, as the standard bounded copy does.
        bounded_case{10, "abc", std::string("abcdefg\0\0\0##", 12)},
        // The source fills the room: no NUL is added.
        bounded_case{5, "abc", std::string("abcde#######")},
        bounded_case{7, "abc", std::string("abcdefg#####")},
        // A destination that already takes n characters is left unchanged.
        bounded_case{3, "abc", std::string("abc\0########", 12)},
        bounded_case{2, "abc", std::string("abc\0########", 12)}));

// text_starts_nocase compares from the first character, so leading white space fails it.
// text_starts_word_nocase skips leading white space, and the word must then be followed by white
// space. That is why "deleted", "select*from", a bare "call" and "timeout=5" fail it. A null text
// fails both.
TEST(StringHelpers, CaseBlindPrefixAndFirstWord) {
  const struct {
    const char* text;
    const char* word;
    bool prefix;  // text_starts_nocase
    bool first;   // text_starts_word_nocase
  } cases[] = {
      {"UPDATE t", "update", true, true},        {"  insert into t", "insert", false, true},
      {"Delete\tfrom t", "DELETE", true, true},  {"deleted", "delete", true, false},
      {"select*from t", "select", true, false},  {"\r\n log x", "LOG", false, true},
      {"call", "call", true, false},             {"ca", "call", false, false},
      {"", "x", false, false},                   {nullptr, "x", false, false},
      {"timeout=5", "TIMEOUT=", true, false},
  };
  for (const auto& c : cases) {
    const char* shown = c.text ? c.text : "(null)";
    EXPECT_EQ(text_starts_nocase(c.text, c.word), c.prefix) << shown;
    EXPECT_EQ(text_starts_word_nocase(c.text, c.word), c.first) << shown;
  }
}

}  // namespace
