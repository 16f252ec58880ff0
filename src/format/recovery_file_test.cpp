#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "file_fixtures.h"
#include "file_ops.h"
#include "recovery_file.h"
#include "state_directory.h"

namespace {

struct RecoveryTest : ::testing::Test {
  RecoveryTest() {
    std::filesystem::create_directory("sub");
    make_list(book, {smith, adams}, 100);  // 200 records: several writes
    std::uint32_t id = 0xFFFFFF00;
    for (address* record = book.FirstRecord; record; record = record->Next) {
      record->Id = id;
      expected += file_image(*record, id++);  // the ids too, little-endian
    }
  }
  TempDir dir{true};
  StateHome state_home{dir.path("xdg/state")};
  AddressList book;
  const address smith = make_address("John", "Smith", "1 High St", "Leeds", "WY", "LS1 1AA", "0113 000");
  const address adams = make_address("Ann", "Adams");
  std::string expected;
  FileOps posix;
};

TEST_F(RecoveryTest, WritesTheListBesideTheFileForTheUserAlone) {
  write_file("sub/people.dat", "the data file");
  EXPECT_EQ(write_recovery_file("sub/people.dat", book.FirstRecord, posix).view(), "sub/people.dat.save");
  EXPECT_EQ(read_file("sub/people.dat.save"), expected);
  EXPECT_EQ(read_file("sub/people.dat"), "the data file");
  struct stat status;
  ASSERT_EQ(::stat("sub/people.dat.save", &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.entries("sub"), (std::set<std::string>{"people.dat", "people.dat.save"}));
}

TEST_F(RecoveryTest, WithoutAFileItIsAddrlistSaveHere) {
  EXPECT_EQ(write_recovery_file("", book.FirstRecord, posix).view(), "addrlist.save");
  EXPECT_EQ(read_file("addrlist.save"), expected);
  book.release_list();
  EXPECT_EQ(write_recovery_file("", book.FirstRecord, posix).view(),
            "addrlist.save.1");  // an empty list is written too
  EXPECT_EQ(read_file("addrlist.save.1"), "");
}

// Earlier recovery files, and a link planted under the name, stay as they are.
TEST_F(RecoveryTest, ExistingNamesAreNeverReplacedNorFollowed) {
  write_file("sub/a.dat.save", "first");
  write_file("sub/a.dat.save.1", "second");
  write_file("target", "target");
  std::filesystem::create_symlink("../target", "sub/a.dat.save.2");
  std::filesystem::create_symlink("../nowhere", "sub/a.dat.save.3");
  EXPECT_EQ(write_recovery_file("sub/a.dat", book.FirstRecord, posix).view(), "sub/a.dat.save.4");
  EXPECT_EQ(read_file("sub/a.dat.save.4"), expected);
  EXPECT_EQ(read_file("sub/a.dat.save"), "first");
  EXPECT_EQ(read_file("sub/a.dat.save.1"), "second");
  EXPECT_EQ(read_file("target"), "target");
  EXPECT_FALSE(std::filesystem::exists("nowhere"));
}

// A step that fails leaves nothing of its file, and the records go to the
// current directory instead.
TEST_F(RecoveryTest, FailureAtEachStepRemovesThePartAndTriesHere) {
  FailingOps counting;
  ASSERT_EQ(write_recovery_file("sub/a.dat", book.FirstRecord, counting).view(), "sub/a.dat.save");
  std::filesystem::remove("sub/a.dat.save");
  ASSERT_EQ(counting.calls(FailingOps::Write), 7);  // at most 4096 bytes a call
  ASSERT_EQ(counting.calls(FailingOps::Fsync), 2);  // the file, then its directory

  std::vector<FailingOps> failures = {FailingOps(FailingOps::Create), FailingOps(FailingOps::Fsync),
                                      FailingOps(FailingOps::Close)};
  for (int write = 1; write <= 7; ++write) failures.emplace_back(FailingOps::Write, write);
  for (FailingOps& ops : failures) {
    EXPECT_EQ(write_recovery_file("sub/a.dat", book.FirstRecord, ops).view(), "addrlist.save");
    EXPECT_EQ(read_file("addrlist.save"), expected);
    EXPECT_TRUE(dir.entries("sub").empty());
    std::filesystem::remove("addrlist.save");
  }
}

// The directory's flush failing does not undo a file that is whole.
TEST_F(RecoveryTest, DirectoryFlushFailingKeepsTheFile) {
  FailingOps ops(FailingOps::Fsync, 2);
  EXPECT_EQ(write_recovery_file("sub/a.dat", book.FirstRecord, ops).view(), "sub/a.dat.save");
  EXPECT_EQ(read_file("sub/a.dat.save"), expected);
}

struct NoFileSystem : FileOps {
  int create(const char*, mode_t) override {
    errno = EROFS;
    return -1;
  }
};

TEST_F(RecoveryTest, NowhereToWriteIsReported) {
  NoFileSystem ops;
  errno = 0;
  EXPECT_EQ(write_recovery_file("sub/a.dat", book.FirstRecord, ops).view(), "");
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"sub", "xdg"}));
  EXPECT_EQ(dir.entries("xdg/state/addrlist"), std::set<std::string>{});
}

// Neither beside the file nor here: the state directory, made for the user
// alone where it is missing; $HOME/.local/state when XDG_STATE_HOME is not
// an absolute path.
TEST_F(RecoveryTest, NeitherBesideTheFileNorHereFallsBackToTheStateDirectory) {
  struct OnlyAbsolutePaths : FileOps {
    int create(const char* path, mode_t mode) override {
      if (path[0] != '/') return errno = EACCES, -1;
      return FileOps::create(path, mode);
    }
  } ops;
  EXPECT_EQ(write_recovery_file("sub/a.dat", book.FirstRecord, ops).view(), dir.path("xdg/state/addrlist/a.dat.save"));
  EXPECT_EQ(read_file(dir.path("xdg/state/addrlist/a.dat.save")), expected);
  for (const char* made : {"xdg", "xdg/state", "xdg/state/addrlist"}) {
    struct stat status {};
    ASSERT_EQ(::stat(made, &status), 0) << made;
    EXPECT_EQ(status.st_mode & 07777, 0700u) << made;
  }
  EXPECT_EQ(write_recovery_file("", book.FirstRecord, ops).view(), dir.path("xdg/state/addrlist/addrlist.save"));
  EXPECT_EQ(write_recovery_file("sub/a.dat", book.FirstRecord, ops).view(),
            dir.path("xdg/state/addrlist/a.dat.save.1"));

  StateHome relative("xdg");
  const char* old_home = std::getenv("HOME");
  std::string home = old_home ? old_home : "/";
  ::setenv("HOME", dir.path("home").c_str(), 1);
  PathText written = write_recovery_file("", book.FirstRecord, ops);
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(written.view(), dir.path("home/.local/state/addrlist/addrlist.save"));
  EXPECT_EQ(dir.entries("sub"), std::set<std::string>{});
}

// A real full file system beside the data file: a small tmpfs, which only
// root can mount. The records go to the current directory instead.
TEST_F(RecoveryTest, FullFileSystemBesideTheFileFallsBackToHere) {
  SmallTmpfs small(dir.path("sub"), "size=16k");
  if (!small.mounted()) GTEST_SKIP() << small.why();
  write_file("sub/a.dat", "x");
  EXPECT_EQ(write_recovery_file("sub/a.dat", book.FirstRecord, posix).view(), "addrlist.save");  // 24,400 bytes
  EXPECT_EQ(read_file("addrlist.save"), expected);
  EXPECT_EQ(dir.entries("sub"), std::set<std::string>{"a.dat"});
}

}  // namespace
