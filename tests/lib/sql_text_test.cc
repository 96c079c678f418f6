// SQL-text helpers: words, keywords, markers and identifier checks, plus random texts that must
// always return.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lib/sql_text.h"

// Word 0 is the text itself, leading blanks included. Word n points at the start of the n-th word,
// so 1 gives "ab cd" and 2 gives "cd". Asking past the last word gives an empty string, not
// nullptr.
TEST(SqlText, NthWord) {
  const char* t = "  ab cd";
  EXPECT_EQ(nth_word(t, 0), t);
  EXPECT_STREQ(nth_word(t, 1), "ab cd");
  EXPECT_STREQ(nth_word(t, 2), "cd");
  EXPECT_STREQ(nth_word(t, 5), "");
}

// Leading white space, including tab, CR and LF, is skipped and case is ignored. Only the first
// six characters are compared, so "selectx" counts as SELECT while the five-character "SELEC" is
// other. Empty and null texts give SQL_VERB_OTHER.
TEST(SqlText, VerbOfAStatement) {
  const struct {
    const char* text;
    sql_verb_code verb;
  } cases[] = {
      {"SELECT a FROM t", SQL_VERB_SELECT},  {" \t\r\ninsert into t values (?)", SQL_VERB_INSERT},
      {"Update t set a = 1", SQL_VERB_UPDATE}, {"DELETE FROM t", SQL_VERB_DELETE},
      {"selectx", SQL_VERB_SELECT},            // six characters decide
      {"SELEC", SQL_VERB_OTHER},               {"log a b T x", SQL_VERB_OTHER},
      {"{call p(?)}", SQL_VERB_OTHER},         {"", SQL_VERB_OTHER},
      {nullptr, SQL_VERB_OTHER},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_verb(c.text), c.verb) << (c.text ? c.text : "(null)");
}

TEST(SqlText, FindKeyword) {
  EXPECT_EQ(find_keyword("UPDATE T SET A = 1", "SET", true), nullptr);
  // With the third argument true, the keyword must stand as a whole word, so "FROMAGE", "FROMX"
  // and "xfrom" do not match. A ')' just before it counts as a boundary, and the search ignores
  // case. With false, the "from" inside "xfrom" is found.
  EXPECT_EQ(find_keyword("SELECT FROMAGE FROMX", "FROM", true), nullptr);
  EXPECT_STREQ(find_keyword("SELECT x FROM (t)WHERE y=1", "WHERE", true), "WHERE y=1");
  EXPECT_STREQ(find_keyword("select a from t", "FROM", true), "from t");
  EXPECT_EQ(find_keyword("xfrom t", "FROM", true), nullptr);
  EXPECT_STREQ(find_keyword("xfrom t", "FROM", false), "from t");
}

TEST(SqlText, Markers) {
  // The '?' inside '...' and the one inside "..." are not markers, so the first real marker is the
  // one after "A =".
  const char* t = "SELECT '?' , \"?'\" FROM T WHERE A = ? AND B = ?";
  const char* m = find_param_marker(t);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m, "? AND B = ?");
  // param_marker_number counts the markers up to and including the given position. At the first
  // marker it gives 1, at the end of the text 2, and with nullptr 0.
  EXPECT_EQ(param_marker_number(t, m), 1);
  EXPECT_EQ(param_marker_number(t, t + std::char_traits<char>::length(t)), 2);
  EXPECT_EQ(param_marker_number(t, nullptr), 0);
  EXPECT_EQ(find_param_marker("no markers"), nullptr);
  EXPECT_EQ(has_return_param("{? = call p(?)}"), 1);
  EXPECT_EQ(has_return_param("{call p(?)}"), 0);
}

TEST(SqlText, Identifier) {
  EXPECT_TRUE(is_sql_identifier("Tab_1"));
  EXPECT_FALSE(is_sql_identifier(""));
  EXPECT_FALSE(is_sql_identifier("T; DROP TABLE X"));
  EXPECT_FALSE(is_sql_identifier("a.b"));
  EXPECT_FALSE(is_sql_identifier(std::string(128, 'a').c_str()));
  EXPECT_TRUE(is_sql_identifier(std::string(127, 'a').c_str()));
}

// The fixed seed makes the same 3000 texts on every run, built from quotes, markers, parentheses
// and keyword letters. Each helper must return, and the text must come back unchanged.
TEST(SqlText, RandomTextsAlwaysReturn) {
  std::mt19937 rng(1234);
  const char alphabet[] = " ?'\"(),=<>+-*/aINSELECTFROMWHERE";
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    int len = static_cast<int>(rng() % 60);
    for (int j = 0; j < len; ++j) s += alphabet[rng() % (sizeof alphabet - 1)];
    std::string copy = s;
    nth_word(s.c_str(), static_cast<int>(rng() % 6));
    find_keyword(s.c_str(), "WHERE", true);
    param_marker_number(s.c_str(), s.c_str() + s.size());
    has_return_param(s.c_str());
    EXPECT_EQ(s, copy);
  }
}

TEST(SqlText, Positions) {
  // The word taken is the one after "call" and before the '(', and dotted names such as "p.q" are
  // kept. A text with no "call" gives an empty string, even when it has a '('.
  EXPECT_EQ(word_before_paren("{call proc (?)}"), "proc");
  EXPECT_EQ(word_before_paren("{? = call p.q(?)}"), "p.q");
  EXPECT_EQ(word_before_paren("proc(?)"), "");
  EXPECT_EQ(word_before_paren("no parenthesis"), "");

  const std::string t = "  ab  (c (d) ')' e)";
  // The third argument sets the direction. With 1, it moves forward from index 0 to the first
  // non-blank, 2. With 0, it moves back from the blank at 5 to 'b' at 3. An all-blank text forward
  // gives its length, 3.
  EXPECT_EQ(skip_blanks(t, 0, 1), 2u);
  EXPECT_EQ(skip_blanks(t, 5, 0), 3u);
  EXPECT_EQ(skip_blanks("   ", 0, 1), 3u);
  size_t pos = 0;
  EXPECT_TRUE(find_char(t, pos, '(', 1));
  EXPECT_EQ(pos, 6u);
  size_t back = t.size() - 1;
  EXPECT_TRUE(find_char(t, back, 'a', 0));
  EXPECT_EQ(back, 2u);
  // A failed search leaves the position where it was, still 2.
  EXPECT_FALSE(find_char(t, back, 'z', 0));
  EXPECT_EQ(back, 2u);
  // The quoted ')' does not balance anything.
  size_t open = 6;
  // Forward from the '(' at 6, the match is the final ')'. The inner "(d)" is balanced on the way,
  // and the quoted ')' is skipped. With 0, the search goes back from that ')' to 6 again. An
  // unclosed "(a" gives false.
  EXPECT_TRUE(match_paren(t, open, 1));
  EXPECT_EQ(open, t.size() - 1);
  EXPECT_TRUE(match_paren(t, open, 0));
  EXPECT_EQ(open, 6u);
  size_t unbalanced = 0;
  EXPECT_FALSE(match_paren("(a", unbalanced, 1));

  const std::string list = "( A , 'x,y', B)tail";
  size_t at = 1;
  // Items split at every comma, quotes or not, so "'x,y'" comes back as "'x" and "y'". Leading
  // blanks are skipped, but a blank before the comma stays, as in "A ". The ')' ends the list and
  // leaves at just past it.
  EXPECT_EQ(next_list_item(list, at), "A ");
  EXPECT_EQ(next_list_item(list, at), "'x");
  EXPECT_EQ(next_list_item(list, at), "y'");
  EXPECT_EQ(next_list_item(list, at), "B");
  EXPECT_EQ(list.substr(at), "tail");
  // Past the list, the rest of the text is one item and at ends at the text's size. The last call
  // shows an item being cut to 127 characters.
  EXPECT_EQ(next_list_item(list, at), "tail");
  EXPECT_EQ(at, list.size());
  EXPECT_EQ(next_list_item(std::string(300, 'w'), at = 0).size(), 127u);
}
