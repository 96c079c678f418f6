// The SQL lexer: token texts, codes and classes of whole statement texts, the reserved-word
// table's order, and the writes the lexer makes into the text it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/xbase/sql/sql_lexer.h"

namespace {

struct lexed {
  std::string text;
  int code;
};

// The text is taken by reference because the lexer writes into it. Each token's text and code are
// copied out at once, so the list does not depend on the returned pointer after the next read.
std::vector<lexed> lex_all(std::string& text) {
  sql_cursor cur{&text, 0};
  std::vector<lexed> out;
  while (const sql_token* t = sql_read_token(cur)) out.push_back({t->text, t->code});
  return out;
}

struct lex_case {
  const char* input;
  std::vector<lexed> tokens;
};

class LexerTable : public ::testing::TestWithParam<lex_case> {};

TEST_P(LexerTable, TokensAndCodes) {
  std::string text = GetParam().input;
  const std::vector<lexed> got = lex_all(text);
  const std::vector<lexed>& want = GetParam().tokens;
  ASSERT_EQ(got.size(), want.size()) << GetParam().input;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << GetParam().input << " token " << i;
    EXPECT_EQ(got[i].code, want[i].code) << GetParam().input << " token " << i;
  }
}

// These cases show several lexer rules. Words are upper-cased, while quoted text keeps its case. A
// double-quoted string comes back single-quoted. An unclosed quote runs to the end. A ';' joined
// to a word stays in it, but a free-standing one ends the text. Newline and tab do not separate
// words. "1.2.3" is one number token.
INSTANTIATE_TEST_SUITE_P(
    Statements, LexerTable,
    ::testing::Values(
        lex_case{"select a,b from t",
                 {{"SELECT", 260}, {"A", 500}, {",", 30}, {"B", 500}, {"FROM", 150}, {"T", 500}}},
        lex_case{"x>=?", {{"X", 500}, {">=", 175}, {"?", 190}}},
        lex_case{"a<>'b c'", {{"A", 500}, {"<>", 172}, {"'b c'", 191}}},
        lex_case{"a<b<=c>d", {{"A", 500}, {"<", 170}, {"B", 500}, {"<=", 171}, {"C", 500},
                              {">", 174}, {"D", 500}}},
        // Pairs outside the table are identifiers; `=` never joins a following mark.
        lex_case{"<< >< >> =>", {{"<<", 500}, {"><", 500}, {">>", 500}, {"=", 173}, {">", 174}}},
        lex_case{"\"Abc\"", {{"'Abc'", 191}}},
        lex_case{"\"it's\" x", {{"'it's'", 191}, {"X", 500}}},
        // A doubled quote inside quotes is one quote character of the text.
        lex_case{"'O''Brien' x", {{"'O'Brien'", 191}, {"X", 500}}},
        lex_case{"\"say \"\"hi\"\"\"", {{"'say \"hi\"'", 191}}},
        lex_case{"'' ''''", {{"''", 191}, {"'''", 191}}},
        lex_case{"'open to, the end", {{"'open to, the end", 191}}},
        lex_case{"abc'd e'", {{"ABC", 500}, {"'d e'", 191}}},
        lex_case{"'a'b", {{"'a'", 191}, {"B", 500}}},
        lex_case{"from t;", {{"FROM", 150}, {"T;", 500}}},
        lex_case{"from t ; x", {{"FROM", 150}, {"T", 500}}},
        lex_case{";select", {}},
        lex_case{"   ", {}},
        lex_case{"count(*)", {{"COUNT", 407}, {"(", 32}, {"*", 34}, {")", 33}}},
        lex_case{"-5 +.5 1.2.3 abc.5 t.col", {{"-", 401}, {"5", 192}, {"+", 400}, {".5", 192},
                                              {"1.2.3", 192}, {"ABC.5", 500}, {"T.COL", 500}}},
        lex_case{"a/b", {{"A", 500}, {"/", 402}, {"B", 500}}},
        lex_case{"select\n*", {{"SELECT\n", 500}, {"*", 34}}},
        lex_case{"select\tx", {{"SELECT\tX", 500}}},
        lex_case{"Is not Null between", {{"IS", 176}, {"NOT", 42}, {"NULL", 193},
                                          {"BETWEEN", 41}}},
        lex_case{"for where values into set order by desc descending asc ascending",
                 {{"FOR", 20}, {"WHERE", 40}, {"VALUES", 60}, {"INTO", 61}, {"SET", 80},
                  {"ORDER", 90}, {"BY", 91}, {"DESC", 92}, {"DESCENDING", 92}, {"ASC", 93},
                  {"ASCENDING", 93}}},
        lex_case{"int integer smallint float char character varchar date dec decimal number numeric",
                 {{"INT", 380}, {"INTEGER", 380}, {"SMALLINT", 381}, {"FLOAT", 382},
                  {"CHAR", 383}, {"CHARACTER", 383}, {"VARCHAR", 383}, {"DATE", 384},
                  {"DEC", 385}, {"DECIMAL", 385}, {"NUMBER", 385}, {"NUMERIC", 385}}}));

TEST(Lexer, TableIsSortedAndComplete) {
  const sql_reserved_word* table = sql_reserved_table();
  const int n = sql_reserved_count();
  // The table holds exactly 75 words in strictly increasing order, which also excludes duplicates.
  // Each word must be found at its own index.
  ASSERT_EQ(n, 75);
  for (int i = 1; i < n; ++i)
    EXPECT_LT(std::string(table[i - 1].word), std::string(table[i].word)) << table[i].word;
  for (int i = 0; i < n; ++i) EXPECT_EQ(sql_reserved_lookup(table[i].word, table, n), i);
  EXPECT_EQ(sql_reserved_lookup("select", table, n), -1);  // the search is case-sensitive
  EXPECT_EQ(sql_reserved_lookup("", table, n), -1);
}

TEST(Lexer, Classes) {
  // Each pair is a token code and the class expected for it. Codes 0 and 501, and 178 and 35, have
  // no class and give -1.
  struct { int code, cls; } cases[] = {
      {500, 800}, {190, 801}, {191, 802}, {193, 802}, {270, 803}, {380, 804}, {385, 804},
      {260, 805}, {268, 805}, {170, 806}, {177, 806}, {150, 807}, {152, 807}, {140, 808},
      {100, 809}, {93, 810}, {80, 811}, {61, 812}, {44, 813}, {20, 814}, {30, 815}, {34, 815},
      {400, 816}, {423, 816}, {499, 816}, {0, -1}, {501, -1}, {178, -1}, {35, -1},
  };
  for (auto c : cases) EXPECT_EQ(sql_token_class(static_cast<int16_t>(c.code)), c.cls) << c.code;
  std::string text = "count sum view";
  sql_cursor cur{&text, 0};
  // sql_read_token fills in the class on the token itself, so the words read here carry it
  // directly.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sql_read_token(cur)->cls, 816);
}

TEST(Lexer, LongTokenIsCutAndPassedWhole) {
  std::string text = std::string(300, 'a') + " b";
  sql_cursor cur{&text, 0};
  const sql_token* t = sql_read_token(cur);
  ASSERT_NE(t, nullptr);
  // Only the first 256 characters are kept, but all 300 are consumed, so the next read yields "B".
  EXPECT_EQ(t->text, std::string(256, 'A'));
  t = sql_read_token(cur);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text, "B");
}

TEST(Lexer, RewritesQuotesAndEndsAtSemicolon) {
  std::string text = "x = \"ab\" ; y";
  sql_cursor cur{&text, 0};
  while (sql_read_token(cur)) {
  }
  // Reading to the end leaves the buffer rewritten in place: double quotes become single, and the
  // text is cut at the ';', keeping the blank before it.
  EXPECT_EQ(text, "x = 'ab' ");
}

TEST(Lexer, OpenQuoteIsFlagged) {
  struct { const char* text; bool open; } cases[] = {
      {"'abc", true}, {"'abc'", false}, {"'abc''", true}, {"\"a'", true}, {"'a''b'", false},
  };
  for (auto c : cases) {
    std::string text = c.text;
    sql_cursor cur{&text, 0};
    const sql_token* t = sql_read_token(cur);
    ASSERT_NE(t, nullptr) << c.text;
    EXPECT_EQ(t->open_quote, c.open) << c.text;
  }
}

TEST(Lexer, PeekLeavesTheCursorAndNewTokensAreOwned) {
  std::string text = "  abc def";
  sql_cursor cur{&text, 0};
  const sql_token* t = sql_peek_token(cur);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text, "ABC");
  // The peek skips the two leading blanks but stops before "abc", so the next read returns the
  // same token.
  EXPECT_EQ(cur.pos, 2u);
  auto own = sql_read_token_new(cur);
  ASSERT_TRUE(own);
  sql_read_token(cur);
  // The owned copy keeps "ABC" after a later read has made "DEF" the current token.
  EXPECT_EQ(own->text, "ABC");
  EXPECT_EQ(own->param, -1);
  EXPECT_EQ(sql_current_token().text, "DEF");
  std::string raw_text = "select";
  sql_cursor raw{&raw_text, 0};
  const sql_token* r = sql_read_raw_token(raw);
  // A raw read keeps the original case and gives the identifier code even for a reserved word.
  EXPECT_EQ(r->text, "select");
  EXPECT_EQ(r->code, 500);
}

}  // namespace
