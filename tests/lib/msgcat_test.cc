// The message catalogue: line forms, the tree's case-insensitive keys, the file search order and
// the language file; and the checked formatter of catalogue texts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/codepage.h"
#include "lib/lang.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "lib/msgcat_line.h"
#include "platform/os/os.h"

namespace fs = std::filesystem;

namespace {

TEST(MsgcatLine, EveryLineForm) {
  struct Case {
    const char* line;
    bool entry;
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"K1 abc  ", true, "K1", "abc"},
      {"K1|abc", true, "K1", "abc"},
      {"K1 | \"abc\" rest", true, "K1", "abc"},
      {"K1 ||  abc", true, "K1", "abc"},
      {"K1 \"  abc  \"", true, "K1", "  abc  "},
      {"K1 \"  abc  ", true, "K1", "  abc"},  // no closing quote: runs to the end, trimmed
      {"K1 a\\tb", true, "K1", "a\tb"},
      {"K1 a\\qb", true, "K1", "a\\qb"},
      {"K1 a\\\\b", true, "K1", "a\\b"},
      {"K1 \\a\\b\\n\\r", true, "K1", "\a\b\n\r"},
      {"K1 \"a\\\"b\"", true, "K1", "a\\"},
      {"K1 say \"hi\"", true, "K1", "say \"hi\""},
      {"K1 \"\"", true, "K1", ""},
      {"K1 trailing\\", true, "K1", "trailing\\"},
      {" #K1 text", true, "#K1", "text"},
      {"   K2   x y ", true, "K2", "x y"},
      {"K1", false, "", ""},
      {"K1   ", false, "", ""},
      {"K1 \"", false, "", ""},
      {"K1 | |", false, "", ""},
      {"| text", false, "", ""},
      {"#K1 text", false, "", ""},
      {"*K1 text", false, "", ""},
      {"", false, "", ""},
      {"    ", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string key, text;
    ASSERT_EQ(msgcat_parse_line(c.line, &key, &text), c.entry) << c.line;
    if (!c.entry) continue;
    EXPECT_EQ(key, c.key) << c.line;
    EXPECT_EQ(text, c.text) << c.line;
  }
}

TEST(MsgcatTree, CaseInsensitiveKeysAndReplacement) {
  msgcat* tree = nullptr;
  // sorted input makes the unbalanced tree a long list: walks must not recurse
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(msgcat_insert(&tree, "KEY" + std::to_string(100000 + i), "t"), 1);
  EXPECT_EQ(msgcat_insert(&tree, "K1", "first"), 1);
  EXPECT_EQ(msgcat_insert(&tree, "k1", "later"), 0);
  EXPECT_STREQ(msgcat_lookup_tree(tree, "K1"), "later");
  EXPECT_STREQ(msgcat_lookup_tree(tree, "k1"), "later");
  EXPECT_STREQ(msgcat_lookup_tree(tree, "k1 "), "k1 ");
  EXPECT_STREQ(msgcat_lookup_tree(tree, "key104999"), "t");
  EXPECT_STREQ(msgcat_lookup_tree(nullptr, "ABSENT"), "ABSENT");
  msgcat_free(tree);
}

class MsgcatFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vq_msgcat_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "work/cwd");
    cwd_ = os_getcwd();
    ASSERT_EQ(os_chdir((root_ / "work/cwd").c_str()), 0);
    for (const char* v : {"VQPATH", "VQROOT"}) {
      if (const char* old = getenv(v)) saved_.emplace_back(v, old);
      unsetenv(v);
    }
    msgcat_set_dir("");
  }
  void TearDown() override {
    msgcat_free(msgcat_current());
    msgcat_set_dir("");
    unsetenv("VQPATH");
    unsetenv("VQROOT");
    for (auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
    EXPECT_EQ(os_chdir(cwd_.c_str()), 0);
    fs::remove_all(root_);
  }
  void write(const fs::path& f, const std::string& text) {
    fs::create_directories(f.parent_path());
    std::ofstream(f, std::ios::binary) << text;
  }
  fs::path root_;
  std::string cwd_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(MsgcatFiles, ReadsEveryLineFormFromAFile) {
  std::string long_line = "LONG " + std::string(506, 'x') + "TAIL " + std::string(84, 'y');
  write(root_ / "work/msg/en/cat.txt",
        "* a comment\n"
        "# another\n"
        "K1\tabc  \n"
        "Q | \"  quoted  \" ignored\r\n"
        "EMPTY \"\"\n"
        "KEYONLY\n"
        "ESC a\\tb\n"
        "k1 later\n" +
            long_line + "\n");
  EXPECT_EQ(msgcat_load("cat"), 6);  // k1 replaced K1's text and is not counted
  EXPECT_STREQ(msgcat_lookup("K1"), "later");
  EXPECT_STREQ(msgcat_lookup("q"), "  quoted  ");
  EXPECT_STREQ(msgcat_lookup("EMPTY"), "");
  EXPECT_STREQ(msgcat_lookup("KEYONLY"), "KEYONLY");
  EXPECT_STREQ(msgcat_lookup("ESC"), "a\tb");
  EXPECT_EQ(std::string(msgcat_lookup("LONG")), std::string(506, 'x'));
  // the last 89 characters of the 600-character line are a line of their own: "TAIL yyy..."
  EXPECT_EQ(std::string(msgcat_lookup("TAIL")), std::string(84, 'y'));
  EXPECT_EQ(msgcat_insert_count(), 6);
  EXPECT_STREQ(msgcat_lookup("MISSING_KEY"), "MISSING_KEY");
}

TEST_F(MsgcatFiles, SearchOrderAndLanguage) {
  // step by step, each found only when the earlier ones have nothing
  write(root_ / "cwd_only.txt", "");
  write(root_ / "work/cwd/cwdcat.txt", "K from_cwd\n");
  EXPECT_EQ(msgcat_load("cwdcat"), 1);
  EXPECT_STREQ(msgcat_lookup("K"), "from_cwd");
  // Without VQPATH and VQROOT a catalogue beside the program (this build's msg/) comes before the
  // current directory.
  write(root_ / "work/cwd/vqrthist.txt", "S_RUNNING from_cwd\n");
  EXPECT_GT(msgcat_load("vqrthist"), 1);
  EXPECT_STREQ(msgcat_lookup("S_RUNNING"), "Historian running");

  write(root_ / "work/msg/en/vqrthist.txt", "K from_parent\n");  // ".." of work/cwd
  msgcat_load("vqrthist");
  EXPECT_STREQ(msgcat_lookup("K"), "from_parent");

  write(root_ / "root/msg/en/vqrthist.txt", "K from_vqroot\n");
  setenv("VQROOT", (root_ / "root").c_str(), 1);
  msgcat_load("vqrthist");
  EXPECT_STREQ(msgcat_lookup("K"), "from_vqroot");

  // VQPATH a;b is a list for catalogues, but one directory for the language file
  ASSERT_EQ(os_chdir(root_.c_str()), 0);
  fs::create_directories(root_ / "a");
  write(root_ / "b/msg/fr/vqrthist.txt", "K from_vqpath_fr\n");
  write(root_ / "a;b/install/vqlang.lst", "");
  setenv("VQPATH", "a;b", 1);
  EXPECT_STREQ(lang_code(), "");  // an empty language file: no language directory
  EXPECT_EQ(lang_set("fr-CA"), 0);
  std::ifstream lst(root_ / "a;b/install/vqlang.lst");
  std::string content((std::istreambuf_iterator<char>(lst)), {});
  EXPECT_EQ(content, "FR");
  EXPECT_STREQ(lang_code(), "FR");
  msgcat_load("vqrthist");
  EXPECT_STREQ(msgcat_lookup("K"), "from_vqpath_fr");

  write(root_ / "over/msg/fr/vqrthist.txt", "K from_override\n");
  msgcat_set_dir((root_ / "over").c_str());
  msgcat_load("VQRTHIST");  // the relative name is lower-cased
  EXPECT_STREQ(msgcat_lookup("K"), "from_override");

  // an explicit empty language: directly under msg
  write(root_ / "over/msg/flat.txt", "F flat\n");
  msgcat* own = msgcat_load_tree_lang(nullptr, "flat", "");
  EXPECT_STREQ(msgcat_lookup_tree(own, "f"), "flat");
  msgcat_free(own);

  EXPECT_EQ(msgcat_load("nowhere"), -1);
  EXPECT_STREQ(msgcat_lookup("K"), "from_override");  // a failed load changes nothing
}

TEST_F(MsgcatFiles, DefaultLanguageAndDottedNames) {
  // no VQPATH, VQROOT or override: ../msg/en, then the bare name with txt in the current directory
  EXPECT_EQ(lang_code(), nullptr);
  write(root_ / "work/msg/en/data.cat", "D dotted\n");
  EXPECT_EQ(msgcat_load("data.cat"), 1);
  EXPECT_STREQ(msgcat_lookup("D"), "dotted");
  write(root_ / "work/cwd/Other.txt", "O other\n");
  EXPECT_EQ(msgcat_load("Other.xyz"), 1);
  EXPECT_STREQ(msgcat_lookup("O"), "other");
  write(root_ / "work/msg/en/master.txt", "M master\n");
  msgcat* old = msgcat_current();
  EXPECT_EQ(msgcat_init("data.cat"), 2);
  EXPECT_STREQ(msgcat_lookup("O"), "O");  // a new tree; the old one stays its holder's
  EXPECT_STREQ(msgcat_lookup_tree(old, "O"), "other");
  msgcat_free(old);
  EXPECT_EQ(codepage_check("en"), 0);
}

TEST(MsgFormat, ChecksConversionsAgainstArguments) {
  EXPECT_EQ(msg_format("%s has %d rows (%5.1f%%)", "T1", 12, 99.44), "T1 has 12 rows ( 99.4%)");
  EXPECT_EQ(msg_format("%-4s|%04x|%c|%lu", std::string("ab"), 255u, 'Z', 7L), "ab  |00ff|Z|7");
  EXPECT_EQ(msg_format("%*d|%.*s", 3, 5, 2, "abc"), "  5|ab");
  EXPECT_EQ(msg_format("%f", 2), "2.000000");  // an integer for a floating conversion
  EXPECT_EQ(msg_format("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(msg_format("no conversions"), "no conversions");
  // mismatches: never formatted, the text and the arguments instead
  EXPECT_EQ(msg_format("bad %s %d", 1, "x"), "bad %s %d [1, x]");
  EXPECT_EQ(msg_format("%d %d", 1), "%d %d [1]");
  EXPECT_EQ(msg_format("%n", 1), "%n [1]");
  EXPECT_EQ(msg_format("%p %s", "a", "b"), "%p %s [a, b]");
  EXPECT_EQ(msg_format("%1$s", "a"), "%1$s [a]");
  EXPECT_EQ(msg_format("%d", 1.5), "%d [1.5]");
  EXPECT_EQ(msg_format("%99999d", 1), "%99999d [1]");
  EXPECT_EQ(msg_format("%s", "a", 2), "a [2]");  // extra arguments are shown, not lost
  EXPECT_EQ(msg_format("100%"), "100%");

  const msgarg_kind sd[] = {msgarg_kind::text, msgarg_kind::integer};
  std::string why;
  EXPECT_TRUE(msg_format_check("%s=%d", sd));
  EXPECT_FALSE(msg_format_check("%s", sd, &why));
  EXPECT_EQ(why, "fewer conversions than arguments");
  EXPECT_FALSE(msg_format_check("%d=%s", sd, &why));

  msgcat* saved = msgcat_current();
  msgcat* tree = nullptr;
  msgcat_insert(&tree, "E_X", "cannot open %s");
  msgcat_set_current(tree);
  EXPECT_EQ(msgcat_format("e_x", "f.log"), "cannot open f.log");
  EXPECT_EQ(msgcat_format("E_MISSING", "f.log", 3), "E_MISSING [f.log, 3]");
  msgcat_free(tree);
  msgcat_set_current(saved);
}

}  // namespace
