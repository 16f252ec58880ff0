// The writers' lock: one holder at a time, on the file the path names now,
// and no file of its own left behind.
#include "file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>

#include "file_fixtures.h"
#include "replacement_file.h"

namespace {

using Result = FileLock::Result;
using namespace std::chrono_literals;

ino_t inode_of_fd(int fd) {
  struct stat info {};
  ::fstat(fd, &info);
  return info.st_ino;
}

ino_t inode_of(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

struct FileLockTest : ::testing::Test {
  TempDir dir;
  FileOps ops;
  std::string path = dir.path("a.dat");
};

TEST_F(FileLockTest, OneWriterAtATimeAndNothingLeftBehind) {
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "a file" : "no file yet: its directory");
    if (exists) write_file(path, "x");
    std::set<std::string> before = dir.entries();
    FileLock first, second;
    ASSERT_EQ(first.try_lock(path, ops), Result::Locked);
    EXPECT_EQ(first.file() >= 0, exists);
    EXPECT_EQ(second.try_lock(path, ops), Result::Busy);
    EXPECT_EQ(second.lock(path, ops, 0ms), Result::Busy);
    first.release();
    EXPECT_EQ(second.try_lock(path, ops), Result::Locked);
    second.release();
    EXPECT_EQ(dir.entries(), before);
    std::filesystem::remove(path);
  }
}

// A writer that made the file while another waited for the directory, and
// one that renamed a new file over it: the waiter ends up holding the lock
// on the file that is there now, and a third cannot take it.
TEST_F(FileLockTest, TheWaiterLocksTheFileThatIsThereWhenItsTurnComes) {
  for (bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "renamed over" : "made meanwhile");
    std::filesystem::remove(path);
    if (replaced) write_file(path, "old");
    FileLock holder;
    ASSERT_EQ(holder.try_lock(path, ops), Result::Locked);
    std::promise<void> waits;
    FileLock waiter;
    auto turn = std::async(std::launch::async, [&] {
      return waiter.lock(path, ops, 20s, [&] { waits.set_value(); });
    });
    waits.get_future().wait();
    write_file(dir.path("new.tmp"), "new");
    std::filesystem::rename(dir.path("new.tmp"), path);
    holder.release();
    ASSERT_EQ(turn.get(), Result::Locked);
    ASSERT_GE(waiter.file(), 0);
    EXPECT_EQ(inode_of_fd(waiter.file()), inode_of(path));
    FileLock third;
    EXPECT_EQ(third.try_lock(path, ops), Result::Busy);
  }
}

// A holder that replaces the file itself keeps the lock on the new file:
// no other writer takes the file between its rename and its next step.
TEST_F(FileLockTest, TheLockPassesToTheFileItsHolderWrites) {
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "a file replaced" : "a file made");
    std::filesystem::remove(path);
    if (exists) write_file(path, "old");
    FileLock holder, other;
    ASSERT_EQ(holder.try_lock(path, ops), Result::Locked);
    address record = make_address("Ann", "Adams");
    record.Next = nullptr;
    ASSERT_EQ(save_records(path, &record, ops, nullptr, false, &holder), SaveResult::Saved);
    ASSERT_GE(holder.file(), 0);
    EXPECT_EQ(inode_of_fd(holder.file()), inode_of(path));
    EXPECT_EQ(other.try_lock(path, ops), Result::Busy);
    holder.release();
    EXPECT_EQ(other.try_lock(path, ops), Result::Locked);
  }
}

TEST_F(FileLockTest, APathThatCannotBeOpenedIsUnlockable) {
  FileLock lock;
  EXPECT_EQ(lock.try_lock(dir.path("missing/a.dat"), ops), Result::Unlockable);
  EXPECT_FALSE(lock.held());
}

}  // namespace
