// Locks against another process: a classic POSIX lock held by a child at the dBASE offsets makes the
// library's write wait its bounded time and fail with the lock error, and the library's own locks are
// seen by the other process until they are released.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/xbase/dbf_format.h"
#include "platform/xbase/xbase.h"
#include "tests/platform/xbase/xbase_fixture.h"
#include "tests/support/lock_probe.h"

namespace {

// A child process that takes a write lock on [offset, offset+length) of path and holds it until the
// parent closes the pipe.
class LockHolder {
 public:
  LockHolder(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      int fd = open(path.c_str(), O_RDWR);
      struct flock fl{};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = off_t(offset);
      fl.l_len = off_t(length);
      char ok = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char ok = 0;
    if (read(ready[0], &ok, 1) == 1) locked_ = ok == 'y';
    close(ready[0]);
  }
  ~LockHolder() { stop(); }
  void stop() {
    if (release_ >= 0) close(release_);
    release_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

class DbfLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = xb_library_settings();
    settings.lock_wait_ms = 450;  // three tries 200 ms apart
    path = dir.path("t.dbf");
    data = xbase_create(&settings, path.c_str(), {{"NAME", 'C', 8, 0}});
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(xbase_append_blank(data), 0);
    ASSERT_EQ(xbase_append_blank(data), 0);
    ASSERT_EQ(xbase_unlock(data), 0);
  }
  void TearDown() override {
    xbase_error_code_swap(&settings, 0);
    xbase_shutdown(&settings);
  }
  ScratchDir dir;
  XbaseSettings settings;
  std::string path;
  XbaseData* data = nullptr;
};

TEST_F(DbfLockTest, RecordHeldElsewhereGivesTheLockErrorAndTheCallerGoesOn) {
  LockHolder holder(path, dbf_record_lock_offset(1), 1);
  ASSERT_TRUE(holder.locked());
  StderrCapture err;
  xbase_assign(xbase_field(data, "NAME"), "changed");
  EXPECT_EQ(xbase_write(data, 1), E4LOCK);
  EXPECT_EQ(last_xbase_error_report.code, E4LOCK);
  EXPECT_EQ(err.text(), "");  // reported, never printed
  xbase_error_code_swap(&settings, 0);
  // Another record is free, and the refused one was not stored.
  EXPECT_EQ(xbase_write(data, 2), 0);
  EXPECT_EQ(xbase_unlock(data), 0);
  holder.stop();
  ASSERT_EQ(xbase_go(data, 1), 0);
  EXPECT_EQ(xbase_field_text(xbase_field(data, "NAME")), "        ");
  xbase_assign(xbase_field(data, "NAME"), "changed");
  EXPECT_EQ(xbase_write(data, 1), 0);
}

TEST_F(DbfLockTest, FileLockWaitsForAnyRecordLockElsewhere) {
  LockHolder holder(path, dbf_record_lock_offset(2), 1);
  ASSERT_TRUE(holder.locked());
  EXPECT_EQ(xbase_pack(data), E4LOCK);
  xbase_error_code_swap(&settings, 0);
  holder.stop();
  EXPECT_EQ(xbase_pack(data), 0);
}

TEST_F(DbfLockTest, OwnLocksAreSeenElsewhereUntilUnlock) {
  ASSERT_EQ(xbase_append_blank(data), 0);
  xbase_assign(xbase_field(data, "NAME"), "x");
  ASSERT_EQ(xbase_write(data, 1), 0);
  EXPECT_TRUE(locked_elsewhere(path, kDbfLockAppend));
  EXPECT_TRUE(locked_elsewhere(path, dbf_record_lock_offset(1)));
  EXPECT_FALSE(locked_elsewhere(path, dbf_record_lock_offset(2)));
  ASSERT_EQ(xbase_unlock(data), 0);
  EXPECT_FALSE(locked_elsewhere(path, kDbfLockAppend));
  EXPECT_FALSE(locked_elsewhere(path, dbf_record_lock_offset(1)));
  // Everything written before the locks went: another reader sees the three records.
  EXPECT_EQ(dbfread_dump(path), "F NAME:C:8:0\nL 'x'\nL ''\nL ''\n");
}

}  // namespace
