// The option list: splitting an option text, the iterator over it and over a process's arguments,
// and the search that leaves the iterator alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/options.h"

namespace {

using found_option = std::pair<char, std::optional<std::string>>;
using option_list = std::vector<found_option>;

// One full pass of the iterator, up to its 0.
option_list read_all_options() {
  option_list found;
  for (int guard = 0; guard < 100; ++guard) {
    const char* value = "not touched";
    char letter = args_next_option(&value);
    if (letter == 0) {
      EXPECT_EQ(value, nullptr);
      return found;
    }
    found.emplace_back(letter, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
  ADD_FAILURE() << "the iterator never returned 0";
  return found;
}

const std::optional<std::string> none = std::nullopt;

struct text_case {
  const char* text;
  option_list expected;
};

class OptionText : public testing::TestWithParam<text_case> {};

TEST_P(OptionText, SplitsAndIterates) {
  std::string text = GetParam().text;
  args_split(text.data());
  EXPECT_EQ(read_all_options(), GetParam().expected);
  // The second pass (the alias loader's) sees the same options.
  EXPECT_EQ(read_all_options(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionText,
    testing::Values(
        text_case{"", {}},
        text_case{"     ", {}},
        text_case{"-L 1 -V 2", {{'L', "1"}, {'V', "2"}}},
        text_case{"-L -5 -V 2", {{'L', "-5"}, {'V', "2"}}},
        text_case{"-L -V", {{'L', none}, {'V', none}}},
        text_case{"-I -5 -i 20", {{'I', "-5"}, {'i', "20"}}},
        text_case{"  -l3 -v", {{'l', "3"}, {'v', none}}},
        // A value of blanks only is empty, not missing.
        text_case{"-L   -V 2", {{'L', ""}, {'V', "2"}}},
        // Quotes keep a '-' inside a value and stay in the text.
        text_case{"-Date=\"YY-MM-DD\" -S", {{'D', "ate=\"YY-MM-DD\""}, {'S', none}}},
        text_case{"-X \"a -b\" -E", {{'X', "\"a -b\""}, {'E', none}}},
        // Unquoted, a '-' inside a value cuts it, taking the character before it as the word end.
        text_case{"-Date=YY-MM -S", {{'D', "ate=Y"}, {'M', "M"}, {'S', none}}},
        text_case{"-Mode=NONBATCH -U 0", {{'M', "ode=NONBATCH"}, {'U', "0"}}},
        // A text that does not begin with an option keeps all of its options.
        text_case{"stray -L 1 -S", {{'L', "1"}, {'S', none}}}));

struct argv_case {
  std::vector<std::string> words;
  option_list expected;
};

class OptionArguments : public testing::TestWithParam<argv_case> {};

TEST_P(OptionArguments, PassesOverNonOptionWords) {
  std::vector<std::string> words = GetParam().words;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  args_set(static_cast<int>(words.size()), argv.data());
  EXPECT_EQ(read_all_options(), GetParam().expected);
  EXPECT_EQ(read_all_options(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionArguments,
    testing::Values(
        argv_case{{"XBS_ARCV"}, {}},
        argv_case{{"XBS_ARCV", "-L", "-5", "-V", "2"}, {{'L', "-5"}, {'V', "2"}}},
        argv_case{{"XBS_ARCV", "-Date=YY-MM-DD", "-time=hh:mm"}, {{'D', "ate=YY-MM-DD"}, {'t', "ime=hh:mm"}}},
        argv_case{{"XBS_ARCV", "junk", "-u0", "-U", "3"}, {{'u', "0"}, {'U', "3"}}},
        argv_case{{"XBS_ARCV", "-S", "stray", "-X"}, {{'S', "stray"}, {'X', none}}},
        argv_case{{"XBS_ARCV", "-L"}, {{'L', none}}},
        argv_case{{"XBS_ARCV", "-", "-S"}, {{'S', none}}},
        argv_case{{"XBS_ARCV", "-V", "-x", "-E", "-0"}, {{'V', none}, {'x', none}, {'E', "-0"}}}));

TEST(OptionIterator, StartsAgainAfterItsZero) {
  std::string text = "-L 2 -S";
  args_split(text.data());
  const char* value = nullptr;
  EXPECT_EQ(args_next_option(&value), 'L');
  EXPECT_EQ(args_next_option(&value), 'S');
  EXPECT_EQ(args_next_option(&value), 0);
  EXPECT_EQ(args_next_option(&value), 'L');
  EXPECT_STREQ(value, "2");
}

TEST(OptionIterator, EmptyListGivesZeroEveryTime) {
  args_split(nullptr);
  const char* value = "x";
  EXPECT_EQ(args_next_option(&value), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(args_next_option(&value), 0);
  EXPECT_EQ(args_find_option('L'), nullptr);
}

TEST(OptionFind, ValuesAndAbsence) {
  std::string text = "-I 30 -L -5 -x -S";
  args_split(text.data());
  EXPECT_STREQ(args_find_option('I'), "30");
  EXPECT_STREQ(args_find_option('L'), "-5");
  EXPECT_STREQ(args_find_option('x'), "");
  // The last word's bare letter is present without value.
  EXPECT_STREQ(args_find_option('S'), "");
  // Case-sensitive, unlike the program's own option table.
  EXPECT_EQ(args_find_option('i'), nullptr);
  EXPECT_EQ(args_find_option('X'), nullptr);
}

TEST(OptionFind, NeverMovesTheIterator) {
  std::string text = "-A 1 -B 2 -C 3";
  args_split(text.data());
  const char* value = nullptr;
  EXPECT_EQ(args_next_option(&value), 'A');
  EXPECT_STREQ(args_find_option('C'), "3");
  EXPECT_EQ(args_next_option(&value), 'B');
  EXPECT_STREQ(value, "2");
}

}  // namespace
