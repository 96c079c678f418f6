// The "vidud.ini" settings: loading sample files, code lists, the single-key reader and writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/aliases/ini_settings.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a directory under the temp directory, named after the process id. VQAPP and
// VQROOT point at its "app" and "root" subdirectories, the two places the ini lookup searches.
class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vq_ini_" + std::to_string(getpid()));
    // Clears anything left over from an earlier run that had the same process id.
    fs::remove_all(root_);
    fs::create_directories(root_ / "app");
    fs::create_directories(root_ / "root" / "bin");
    setenv("VQAPP", (root_ / "app").c_str(), 1);
    setenv("VQROOT", (root_ / "root").c_str(), 1);
  }
  void TearDown() override {
    // The loaded settings are dropped, so the next test starts with nothing loaded, as
    // LookupOrderAndMissingFile expects.
    ini_free();
    fs::remove_all(root_);
  }
  void write(const fs::path& p, const std::string& text) {
    // Binary mode writes the text byte for byte, which keeps the "\r\n" and lone "\r" line ends
    // that the samples test.
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every test writes its ini file here, under VQAPP, which the lookup prefers over VQROOT/bin.
  fs::path app_file() { return root_ / "app" / INI_FILE_NAME; }
  fs::path root_;
};

// Holds one ini text and the checks made on its section after loading.
struct sample_case {
  const char* name;
  const char* file;
  const char* section;        // looked up after loading
  bool section_found;
  std::vector<int32_t> listed;    // FatalErrorCodes that must be listed
  std::vector<int32_t> unlisted;  // and must not
  const char* key;                // a text key and its value (nullptr: absent)
  const char* value;
};

// Worked cases: "300 TO 250" still lists 250 to 300. A 0 entry, or a range starting at 0, lists
// nothing, so 3 stays unlisted. Code lines add up, and "TOWARDS" acts as a range word, listing 8.
// Key names ignore case, but inner blanks make another key. Quoted entries list no numbers. Lines
// under "[XBS_ARCV" (no ']') reach no section checked here. Section lookup is case-sensitive. A
// repeated section replaces the earlier one. An empty value reads as absent.
const sample_case kSamples[] = {
    {"list and range", "[XBS_ARCV]\nFatalErrorCodes = -1205, 100 TO 200\n", "XBS_ARCV", true,
     {-1205, 100, 150, 200}, {99, 201, 0, 1205}, nullptr, nullptr},
    {"reversed range", "[X]\nFatalErrorCodes=300 TO 250\n", "X", true, {250, 275, 300}, {249, 301}, nullptr, nullptr},
    {"zero lists nothing", "[X]\nFatalErrorCodes=0, 0 to 5\n", "X", true, {}, {0, 3}, nullptr, nullptr},
    {"two lines both count", "[X]\nFatalErrorCodes=5\nFatalErrorCodes=7 TOWARDS 9\n", "X", true, {5, 7, 8, 9},
     {6}, nullptr, nullptr},
    {"key case and blanks", "[X]\nfatalerrorcodes=5\nFatal Error Codes=6\n", "X", true, {5}, {6}, nullptr, nullptr},
    {"quoted texts skipped by the test", "[X]\nFatalErrorCodes=\"08S01\", \"S1000\" TO \"S1T00\", 42\n", "X", true,
     {42}, {8, 1000}, nullptr, nullptr},
    {"line without ]", "[X]\nFatalErrorCodes=1\n[XBS_ARCV\nFatalErrorCodes=2\n[Y]\nFatalErrorCodes=3\n", "X", true,
     {1}, {2, 3}, nullptr, nullptr},
    {"section name trimmed", "[  DB2 UDB  ]\nSQLDescRequired=TRUE\n", "DB2 UDB", true, {}, {}, "sqldescrequired",
     "TRUE"},
    {"section name case counts", "[xbs_arcv]\nSQLDescRequired=1\n", "XBS_ARCV", false, {}, {}, nullptr, nullptr},
    {"last section of a name wins", "[X]\nFatalErrorCodes=1\n[X]\nFatalErrorCodes=2\n", "X", true, {2}, {1},
     nullptr, nullptr},
    {"last text line wins", "[X]\nSQLDescRequired=0\nSQLDescRequired = yes please\n", "X", true, {}, {},
     "SQLDescRequired", "yes please"},
    {"CR LF line ends", "[X]\r\nFatalErrorCodes=4 TO 6\r\nSingleThreadSelect=1\r\n", "X", true, {4, 6}, {7},
     "SingleThreadSelect", "1"},
    {"lone CR line ends", "[X]\rFatalErrorCodes=9\rReadOnlySelect=T\r", "X", true, {9}, {}, "ReadOnlySelect", "T"},
    {"keys before any section and comments", "FatalErrorCodes=1\n;FatalErrorCodes=2\n[X]\n# x\n  FatalErrorCodes=3\n",
     "X", true, {3}, {1, 2}, nullptr, nullptr},
    {"empty value and unknown key ignored", "[X]\nSQLDescRequired=\nOther=1\n", "X", true, {}, {}, "SQLDescRequired",
     nullptr},
};

// All samples overwrite the same file and reload it. A sample whose section must be missing skips
// the code and key checks.
TEST_F(IniTest, SampleFiles) {
  for (const sample_case& c : kSamples) {
    SCOPED_TRACE(c.name);
    write(app_file(), c.file);
    // Each load replaces the previous sample's settings, so codes from one sample never leak into
    // the next.
    ASSERT_EQ(ini_load(INI_FILE_NAME), 0);
    const ini_section* s = ini_find_section(c.section);
    ASSERT_EQ(s != nullptr, c.section_found);
    if (!s) continue;
    for (int32_t code : c.listed) EXPECT_TRUE(ini_code_listed(s->fatal_codes, code)) << code;
    for (int32_t code : c.unlisted) EXPECT_FALSE(ini_code_listed(s->fatal_codes, code)) << code;
    if (c.key) {
      const char* v = ini_find_value(s, c.key);
      if (c.value) {
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v, c.value);
      } else {
        EXPECT_EQ(v, nullptr);
      }
    }
  }
}

TEST_F(IniTest, CodeListEntries) {
  // Only well-formed entries survive, 4 of 7: "1 TO" and "\"x\" TO" are dropped. A text range
  // stores its bounds in order, so "b(1)" to "A+" gives low "A+" and high "b(1)". "+7" becomes the
  // number 7, and "-3 to -9" becomes the range -9 to -3.
  const ini_code_list l = ini_parse_codes("\"b(1)\" to \"A+\", 1 TO, \"lone\", \"x\" TO, +7, -3 to -9");
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].kind, ini_code_kind::text_range);
  EXPECT_EQ(l[0].text, "A+");
  EXPECT_EQ(l[0].text_high, "b(1)");
  EXPECT_EQ(l[1].kind, ini_code_kind::text);
  EXPECT_EQ(l[1].text, "lone");
  EXPECT_EQ(l[2].kind, ini_code_kind::number);
  EXPECT_EQ(l[2].low, 7);
  EXPECT_EQ(l[3].kind, ini_code_kind::number_range);
  EXPECT_EQ(l[3].low, -9);
  EXPECT_EQ(l[3].high, -3);
}

// ini_entries_not_codes returns the offending entries in order, trimmed but otherwise as written.
// Empty entries between commas are never reported. 2147483648 is one past the largest 32-bit
// signed value, so it fails.
TEST_F(IniTest, EntriesThatAreNoCodes) {
  struct entry_case {
    const char* value;
    std::vector<std::string> not_codes;
  };
  const entry_case cases[] = {
      // every form the syntax allows, and empty entries, pass
      {"-1205, +7, 0, 100 TO 200, 7 towards 9, 0 to 5, \"08S01\", \"HY000(2006)\", \"42S01\" TO \"42S22\",, ", {}},
      {"-2147483648, 2147483647", {}},
      // words, a range without its second bound, an unclosed or empty text, mixed ranges
      {"abc, 12 TO, \"x", {"abc", "12 TO", "\"x"}},
      {"\"\", \"a\" TO 5, 5 TO \"a\", TO 5", {"\"\"", "\"a\" TO 5", "5 TO \"a\"", "TO 5"}},
      // a code with more after it, a sign apart from its digits, glued words, a code out of 32 bits
      {"-1207x, - 1207, 100TO200, 1 TO 2 TO 3, 2147483648", {"-1207x", "- 1207", "100TO200", "1 TO 2 TO 3", "2147483648"}},
      // a text of characters no SQLSTATE(native) holds; a comma inside quotes does not split
      {"\"08 S01\", \"a,b\", 3", {"\"08 S01\"", "\"a,b\""}},
  };
  for (const entry_case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ini_entries_not_codes(c.value), c.not_codes);
  }
}

// Loading keeps notes per section. Keys that are not known by name are noted, including a
// misspelling and a spaced variant. Bad entries of a code line are noted one by one. Lines before
// any section, comments, lines without '=' and lines under a malformed header add no notes to X.
// Z, holding only a known key, has none.
TEST_F(IniTest, LoadNotesUnknownKeysAndEntriesOfItsSections) {
  write(app_file(),
        "FatalErorCodes=1\n"           // before any section: no section reads it
        "[X]\n"
        "FatalErorCodes=-1207\n"
        "Fatal Error Codes = 6\n"
        "FatalErrorCodes=5, abc, 12 TO\n"
        "IllegalDuplicateKey=abc\n"     // not read from the loaded list
        "SQLDescRequired=\n"            // an empty value is no typing error
        "; Comment=1\n"
        "Word without equals\n"
        "[Y\n"
        "Unread=1\n"                    // under a malformed section line
        "[Z]\n"
        "SingleThreadSelect=1\n");
  ASSERT_EQ(ini_load(INI_FILE_NAME), 0);
  // Reports the file actually loaded, here the one under VQAPP.
  EXPECT_EQ(ini_loaded_path(), app_file().string());
  const ini_section* x = ini_find_section("X");
  ASSERT_NE(x, nullptr);
  std::vector<std::pair<ini_note_kind, std::string>> notes;
  for (const ini_note& n : x->notes) notes.emplace_back(n.kind, n.text);
  const std::vector<std::pair<ini_note_kind, std::string>> want = {
      {ini_note_kind::unknown_key, "FatalErorCodes"},
      {ini_note_kind::unknown_key, "Fatal Error Codes"},
      {ini_note_kind::not_a_code, "abc"},
      {ini_note_kind::not_a_code, "12 TO"},
  };
  EXPECT_EQ(notes, want);
  EXPECT_TRUE(ini_code_listed(x->fatal_codes, 5));  // the good entries of the line still count
  ASSERT_NE(ini_find_section("Z"), nullptr);
  EXPECT_TRUE(ini_find_section("Z")->notes.empty());
}

TEST_F(IniTest, LongLinesComeInPieces) {
  // The second piece of a long line is a line of its own: it begins with a letter and holds a key.
  const std::string pad(INI_LINE_PIECE, ';');
  // The line is read in pieces of INI_LINE_PIECE characters. The run of ';' fills the first piece,
  // which reads as a comment. "FatalErrorCodes=12" then arrives as a separate line and lists 12.
  write(app_file(), "[X]\n" + pad + "FatalErrorCodes=12\n");
  ASSERT_EQ(ini_load(INI_FILE_NAME), 0);
  EXPECT_TRUE(ini_code_listed(ini_find_section("X")->fatal_codes, 12));
}

// With neither file present, loading returns -1 and nothing counts as loaded. The VQROOT/bin file
// is used when VQAPP has none. Once the VQAPP file exists it wins, and the sections of the root
// file vanish, so a load replaces rather than merges.
TEST_F(IniTest, LookupOrderAndMissingFile) {
  EXPECT_EQ(ini_load(INI_FILE_NAME), -1);
  EXPECT_FALSE(ini_loaded());
  write(root_ / "root" / "bin" / INI_FILE_NAME, "[FROM_ROOT]\n");
  ASSERT_EQ(ini_load(INI_FILE_NAME), 0);
  EXPECT_NE(ini_find_section("FROM_ROOT"), nullptr);
  write(app_file(), "[FROM_APP]\n");
  ASSERT_EQ(ini_load(INI_FILE_NAME), 0);
  EXPECT_NE(ini_find_section("FROM_APP"), nullptr);
  EXPECT_EQ(ini_find_section("FROM_ROOT"), nullptr);
}

// A 100-character section name is stored cut to INI_SECTION_NAME_MAX characters, and looking up
// the cut name finds it.
TEST_F(IniTest, LongSectionNameIsCut) {
  const std::string longname(100, 'N');
  write(app_file(), "[" + longname + "]\nSQLDescRequired=1\n");
  ASSERT_EQ(ini_load(INI_FILE_NAME), 0);
  EXPECT_NE(ini_find_section(longname.substr(0, INI_SECTION_NAME_MAX).c_str()), nullptr);
}

// ini_read_key reads the file directly and matches section and key by prefix, ignoring case: "db2"
// finds "DB2 UDB" and "Single" finds SingleThreadSelect. It returns 1 when found and 0 when not.
// len goes in as the buffer size and comes back as the copied length. With len 3, only "-8" and
// its terminator fit, and "\r\n" never joins the value.
TEST_F(IniTest, ReadKeyMatchesPrefixes) {
  write(app_file(), "[ORACLE]\nSingleThreadSelect=0\n[DB2 UDB]\r\nIllegalDuplicateKey=-803\r\nSingleThreadSelect=1\r\n");
  char buf[64];
  size_t len = sizeof buf;
  EXPECT_EQ(ini_read_key(INI_FILE_NAME, "db2", "Single", buf, &len), 1);
  EXPECT_STREQ(buf, "1");
  EXPECT_EQ(len, 1u);
  len = 3;
  EXPECT_EQ(ini_read_key(INI_FILE_NAME, "DB2", "IllegalDuplicateKey", buf, &len), 1);
  EXPECT_STREQ(buf, "-8");
  len = sizeof buf;
  EXPECT_EQ(ini_read_key(INI_FILE_NAME, "ORACLE", "IllegalDuplicateKey", buf, &len), 0);
  EXPECT_EQ(ini_read_key(INI_FILE_NAME, "SYBASE", "Single", buf, &len), 0);
}

// The new key goes after the section's last key line, before the blank line, with the file's own
// "\r\n" ending; no ".new" file is left behind. ini_bind makes the reload update alias_section, so
// the pointer names the new section, which lists 2627.
TEST_F(IniTest, WriteKeyKeepsOtherLinesAndReloads) {
  const std::string before = "; settings\r\n[A]\r\nFatalErrorCodes=1\r\n\r\n[B]\r\nSingleThreadSelect=1\r\n";
  write(app_file(), before);
  ASSERT_EQ(ini_load(INI_FILE_NAME), 0);
  const ini_section* alias_section = ini_find_section("A");
  ini_bind(&alias_section);

  EXPECT_EQ(ini_write_key(INI_FILE_NAME, "A", "IllegalDuplicateKey", "2627"), 1);
  EXPECT_EQ(read(app_file()),
            "; settings\r\n[A]\r\nFatalErrorCodes=1\r\nIllegalDuplicateKey=2627\r\n\r\n[B]\r\nSingleThreadSelect=1\r\n");
  EXPECT_FALSE(fs::exists(app_file().string() + ".new"));
  // The bound pointer now names the reloaded section.
  ASSERT_EQ(alias_section, ini_find_section("A"));
  EXPECT_TRUE(ini_code_listed(alias_section->duplicate_keys, 2627));

  // A key that the given name prefixes, in any case, counts as present: nothing is written and 0
  // comes back.
  EXPECT_EQ(ini_write_key(INI_FILE_NAME, "a", "illegal", "1"), 0);  // already there (prefix)
  // A missing section is appended at the end of the file together with its key.
  EXPECT_EQ(ini_write_key(INI_FILE_NAME, "C", "SingleThreadSelect", "0"), 1);
  EXPECT_TRUE(read(app_file()).ends_with("SingleThreadSelect=1\r\n[C]\r\nSingleThreadSelect=0\r\n"));
  ini_unbind(&alias_section);
}

TEST_F(IniTest, WriteKeyOnMissingFileOrUnterminatedLastLine) {
  // With no file, the write returns 0.
  EXPECT_EQ(ini_write_key(INI_FILE_NAME, "A", "K", "1"), 0);
  write(app_file(), "[A]\nFatalErrorCodes=1");
  // A last line without an end gets "\n" before the new key, the ending the file already uses.
  EXPECT_EQ(ini_write_key(INI_FILE_NAME, "A", "SingleDataSource", "1"), 1);
  EXPECT_EQ(read(app_file()), "[A]\nFatalErrorCodes=1\nSingleDataSource=1\n");
  EXPECT_FALSE(ini_loaded());  // not loaded before: the write does not load
}

}  // namespace
