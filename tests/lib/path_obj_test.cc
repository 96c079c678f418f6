// Path objects: the accepted forms with their parts and native texts, component changes, and the
// file-system operations over a temporary tree.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "lib/path_obj.h"
#include "platform/os/os.h"

namespace fs = std::filesystem;

namespace {

struct PathCase {
  const char* text;
  const char* node;
  const char* device;
  const char* directory;
  const char* name;
  const char* pattern;
  const char* native;
};

TEST(PathParse, PartsAndNativeTexts) {
  // The first case needs this variable. The test expects "{VQ_T_APP}/log" to expand to
  // "E:\suite/log" and then split into device "E" and directory "/suite". The last case uses an
  // unset name, whose placeholder expands to nothing and leaves "/log".
  setenv("VQ_T_APP", "E:\\suite", 1);
  const PathCase cases[] = {
      {"{VQ_T_APP}/log", "", "E", "/suite", "log", "", "/suite/log"},
      {"\\\\host\\share\\f.txt", "host", "", "/share", "f.txt", "", "//host/share/f.txt"},
      {"//host/share/f.txt", "host", "", "/share", "f.txt", "", "//host/share/f.txt"},
      {"a!b!/x/y", "a.b", "", "/x", "y", "", "//a.b/x/y"},
      {"NODE::DEV:[USERS.LOG]FILE.TXT", "NODE", "DEV", "/USERS/LOG", "FILE.TXT", "", "//NODE/USERS/LOG/FILE.TXT"},
      {"[.SUB]X", "", "", "SUB", "X", "", "SUB/X"},
      {"[A.B.C]", "", "", "/A/B/C", "", "", "/A/B/C"},
      {"[]x", "", "", "", "x", "", "x"},
      {"/a//b/*.dbf", "", "", "/a//b", "*.dbf", "*.dbf", "/a/b/*.dbf"},
      {"/x/f?.txt", "", "", "/x", "f?.txt", "f?.txt", "/x/f?.txt"},
      {"/f", "", "", "/", "f", "", "/f"},
      {"rel/dir/f.c", "", "", "rel/dir", "f.c", "", "rel/dir/f.c"},
      {"plain", "", "", "", "plain", "", "plain"},
      {"E:data", "", "E", "", "data", "", "data"},
      {"/x/name@server", "server", "", "/x", "name", "", "//server/x/name"},
      {"{VQ_T_UNSET}/log", "", "", "/", "log", "", "/log"},
  };
  // Each case parses into a fresh object, because the first argument is nullptr, and frees it
  // afterwards. The test expects kind to stay -1 after a parse alone; it gets a file kind only
  // from the stat and search calls in the PathTree tests.
  for (const PathCase& c : cases) {
    path_obj* p = path_parse(nullptr, c.text);
    ASSERT_NE(p, nullptr) << c.text;
    EXPECT_STREQ(p->node, c.node) << c.text;
    EXPECT_STREQ(p->device, c.device) << c.text;
    EXPECT_STREQ(p->directory, c.directory) << c.text;
    EXPECT_STREQ(p->name, c.name) << c.text;
    EXPECT_STREQ(p->name_pattern, c.pattern) << c.text;
    EXPECT_EQ(path_native(p), c.native) << c.text;
    EXPECT_EQ(p->kind, -1);
    path_free(p);
  }
}

// A parse into an object whose magic is not PATH_MAGIC returns nullptr. After magic is restored,
// the same object is reused. A 300-character name is cut to 127 and sets cut, and the next parse
// that fits clears it again.
TEST(PathParse, InvalidObjectAndCutTexts) {
  path_obj* p = path_new();
  p->magic = 0;
  EXPECT_EQ(path_parse(p, "/a"), nullptr);
  p->magic = PATH_MAGIC;
  std::string long_name(300, 'n');
  ASSERT_EQ(path_parse(p, ("/d/" + long_name).c_str()), p);
  EXPECT_EQ(std::string(p->name).size(), 127u);
  EXPECT_TRUE(p->cut);
  ASSERT_EQ(path_parse(p, "/d/short"), p);
  EXPECT_FALSE(p->cut);
  char small[5];
  // The return is the full native length, 8 for "/d/short", even though only "/d/s" and its NUL
  // fit in 5 bytes. A caller can compare the return with the buffer size to see whether the text
  // was cut.
  EXPECT_EQ(path_native(p, small, sizeof small), 8);
  EXPECT_STREQ(small, "/d/s");
  path_free(p);
}

// path_add_dir treats ".." and "[-]" as dropping the last component and "[]" as adding nothing. On
// an absolute directory, "/x" plus ".." stops at "/". On a relative one, "one" plus ".." gives "",
// and each further ".." is kept, giving "..", then "../..".
TEST(PathParse, ComponentChanges) {
  path_obj* p = path_parse(nullptr, "/x");
  path_set_dir(p, "/x");
  path_add_dir(p, "..");
  EXPECT_STREQ(p->directory, "/");
  path_add_dir(p, "a");
  path_add_dir(p, "[]");
  path_add_dir(p, "b");
  EXPECT_STREQ(p->directory, "/a/b");
  path_add_dir(p, "[-]");
  EXPECT_STREQ(p->directory, "/a");
  path_set_dir(p, "one");
  path_add_dir(p, "..");
  EXPECT_STREQ(p->directory, "");
  path_add_dir(p, "..");
  EXPECT_STREQ(p->directory, "..");
  path_add_dir(p, "..");
  EXPECT_STREQ(p->directory, "../..");

  // Unlike path_add_dir, path_set_dir resolves ".." and "[]" against the process's current
  // directory, so the result is absolute: its parent, or itself.
  std::string cwd = os_getcwd();
  path_set_dir(p, "..");
  EXPECT_EQ(std::string(p->directory), fs::path(cwd).parent_path().string());
  path_set_dir(p, "[]");
  EXPECT_EQ(std::string(p->directory), cwd);

  struct TypeCase {
    const char* name;
    const char* ext;
    const char* expected;
  };
  // path_set_type replaces the text after the name's dot. A leading dot in the new type is not
  // doubled ("abc.old" with ".txt" gives "abc.txt"), and an empty type drops the dot as well
  // ("abc").
  const TypeCase types[] = {{"abc", "txt", "abc.txt"}, {"abc.old", ".txt", "abc.txt"}, {"abc.old", "", "abc"}};
  for (const TypeCase& t : types) {
    path_set_name(p, t.name);
    path_set_type(p, t.ext);
    EXPECT_STREQ(p->name, t.expected) << t.name << " " << t.ext;
  }
  // A type holding a wildcard goes to extension_pattern, and extension is left empty.
  path_set_extension(p, "d*");
  EXPECT_STREQ(p->extension_pattern, "d*");
  EXPECT_STREQ(p->extension, "");

  path_obj* q = path_parse(nullptr, "DEV:sub/f.dbf");
  path_set_dir(p, "/base");
  // path_append takes q's device and name, and adds q's relative directory "sub" under the current
  // "/base" instead of replacing it.
  path_append(p, q);
  EXPECT_STREQ(p->device, "DEV");
  EXPECT_STREQ(p->directory, "/base/sub");
  EXPECT_STREQ(p->name, "f.dbf");
  path_free(q);
  path_free(p);

  std::string base, ext;
  // The split is at the last dot, so "file.tar.gz" gives "file.tar" and "gz". A name with no dot
  // gives an empty extension.
  path_split_name("/a/b/file.tar.gz", &base, &ext);
  EXPECT_EQ(base, "file.tar");
  EXPECT_EQ(ext, "gz");
  path_split_name("/a/noext", &base, &ext);
  EXPECT_EQ(base, "noext");
  EXPECT_EQ(ext, "");
}

// env_expand returns the length it wrote or -1. A '}' with no opening brace is copied as it
// stands: "x{VQ_T_A}y}" becomes "xalphay}", 8 characters.
TEST(EnvExpand, PlaceholdersAndLimits) {
  setenv("VQ_T_A", "alpha", 1);
  setenv("VQ_T_EMPTY", "", 1);
  char out[16];
  EXPECT_EQ(env_expand("x{VQ_T_A}y}", out, sizeof out), 8);
  EXPECT_STREQ(out, "xalphay}");
  // "{}" and an unset name both expand to nothing, and the trailing "{VQ_T_A" with no closing
  // brace is still expanded. The result is "zalpha", 6 characters.
  EXPECT_EQ(env_expand("{}{VQ_T_NONE}z{VQ_T_A", out, sizeof out), 6);
  EXPECT_STREQ(out, "zalpha");
  // With the fourth argument true, a variable that is empty or unset fails the whole call, rather
  // than expanding to nothing.
  EXPECT_EQ(env_expand("{VQ_T_EMPTY}/a", out, sizeof out, true), -1);
  EXPECT_EQ(env_expand("{VQ_T_NONE}/a", out, sizeof out, true), -1);
  EXPECT_EQ(env_expand("0123456789{VQ_T_A}", out, sizeof out), -1);  // value does not fit
  // On the -1 for a value that does not fit, the text written before the placeholder stays in out.
  EXPECT_STREQ(out, "0123456789");
  char v[6];
  // v has 6 bytes, enough for "alpha" and its NUL. With a size of 5 the call gives nullptr, so the
  // value must fit together with its terminator, and an unset name also gives nullptr.
  EXPECT_STREQ(env_get("VQ_T_A", v, sizeof v), "alpha");
  EXPECT_EQ(env_get("VQ_T_A", v, 5), nullptr);
  EXPECT_EQ(env_get("VQ_T_NONE", v, sizeof v), nullptr);
}

// Each test gets its own directory under the temporary directory, named by process id. It is
// removed before use, so files left by an earlier run cannot change the listings, and removed
// again afterwards.
class PathTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vq_path_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // touch creates the parent directories and writes the 4 bytes "data", which is the size later
  // expected for "other.log".
  void touch(const fs::path& f) {
    fs::create_directories(f.parent_path());
    std::ofstream(f) << "data";
  }
  fs::path root_;
};

TEST_F(PathTree, MkdirsFindAndStat) {
  path_obj* p = path_parse(nullptr, (root_.string() + "/a/b/c/file.txt").c_str());
  // path_mkdirs creates only the parsed path's directories ("a/b/c"), not file.txt. A second call
  // over existing directories still returns 0.
  EXPECT_EQ(path_mkdirs(p), 0);
  EXPECT_EQ(path_mkdirs(p), 0);  // existing directories count as success
  EXPECT_TRUE(fs::is_directory(root_ / "a/b/c"));
  EXPECT_EQ(path_create_file(p), 0);
  EXPECT_EQ(path_stat(p), 0);
  EXPECT_EQ(p->size, 0u);
  EXPECT_NE(p->packed_time, 0u);
  // path_exists gives 3 for this regular file. Further down, it gives 0 for the directory
  // "sub.log" and -1 once "other.log" is deleted. path_stat likewise gives 0, 1 and -1 for those
  // three cases.
  EXPECT_EQ(path_exists(p), 3);
  touch(root_ / "a/b/c/other.log");
  touch(root_ / "a/b/c/OTHER2.LOG");
  fs::create_directory(root_ / "a/b/c/sub.log");

  // The expected set holds the upper-case "OTHER2.LOG", so "*.log" matches without regard to case
  // here. The directory "sub.log" also matches, and kind 1 marks it, which the set records with a
  // trailing '/'.
  path_set_pattern(p, "*.log");
  ASSERT_EQ(path_find_first(p), 0);
  std::set<std::string> seen;
  do {
    seen.insert(std::string(p->name) + (p->kind == 1 ? "/" : ""));
    if (std::string(p->name) == "other.log") {
      EXPECT_EQ(p->size, 4u);
      char date[9] = "xx-xx-xx";
      // path_date_text returns the same packed_time that the search filled in. The file was just
      // written, so its text starts with the current UTC month in two digits followed by '-'. The
      // buffer is 9 bytes for the 8-character text and its NUL.
      EXPECT_EQ(path_date_text(p, date, sizeof date), p->packed_time);
      os_time_fields now = os_utc_time();
      EXPECT_EQ(std::stoi(std::string(date, 2)), now.month);
      EXPECT_EQ(date[2], '-');
    }
  } while (path_find_next(p) == 0);
  path_find_close(p);
  EXPECT_EQ(seen, (std::set<std::string>{"other.log", "OTHER2.LOG", "sub.log/"}));

  path_set_pattern(p, "*.none");
  EXPECT_EQ(path_find_first(p), -1);
  // An empty pattern acts as "*.*" and lists all four entries: file.txt, other.log, OTHER2.LOG and
  // sub.log. count starts at 1 to include the entry path_find_first already gave.
  path_set_pattern(p, "");
  ASSERT_EQ(path_find_first(p), 0);  // "*.*": every entry
  int count = 1;
  while (path_find_next(p) == 0) ++count;
  path_find_close(p);
  EXPECT_EQ(count, 4);

  path_set_name(p, "other.log");
  EXPECT_EQ(path_delete(p), 0);
  EXPECT_EQ(path_exists(p), -1);
  EXPECT_EQ(path_stat(p), -1);
  // Only the name changes. The directory and the rest of the object stay, so the same object now
  // names the subdirectory "sub.log", which path_rmdir can remove because it is empty.
  path_set_name(p, "sub.log");
  EXPECT_EQ(path_exists(p), 0);
  EXPECT_EQ(path_stat(p), 1);
  EXPECT_EQ(path_rmdir(p), 0);
  path_free(p);
}

TEST_F(PathTree, SearchAlongListAndJoin) {
  touch(root_ / "b/msg/fr/cat.txt");
  touch(root_ / "c/only.txt");
  std::string a = (root_ / "a").string(), b = (root_ / "b").string(), c = (root_ / "c").string();
  fs::create_directories(a);

  // path_search tries each directory of the list in turn and returns a new object for the first
  // directory holding the relative name, or nullptr. The caller frees the object.
  path_obj* hit = path_search((a + ";" + b).c_str(), "msg/fr/cat.txt");
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(path_native(hit), b + "/msg/fr/cat.txt");
  path_free(hit);

  // a;b,c: the first element runs to the ',' so "a;b" is one directory, then c
  hit = path_search((a + ";" + b + "," + c + "  ").c_str(), "only.txt");
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(path_native(hit), c + "/only.txt");
  path_free(hit);
  // Here "a;b" is a single element, so the file under b is not found and the call gives nullptr.
  EXPECT_EQ(path_search((a + ";" + b + "," + c).c_str(), "msg/fr/cat.txt"), nullptr);

  // relative elements and the empty element (the current directory)
  std::string cwd = os_getcwd();
  ASSERT_EQ(os_chdir(root_.string().c_str()), 0);
  // The empty element between the two commas stands for the current directory, now root_.
  // "c/only.txt" is found there, and the native text is absolute.
  hit = path_search("a,,b", "c/only.txt");
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(path_native(hit), root_.string() + "/c/only.txt");
  path_free(hit);
  hit = path_search("a;b", "msg/fr/cat.txt");
  ASSERT_NE(hit, nullptr);
  // Found through the relative element "b", the result keeps that relative form instead of being
  // made absolute.
  EXPECT_EQ(path_native(hit), "b/msg/fr/cat.txt");
  path_free(hit);
  setenv("VQPATH", "a;c", 1);
  // A null list makes path_search read the list from VQPATH. Once VQPATH is unset, the same call
  // finds nothing.
  hit = path_search(nullptr, "only.txt");
  ASSERT_NE(hit, nullptr);
  path_free(hit);
  unsetenv("VQPATH");
  EXPECT_EQ(path_search(nullptr, "only.txt"), nullptr);

  // path_join puts a relative directory under the current directory, and a null directory means
  // the current directory itself. An absolute name ignores the directory. A drive-letter name with
  // backslashes becomes "/y/x.cdb", without its drive.
  EXPECT_EQ(path_join("db", "x.cdb"), root_.string() + "/db/x.cdb");
  EXPECT_EQ(path_join(nullptr, "x.cdb"), root_.string() + "/x.cdb");
  EXPECT_EQ(path_join("/base", "sub/x.cdb"), "/base/sub/x.cdb");
  EXPECT_EQ(path_join("db", "/abs/x.cdb"), "/abs/x.cdb");
  EXPECT_EQ(path_join("db", "D:\\y\\x.cdb"), "/y/x.cdb");
  EXPECT_EQ(cwd_text(), root_.string());
  ASSERT_EQ(os_chdir(cwd.c_str()), 0);
}

}  // namespace
