// The OS interface's lock files against another process (refused while it lives, taken over once
// it is gone without letting go, removed by the holder's release), the environment's texts, a
// path resolved to its one real name, and the monotonic clock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/os/os.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LockFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "os_lock.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/held.lck";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::string path_;
};

TEST_F(LockFile, RefusedWhileAnotherProcessHoldsItAndTakenOverOnceThatProcessIsGone) {
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Takes the file and ends without letting go of it, as a process that is killed does.
    close(ready[0]);
    close(release[1]);
    char taken = os_lock_file(path_.c_str(), "holder 12345\n") >= 0 ? 'y' : 'n';
    (void)!write(ready[1], &taken, 1);
    char c;
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  ASSERT_EQ(taken, 'y');

  EXPECT_EQ(os_lock_file(path_.c_str(), "second\n"), OS_LOCK_HELD);
  EXPECT_EQ(contents(path_), "holder 12345\n") << "a refused take leaves the holder's text";

  close(release[1]);
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  close(ready[0]);
  const int lock = os_lock_file(path_.c_str(), "me\n");
  ASSERT_GE(lock, 0);
  EXPECT_EQ(contents(path_), "me\n") << "the text is written over the shorter one, not into it";

  os_unlock_file(path_.c_str(), lock);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(LockFile, NotMadeWhereItsDirectoryIsMissing) {
  EXPECT_EQ(os_lock_file((dir_ + "/missing/held.lck").c_str(), "x\n"), -1);
  EXPECT_EQ(os_lock_file("", "x\n"), -1);
}

TEST(Environment, AnUnsetVariableIsNoneAndAnEmptyOneIsEmpty) {
  ASSERT_EQ(unsetenv("VQ_OS_TEST_UNSET"), 0);
  ASSERT_EQ(setenv("VQ_OS_TEST_EMPTY", "", 1), 0);
  ASSERT_EQ(setenv("VQ_OS_TEST_SET", "value", 1), 0);
  struct {
    const char* name;
    const char* text;  // null: not set
  } cases[] = {{"VQ_OS_TEST_UNSET", nullptr}, {"VQ_OS_TEST_EMPTY", ""}, {"VQ_OS_TEST_SET", "value"}, {"", nullptr}};
  for (const auto& c : cases) {
    const char* text = os_env_text(c.name);
    bool found = true;
    const std::string value = os_getenv(c.name, &found);
    if (c.text) {
      ASSERT_NE(text, nullptr) << c.name;
      EXPECT_STREQ(text, c.text) << c.name;
    } else {
      EXPECT_EQ(text, nullptr) << c.name;
    }
    EXPECT_EQ(found, c.text != nullptr) << c.name;
    EXPECT_EQ(value, c.text ? c.text : "") << c.name;
  }
}

// Every name of one directory (through a link, with "." and ".." steps, relative) resolves to the
// same text; a missing entry resolves to none.
TEST_F(LockFile, EveryNameOfADirectoryResolvesToOneRealPath) {
  const std::string real = os_real_path(dir_.c_str());
  ASSERT_FALSE(real.empty());
  ASSERT_EQ(real.front(), '/');
  ASSERT_EQ(os_mkdir((dir_ + "/db").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/db").c_str(), (dir_ + "/link").c_str()), 0);
  const std::string cwd = os_getcwd();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const std::string names[] = {dir_ + "/db", dir_ + "/link", dir_ + "/./db/../link/", dir_ + "//db/.", "db", "./link"};
  for (const std::string& name : names) EXPECT_EQ(os_real_path(name.c_str()), real + "/db") << name;
  for (const char* missing : {"gone", "db/gone", ""}) EXPECT_EQ(os_real_path(missing), "") << missing;
  EXPECT_EQ(os_real_path(nullptr), "");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST(Clock, TheMonotonicClockNeverGoesBackAndCountsASleep) {
  const std::int64_t start = os_monotonic_us();
  std::int64_t last = start;
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = os_monotonic_us();
    ASSERT_GE(now, last);
    last = now;
  }
  os_sleep_ms(2);
  EXPECT_GE(os_monotonic_us() - start, 2000);
}

}  // namespace
