// The pidfile layer, checked for exactly what the daemon relies on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh directory, so no file or lock is shared between tests.
class pidfile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
    // holds the real name.
    std::string pattern = (fs::temp_directory_path() / "kelvo-pidfile-XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "kelvo.pid").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A missing file also reads as empty, so an empty result does not prove that the file exists.
  static std::string content(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  std::string path_;
};

// The mask is fixed so that the caller's own cannot alter the mode, and restored before the first
// assertion that could leave the test.
TEST_F(pidfile, holds_the_writers_id_with_owner_only_access) {
  const mode_t old_mask = umask(022);
  pid_t other = 0;
  pidfh* handle = pidfile_open(path_.c_str(), 0600, &other);
  umask(old_mask);
  ASSERT_NE(handle, nullptr) << std::strerror(errno);
  // Opening only creates and locks the file; the ID appears with pidfile_write.
  EXPECT_EQ(content(path_), "");

  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // Close-on-exec keeps the descriptor from passing to programs that the process executes.
  EXPECT_NE(fcntl(pidfile_fileno(handle), F_GETFD) & FD_CLOEXEC, 0);

  ASSERT_EQ(pidfile_write(handle), 0);
  EXPECT_EQ(content(path_), std::to_string(getpid()) + "\n");
  ASSERT_EQ(pidfile_remove(handle), 0);
  EXPECT_FALSE(fs::exists(path_));
}

// The file exists but nobody holds it. Its old number is longer than a process ID, so digits would
// be left over if the file were not truncated.
TEST_F(pidfile, takes_over_a_stale_file_and_replaces_its_content) {
  std::ofstream(path_) << "99999999999\n";
  pidfh* handle = pidfile_open(path_.c_str(), 0600, nullptr);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(pidfile_write(handle), 0);
  EXPECT_EQ(content(path_), std::to_string(getpid()) + "\n");
  pidfile_remove(handle);
}

// Both opens happen in one process, so the lock must conflict between separate opens, as flock
// does and process-owned fcntl locks do not.
TEST_F(pidfile, contention_reports_the_holder) {
  pidfh* holder = pidfile_open(path_.c_str(), 0600, nullptr);
  ASSERT_NE(holder, nullptr);

  // The holder has not written its ID yet: the contender waits a little,
  // then gives up with -1.
  pid_t other = 0;
  errno = 0;
  EXPECT_EQ(pidfile_open(path_.c_str(), 0600, &other), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(other, -1);

  ASSERT_EQ(pidfile_write(holder), 0);
  EXPECT_EQ(pidfile_open(path_.c_str(), 0600, &other), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(other, getpid());
  // A failed attempt must leave the holder's content untouched.
  EXPECT_EQ(content(path_), std::to_string(getpid()) + "\n");
  pidfile_remove(holder);
}

// The lock must belong to the open file that parent and child share, so that the parent's close
// does not release it.
TEST_F(pidfile, lock_stays_with_a_forked_process_after_the_parent_lets_go) {
  pidfh* handle = pidfile_open(path_.c_str(), 0600, nullptr);
  ASSERT_NE(handle, nullptr);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child takes over, as the detached daemon does.
    pidfile_write(handle);
    close(ready[0]);
    close(ready[1]);
    pause();
    _exit(0);
  }
  // The parent's own write end must go first, or the read below would never see end of file. That
  // end arrives once the child has closed its copy, after writing its ID.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 0);
  close(ready[0]);
  ASSERT_EQ(pidfile_close(handle), 0);
  EXPECT_TRUE(fs::exists(path_));

  pid_t other = 0;
  EXPECT_EQ(pidfile_open(path_.c_str(), 0600, &other), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(other, child);

  kill(child, SIGKILL);
  // The kill takes effect asynchronously; waiting ensures the child's descriptors are closed, and
  // the lock with them, before the next open.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  handle = pidfile_open(path_.c_str(), 0600, &other);
  EXPECT_NE(handle, nullptr);
  pidfile_remove(handle);
}

// The handle must still find the file although its relative name no longer resolves from the
// current directory.
TEST_F(pidfile, removal_works_after_a_change_of_directory) {
  const fs::path start = fs::current_path();
  fs::current_path(dir_);
  pidfh* handle = pidfile_open("relative.pid", 0600, nullptr);
  fs::current_path("/");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(pidfile_remove(handle), 0);
  EXPECT_FALSE(fs::exists(dir_ / "relative.pid"));
  // The current directory belongs to the whole process, so it is put back for later tests.
  fs::current_path(start);
}

// The rename puts a different file at the path while the handle still refers to the old one;
// removal must notice that and not go by name alone.
TEST_F(pidfile, removal_leaves_a_file_that_took_the_path_over) {
  pidfh* handle = pidfile_open(path_.c_str(), 0600, nullptr);
  ASSERT_NE(handle, nullptr);
  const fs::path other = dir_ / "other";
  std::ofstream(other) << "someone else\n";
  fs::rename(other, path_);
  pidfile_remove(handle);
  EXPECT_EQ(content(path_), "someone else\n");
}

TEST_F(pidfile, bad_paths_fail_with_the_system_error) {
  errno = 0;
  EXPECT_EQ(pidfile_open((dir_ / "missing" / "k.pid").c_str(), 0600, nullptr),
            nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(pidfile_open((dir_.string() + "/").c_str(), 0600, nullptr),
            nullptr);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(pidfile_open(dir_.c_str(), 0600, nullptr), nullptr);
  EXPECT_EQ(errno, EISDIR);
}

// A null handle counts as success, so callers can go on without a pidfile and need no checks.
TEST(pidfile_without_handle, every_operation_does_nothing) {
  EXPECT_EQ(pidfile_write(nullptr), 0);
  EXPECT_EQ(pidfile_close(nullptr), 0);
  EXPECT_EQ(pidfile_remove(nullptr), 0);
}

}  // namespace
