#include "address_book.h"
#include "file_ops.h"
#include "label_file.h"
#include "path_walk.h"
#include "read_records.h"
#include "record_image.h"
#include "recovery_file.h"
#include "replacement_file.h"
#include "split_path.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>

#include "command.h"
#include "file_fixtures.h"
#include "list_testing.h"

namespace {

struct stat status_of(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

bool saved(const std::string& path, const address* first, FileOps& ops) {
  return save_records(path, first, ops) == SaveResult::Saved;
}

struct FormatTest : ::testing::Test, SampleRecords {
  AddressBook book;

  // Reads `bytes` as a data file: the result and each record's text bytes.
  std::pair<ReadResult, std::vector<std::string>> read_bytes(std::string_view bytes, FileOps&& ops = FileOps()) {
    write_file(dir.path("in.dat"), bytes);
    RecordChain chain(book);
    ReadResult result = read_records(dir.path("in.dat"), chain, ops).result;
    std::vector<std::string> texts;
    for (const address* record = chain.first(); record; record = record->Next) texts.push_back(text_bytes(*record));
    EXPECT_EQ(static_cast<std::size_t>(chain.size()), texts.size());
    return {result, texts};
  }

  TempDir dir;
  StateHome state_home{dir.path("state")};
};

// ---- Paths

// The replacement file opens the directory and names the file in it, the
// flush opens the directory, the recovery file takes the name: one cut.
TEST(SplitPath, DirectoryAndNameAtTheLastSlash) {
  struct Case {
    std::string_view path, directory, name;
  };
  const Case cases[] = {
      {"a.dat", ".", "a.dat"}, {"/a.dat", "/", "a.dat"}, {"d/a.dat", "d", "a.dat"},
      {"/d/e/a", "/d/e", "a"}, {"d/", "d", ""},          {"//a", "/", "a"},
      {"", ".", ""},           {"d//a", "d/", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    PathParts parts = split_path(c.path);
    EXPECT_EQ(parts.directory, c.directory);
    EXPECT_EQ(parts.name, c.name);
  }
}

// ---- Reading

TEST_F(FormatTest, WholeRecordsOnlyTrailingPartIgnored) {
  std::string two = file_image(smith) + file_image(adams);
  struct Case {
    std::string bytes;
    std::vector<std::string> texts;
  } cases[] = {
      {"", {}},
      {std::string(121, 'x'), {}},
      {file_image(smith), {text_bytes(smith)}},
      {two + "x", {text_bytes(smith), text_bytes(adams)}},
  };
  for (const Case& c : cases) {
    auto [result, texts] = read_bytes(c.bytes);
    EXPECT_EQ(result, ReadResult::Loaded) << c.bytes.size() << " bytes";
    EXPECT_EQ(texts, c.texts) << c.bytes.size() << " bytes";
  }
}

TEST_F(FormatTest, RecordsKeepFileOrderAndTheirIds) {
  auto [plain_result, plain] = read_bytes(file_image(zeta) + file_image(smith) + file_image(adams));
  EXPECT_EQ(plain, (std::vector{text_bytes(zeta), text_bytes(smith), text_bytes(adams)}));
  const std::uint32_t ids[] = {0xFFFF1234, 0x0F2A, 1, 0};
  std::string bytes = file_image(zeta, ids[0]) + file_image(smith, ids[1]) + file_image(adams, ids[2]) + file_image(zeta);
  auto [with_ids_result, with_ids] = read_bytes(bytes);
  EXPECT_EQ(with_ids, (std::vector{text_bytes(zeta), text_bytes(smith), text_bytes(adams), text_bytes(zeta)}));

  book.FileName = dir.path("in.dat");
  FileOps posix;
  ASSERT_EQ(read_book(book, posix), ReadResult::Loaded);
  std::vector<std::uint32_t> loaded;
  for (const address* record = book.FirstRecord; record; record = record->Next) loaded.push_back(record->Id);
  EXPECT_EQ(loaded, std::vector(std::begin(ids), std::end(ids)));
  book.FileName = dir.path("out.dat");
  ASSERT_EQ(save_book(book, posix), SaveResult::Saved);
  EXPECT_EQ(read_file(dir.path("out.dat")), bytes);  // the ids written back, little-endian
}

// Reads that return a few bytes at a time split records across reads.
TEST_F(FormatTest, RecordsSplitAcrossShortReads) {
  struct Dribble : FileOps {
    ssize_t read(int fd, void* buffer, std::size_t size) override {
      return FileOps::read(fd, buffer, std::min<std::size_t>(size, 50));
    }
  };
  auto [result, texts] = read_bytes(file_image(smith) + file_image(adams) + file_image(zeta) + "12", Dribble());
  EXPECT_EQ(result, ReadResult::Loaded);
  EXPECT_EQ(texts, (std::vector{text_bytes(smith), text_bytes(adams), text_bytes(zeta)}));
}

TEST_F(FormatTest, FailuresAreTold) {
  RecordChain chain(book);
  FileOps posix;
  ReadOutcome missing = read_records(dir.path("missing.dat"), chain, posix);
  EXPECT_EQ(missing, ReadResult::CannotOpen);
  EXPECT_EQ(missing.failure.code, ENOENT);
  EXPECT_EQ(read_records(dir.path(""), chain, posix), ReadResult::NotRegular);  // a directory
  std::string many;
  for (int i = 0; i < 3000; ++i) many += file_image(smith);  // more than one buffer of reading
  EXPECT_EQ(read_bytes(many, FailingOps(FailingOps::Read, 2)).first, ReadResult::ReadFailed);
  EXPECT_EQ(chain.size(), 0);
}

// A read or a save that fails says what failed, on which file, why, and the
// errno behind it; one that succeeds has nothing to say.
TEST_F(FormatTest, FailuresSayWhatFailedOnWhichFileAndWhy) {
  struct Full : FileOps {
    ssize_t write(int, const void*, std::size_t) override { return errno = ENOSPC, -1; }
  };
  struct Refused : FileOps {
    int open_at(int, const char*, int) override { return errno = EACCES, -1; }
  };
  auto fields = [](const Failure& failure) {
    return std::tuple(failure.what, failure.name, failure.reason, failure.code);
  };
  auto read = [&](const std::string& path, FileOps&& ops) {
    RecordChain chain(book);
    return read_records(path, chain, ops);
  };
  auto save = [&](const std::string& path, FileOps&& ops) { return save_records(path, book.FirstRecord, ops); };
  auto read_as_book = [&](const std::string& path, FileOps&& ops) {
    book.FileName = path;
    return read_book(book, ops);
  };
  const std::string a = dir.path("a.dat"), none = dir.path("none/x.dat"), copy = dir.path("copy.dat");
  write_file(a, file_image(smith) + file_image(adams));
  const std::string eio = std::strerror(EIO), enoent = std::strerror(ENOENT);
  struct ReadCase {
    const char* what;
    std::function<ReadOutcome()> read;
    ReadResult result;
    Failure failure;
  } reads[] = {
      {"read", [&] { return read(a, FileOps()); }, ReadResult::Loaded, {}},
      {"missing", [&] { return read(none, FileOps()); }, ReadResult::CannotOpen,
       {"cannot read file", none, enoent, ENOENT}},
      {"a directory", [&] { return read(dir.path(""), FileOps()); }, ReadResult::NotRegular,
       {"cannot read file", dir.path(""), "not a regular file", 0}},
      {"a read fails", [&] { return read(a, FailingOps(FailingOps::Read)); }, ReadResult::ReadFailed,
       {"cannot read file", a, eio, EIO}},
      {"the book's file is missing", [&] { return read_as_book(none, FileOps()); }, ReadResult::CannotOpen,
       {"cannot read file", none, enoent, ENOENT}},
      {"a read of the book's file fails", [&] { return read_as_book(a, FailingOps(FailingOps::Read)); },
       ReadResult::ReadFailed, {"cannot read file", a, eio, EIO}},
      {"no room for the book's records",
       [&] {
         limit_record_allocations(book, 1);
         ReadOutcome outcome = read_as_book(a, FileOps());
         limit_record_allocations(book, -1);
         return outcome;
       },
       ReadResult::OutOfMemory, {"cannot read file", a, "out of memory", ENOMEM}},
      {"the earlier contents are missing",
       [&] {
         FileOps posix;
         book.FileName = a;
         return read_earlier_contents(book, copy, posix);
       },
       ReadResult::CannotOpen, {"cannot read file", copy, enoent, ENOENT}},
  };
  for (ReadCase& c : reads) {
    SCOPED_TRACE(c.what);
    ReadOutcome got = c.read();
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(fields(got.failure), fields(c.failure));
  }

  make_list(book, {smith});
  std::filesystem::create_hard_link(a, dir.path("b.dat"));  // written in place, after a copy
  struct SaveCase {
    const char* what;
    std::function<SaveOutcome()> save;
    SaveResult result;
    Failure failure;
  } saves[] = {
      {"saved", [&] { return save(dir.path("new.dat"), FileOps()); }, SaveResult::Saved, {}},
      {"a full disk", [&] { return save(dir.path("full.dat"), Full()); }, SaveResult::Failed,
       {"cannot save file", dir.path("full.dat"), std::strerror(ENOSPC), ENOSPC}},
      {"refused", [&] { return save(dir.path("new.dat"), Refused()); }, SaveResult::Failed,
       {"cannot save file", dir.path("new.dat"), std::strerror(EACCES), EACCES}},
      {"the rename fails", [&] { return save(dir.path("new.dat"), FailingOps(FailingOps::Rename)); },
       SaveResult::Failed, {"cannot save file", dir.path("new.dat"), eio, EIO}},
      {"no copy can be made", [&] { return save(a, NoNewFiles()); }, SaveResult::OnlyInPlaceWithoutCopy,
       {"cannot save file", a, "it can only be written in place, and no copy of it can be made", 0}},
      {"the book's file has no directory",
       [&] {
         FileOps posix;
         book.FileName = none;
         return save_book(book, posix);
       },
       SaveResult::Failed, {"cannot save file", none, enoent, ENOENT}},
      {"the labels on a full disk",
       [&] {
         Full full;
         return save_labels(dir.path("label.txt"), book.FirstRecord, full);
       },
       SaveResult::Failed, {"cannot save file", dir.path("label.txt"), std::strerror(ENOSPC), ENOSPC}},
  };
  for (SaveCase& c : saves) {
    SCOPED_TRACE(c.what);
    SaveOutcome got = c.save();
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(fields(got.failure), fields(c.failure));
  }
  EXPECT_EQ(read_file(a), file_image(smith) + file_image(adams));  // no failed save touched it
}

// A file of n records needs room for exactly n.
TEST_F(FormatTest, OutOfMemory) {
  std::string three = file_image(smith) + file_image(adams) + file_image(zeta);
  limit_record_allocations(book, 2);
  EXPECT_EQ(read_bytes(three).first, ReadResult::OutOfMemory);
  limit_record_allocations(book, 3);
  EXPECT_EQ(read_bytes(three).first, ReadResult::Loaded);
}

// Only a regular file is a data file, and nothing else makes the load wait:
// a pipe with no writer would block the open, /dev/zero never ends. Run in
// a child process so that a hang fails the test instead of stopping it.
TEST_F(FormatTest, OnlyRegularFilesAreReadAndNoneMakesTheLoadWait) {
  write_file(dir.path("real.dat"), file_image(smith));
  ASSERT_EQ(::mkfifo(dir.path("pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.path("pipe"), dir.path("to-pipe"));
  std::filesystem::create_symlink("real.dat", dir.path("to-real"));
  struct Case {
    std::string path;
    ReadResult result;
  } cases[] = {
      {dir.path("pipe"), ReadResult::NotRegular}, {dir.path("to-pipe"), ReadResult::NotRegular},
      {"/dev/zero", ReadResult::NotRegular},      {"/dev/null", ReadResult::NotRegular},
      {dir.path(""), ReadResult::NotRegular},     {dir.path("to-real"), ReadResult::Loaded},
      {dir.path("real.dat"), ReadResult::Loaded},
  };
  for (const Case& c : cases) {
    std::optional<int> result = in_child([&] {
      RecordChain chain(book);
      FileOps posix;
      ReadResult got = read_records(c.path, chain, posix).result;
      return got == ReadResult::Loaded && chain.size() != 1 ? 100 : static_cast<int>(got);
    });
    ASSERT_TRUE(result) << c.path << ": still loading after 5 s";
    EXPECT_EQ(*result, static_cast<int>(c.result)) << c.path;
  }
}

// An interruption between blocks leaves the file closed and the chain with
// the whole blocks read before it.
TEST_F(FormatTest, InterruptedLoadClosesTheFile) {
  struct Interrupted {};
  struct Interrupting : FileOps {
    int checks = 0, opened = -1, closed = -1;
    int open_read(const char* path) override { return opened = FileOps::open_read(path); }
    int close(int fd) override { return FileOps::close(closed = fd); }
    void check_interrupt() override {
      if (++checks == 3) throw Interrupted{};
    }
  } ops;
  std::string many;
  for (int i = 0; i < 5000; ++i) many += file_image(i % 2 ? smith : adams);
  write_file(dir.path("many.dat"), many);
  RecordChain chain(book);
  EXPECT_THROW(read_records(dir.path("many.dat"), chain, ops), Interrupted);
  EXPECT_GE(ops.opened, 0);
  EXPECT_EQ(ops.closed, ops.opened);
  EXPECT_EQ(::fcntl(ops.opened, F_GETFD), -1);  // really closed
  EXPECT_EQ(chain.size() % 128, 0);  // whole read blocks of 128 records
  EXPECT_GT(chain.size(), 0);
  EXPECT_LT(chain.size(), 5000);
}

// ---- Writing

// Every text byte goes out and comes back: bytes after a zero byte, bytes
// from 128 up, and fields with no zero byte at all.
TEST_F(FormatTest, RoundTripKeepsEveryTextByte) {
  address odd{};
  for (std::size_t i = 0; i < RecordTextBytes; ++i) reinterpret_cast<char*>(&odd)[i] = static_cast<char>(i * 37 + 1);
  odd.FirstName[3] = '\0';
  odd.City[0] = '\0';
  std::memcpy(odd.State, "\xFF\x80\xB0", 3);  // no zero byte
  address full = make_address("ABCDEFGHIJKLMNO", "PQRSTUVWXYZabcd");
  make_list(book, {odd, full, smith});
  FileOps posix;
  ASSERT_TRUE(saved(dir.path("out.dat"), book.FirstRecord, posix));
  EXPECT_EQ(read_file(dir.path("out.dat")), file_image(odd) + file_image(full) + file_image(smith));
  auto [result, texts] = read_bytes(read_file(dir.path("out.dat")));
  EXPECT_EQ(texts, (std::vector{text_bytes(odd), text_bytes(full), text_bytes(smith)}));
}

TEST_F(FormatTest, ShortWritesStillWriteEverything) {
  std::string expected;
  RecordChain chain(book);
  for (int i = 0; i < 3000; ++i) {  // more than the write buffer
    address record = make_address(std::to_string(i), "Many");
    expected += file_image(record);
    auto copy = book.new_record();
    *copy = record;
    chain.append(std::move(copy));
  }
  FailingOps ops;
  ASSERT_TRUE(saved(dir.path("many.dat"), chain.first(), ops));
  EXPECT_EQ(read_file(dir.path("many.dat")), expected);
  EXPECT_GT(ops.calls(FailingOps::Write), 89);
}

TEST_F(FormatTest, LinkChainTargetIsReplacedAndTheLinksStay) {
  make_list(book, {smith});
  std::filesystem::create_directory(dir.path("real"));
  write_file(dir.path("real/data.dat"), "old");
  std::filesystem::create_symlink("real/data.dat", dir.path("hop"));  // relative to the link's directory
  std::filesystem::create_symlink(dir.path("hop"), dir.path("link.dat"));
  std::filesystem::create_symlink("real/new.dat", dir.path("dangling"));
  FileOps posix;
  ASSERT_TRUE(saved(dir.path("link.dat"), book.FirstRecord, posix));
  ASSERT_TRUE(saved(dir.path("dangling"), book.FirstRecord, posix));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("link.dat")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("hop")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("dangling")));
  EXPECT_EQ(read_file(dir.path("real/data.dat")), file_image(smith));
  EXPECT_EQ(read_file(dir.path("real/new.dat")), file_image(smith));
  EXPECT_EQ(dir.entries("real"), (std::set<std::string>{"data.dat", "new.dat"}));
  std::filesystem::create_symlink("loop", dir.path("loop"));
  EXPECT_FALSE(saved(dir.path("loop"), book.FirstRecord, posix));
}

TEST_F(FormatTest, PermissionBitsAreKeptNewFilesFollowTheUmask) {
  make_list(book, {smith});
  FileOps posix;
  write_file(dir.path("kept.dat"), "old");
  ::chmod(dir.path("kept.dat").c_str(), 0604);
  mode_t old_mask = ::umask(027);
  ASSERT_TRUE(saved(dir.path("kept.dat"), book.FirstRecord, posix));
  ASSERT_TRUE(saved(dir.path("new.dat"), book.FirstRecord, posix));
  ::umask(old_mask);
  auto mode = [&](const char* name) {
    struct stat info {};
    ::stat(dir.path(name).c_str(), &info);
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode("kept.dat"), 0604u);
  EXPECT_EQ(mode("new.dat"), 0640u);
}

// The new file has no name while it is written, so that a kill at any
// moment leaves only the old names; it is linked in once complete, and the
// directory is flushed after the rename.
TEST_F(FormatTest, NewFileIsNamedOnlyWhenCompleteAndTheDirectoryIsFlushedLast) {
  struct Recording : FileOps {
    explicit Recording(const TempDir& d) : dir(d) {}
    const TempDir& dir;
    std::vector<std::string> calls;
    std::set<std::string> seen_while_writing;
    void note(const std::string& call) {
      if (calls.empty() || calls.back() != call) calls.push_back(call);
    }
    int create_unnamed(int directory, mode_t mode) override {
      note("create unnamed");
      return FileOps::create_unnamed(directory, mode);
    }
    ssize_t write(int fd, const void* bytes, std::size_t size) override {
      note("write");
      for (const std::string& name : dir.entries()) seen_while_writing.insert(name);
      return FileOps::write(fd, bytes, std::min<std::size_t>(size, 4096));
    }
    int fsync(int fd) override {
      struct stat info {};
      ::fstat(fd, &info);
      note(S_ISDIR(info.st_mode) ? "fsync directory" : "fsync file");
      return FileOps::fsync(fd);
    }
    int link_unnamed(int fd, int directory, const char* name) override {
      note("link");
      return FileOps::link_unnamed(fd, directory, name);
    }
    int close(int fd) override {
      note("close");
      return FileOps::close(fd);
    }
    int rename_at(int directory, const char* from, const char* to) override {
      note("rename");
      return FileOps::rename_at(directory, from, to);
    }
  };
  make_list(book, {smith}, 3000);
  write_file(dir.path("old.dat"), "old");

  Recording replacing(dir);
  ASSERT_TRUE(saved(dir.path("old.dat"), book.FirstRecord, replacing));
  EXPECT_EQ(replacing.calls, (std::vector<std::string>{"create unnamed", "write", "fsync file", "link", "close",
                                                       "rename", "fsync directory"}));
  EXPECT_EQ(replacing.seen_while_writing, std::set<std::string>{"old.dat"});

  Recording creating(dir);
  ASSERT_TRUE(saved(dir.path("new.dat"), book.FirstRecord, creating));
  EXPECT_EQ(creating.calls,
            (std::vector<std::string>{"create unnamed", "write", "fsync file", "link", "close", "fsync directory"}));
  EXPECT_EQ(creating.seen_while_writing, std::set<std::string>{"old.dat"});
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"old.dat", "new.dat"}));
  EXPECT_EQ(read_file(dir.path("new.dat")), read_file(dir.path("old.dat")));
  EXPECT_EQ(read_file(dir.path("new.dat")).size(), 3000 * RecordBytes);
}

// Where the file system has no unnamed files, the new file gets a name no
// one can guess, made exclusively: names taken beforehand only cost a retry.
TEST_F(FormatTest, WithoutUnnamedFilesTheNewFileHasAnUnguessableName) {
  struct NoUnnamed : FileOps {
    std::vector<std::string> names;
    int refusals = 3;
    int create_unnamed(int, mode_t) override {
      errno = EOPNOTSUPP;
      return -1;
    }
    int create_at(int directory, const char* name, mode_t mode) override {
      names.push_back(name);
      if (refusals-- > 0) {
        errno = EEXIST;
        return -1;
      }
      return FileOps::create_at(directory, name, mode);
    }
  };
  make_list(book, {smith, adams});
  write_file(dir.path("a.dat"), "old");
  ::chmod(dir.path("a.dat").c_str(), 0640);
  NoUnnamed ops;
  ASSERT_TRUE(saved(dir.path("a.dat"), book.FirstRecord, ops));
  ASSERT_TRUE(saved(dir.path("b.dat"), book.FirstRecord, ops));
  EXPECT_EQ(read_file(dir.path("a.dat")), file_image(smith) + file_image(adams));
  EXPECT_EQ(read_file(dir.path("b.dat")), file_image(smith) + file_image(adams));
  EXPECT_EQ(status_of(dir.path("a.dat")).st_mode & 07777, 0640u);
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"a.dat", "b.dat"}));
  ASSERT_EQ(ops.names.size(), 5u);
  std::set<std::string> distinct(ops.names.begin(), ops.names.end());
  EXPECT_EQ(distinct.size(), 5u);
  for (const std::string& name : ops.names) {
    std::string_view digits = std::string_view(name).substr(10, 16);
    EXPECT_TRUE(name.starts_with(".addrlist-") && name.ends_with(".tmp") && name.size() == 30 &&
                digits.find_first_not_of("0123456789abcdef") == std::string_view::npos)
        << name;
  }
}

TEST_F(FormatTest, FailingDirectoryFlushIsReported) {
  make_list(book, {smith});
  FailingOps ops(FailingOps::Fsync, 2);
  EXPECT_FALSE(saved(dir.path("a.dat"), book.FirstRecord, ops));
  EXPECT_EQ(ops.calls(FailingOps::Fsync), 2);
}

// What the kernel would not let the process write is not replaced either,
// though the directory would let it rename a file over it.
TEST_F(FormatTest, ReadOnlyFileIsRefused) {
  ::chmod(dir.path("").c_str(), 0755);
  std::filesystem::create_directory(dir.path("open"));
  ::chmod(dir.path("open").c_str(), 0777);
  std::string path = dir.path("open/ro.dat");
  write_file(path, "kept");
  ::chmod(path.c_str(), 0444);
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), Nobody, NoGroup), 0);
  }
  make_list(book, {smith});
  std::optional<int> status = in_child(
      [&] {
        FileOps posix;
        return saved(path, book.FirstRecord, posix) ? 1 : 0;
      },
      root);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(path), "kept");
  EXPECT_EQ(dir.entries("open"), std::set<std::string>{"ro.dat"});
}

// Root saving a user's file gives the new file the user's owner and group.
TEST_F(FormatTest, OwnerAndGroupAreKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  make_list(book, {smith});
  write_file(dir.path("theirs.dat"), "old");
  ASSERT_EQ(::chown(dir.path("theirs.dat").c_str(), Nobody, NoGroup), 0);
  ::chmod(dir.path("theirs.dat").c_str(), 0640);
  FileOps posix;
  ASSERT_TRUE(saved(dir.path("theirs.dat"), book.FirstRecord, posix));
  struct stat info = status_of(dir.path("theirs.dat"));
  EXPECT_EQ(info.st_uid, Nobody);
  EXPECT_EQ(info.st_gid, NoGroup);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(dir.path("theirs.dat")), file_image(smith));
}

// A file with several links, or one whose owner the new file could not be
// given, is written over in place after a copy of its old bytes: beside it,
// else in the state directory. The copy goes once the file is whole; when
// the writing fails, the old bytes are put back. Without any copy nothing
// is touched, unless the caller allows it.
TEST_F(FormatTest, FileWithSeveralLinksOrAnOwnerNotOursIsWrittenInPlace) {
  make_list(book, {smith}, 3000);  // 366,000 bytes: two flushes of the buffer
  std::filesystem::create_directories(dir.path("state/addrlist"));
  std::string expected;
  for (int i = 0; i < 3000; ++i) expected += file_image(smith);
  struct Case {
    const char* what;
    std::function<SaveResult()> save;
    SaveResult result;
  } cases[] = {
      {"saved, the copy beside it",
       [&] {
         FileOps posix;
         return save_records(dir.path("a.dat"), book.FirstRecord, posix).result;
       },
       SaveResult::Saved},
      {"saved, the copy in the state directory",
       [&] {
         FailingOps no_copy_beside(FailingOps::Create);
         return save_records(dir.path("a.dat"), book.FirstRecord, no_copy_beside).result;
       },
       SaveResult::Saved},
      {"writing over fails part-way",
       [&] {
         FailingOps failing(FailingOps::Write, 1 + 5);  // the copy's one write, then five of the new bytes
         return save_records(dir.path("a.dat"), book.FirstRecord, failing).result;
       },
       SaveResult::Failed},
      {"no copy can be made",
       [&] {
         NoNewFiles ops;
         return save_records(dir.path("a.dat"), book.FirstRecord, ops).result;
       },
       SaveResult::OnlyInPlaceWithoutCopy},
      {"no copy can be made, and none is wanted",
       [&] {
         NoNewFiles ops;
         return save_records(dir.path("a.dat"), book.FirstRecord, ops, nullptr, true).result;
       },
       SaveResult::Saved},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.path("a.dat"), "old");
    std::filesystem::remove(dir.path("b.dat"));
    std::filesystem::create_hard_link(dir.path("a.dat"), dir.path("b.dat"));
    ino_t inode = status_of(dir.path("a.dat")).st_ino;
    EXPECT_EQ(c.save(), c.result);
    EXPECT_EQ(read_file(dir.path("b.dat")), c.result == SaveResult::Saved ? expected : "old");
    EXPECT_EQ(status_of(dir.path("a.dat")).st_ino, inode);
    EXPECT_EQ(status_of(dir.path("b.dat")).st_nlink, 2u);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"a.dat", "b.dat", "state"}));
    EXPECT_EQ(dir.entries("state/addrlist"), std::set<std::string>{});
  }

  if (::geteuid() != 0) return;
  write_file(dir.path("theirs.dat"), "old");
  ASSERT_EQ(::chown(dir.path("theirs.dat").c_str(), Nobody, NoGroup), 0);
  ino_t inode = status_of(dir.path("theirs.dat")).st_ino;
  FailingOps no_chown(FailingOps::Chown);
  ASSERT_TRUE(saved(dir.path("theirs.dat"), book.FirstRecord, no_chown));
  EXPECT_EQ(read_file(dir.path("theirs.dat")), expected);
  EXPECT_EQ(status_of(dir.path("theirs.dat")).st_ino, inode);
  EXPECT_EQ(status_of(dir.path("theirs.dat")).st_uid, Nobody);
}

// A file the user may write in a directory the user may not: written in
// place after a copy in the state directory; without a state directory,
// only when allowed. Root may write any directory, so nobody saves.
TEST_F(FormatTest, WritableFileInAnUnwritableDirectoryIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "saving as another user needs root";
  ::chmod(dir.path("").c_str(), 0755);
  std::filesystem::create_directory(dir.path("closed"));
  std::filesystem::create_directory(dir.path("nobody-state"));
  ASSERT_EQ(::chown(dir.path("nobody-state").c_str(), Nobody, NoGroup), 0);
  const std::string path = dir.path("closed/a.dat");
  make_list(book, {smith});
  struct Case {
    const char* what;
    std::string state;
    bool without_copy;
    SaveResult result;
  } cases[] = {
      {"a copy in the state directory", dir.path("nobody-state"), false, SaveResult::Saved},
      {"no state directory", dir.path("closed/state"), false, SaveResult::OnlyInPlaceWithoutCopy},
      {"no state directory, no copy wanted", dir.path("closed/state"), true, SaveResult::Saved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, "old");
    ASSERT_EQ(::chown(path.c_str(), Nobody, NoGroup), 0);
    ino_t inode = status_of(path).st_ino;
    StateHome state(c.state);
    std::optional<int> result = in_child(
        [&] {
          FileOps posix;
          return static_cast<int>(save_records(path, book.FirstRecord, posix, nullptr, c.without_copy).result);
        },
        true);
    EXPECT_EQ(result, static_cast<int>(c.result));
    EXPECT_EQ(read_file(path), c.result == SaveResult::Saved ? file_image(smith) : "old");
    EXPECT_EQ(status_of(path).st_ino, inode);
    EXPECT_EQ(dir.entries("closed"), std::set<std::string>{"a.dat"});
  }
  EXPECT_EQ(dir.entries("nobody-state/addrlist"), std::set<std::string>{});
}

// A save killed while it writes the file in place, at a byte count. Killed
// while the copy of the old bytes is written: no copy has a name, and the
// file is whole. Killed while the new bytes are written: the copy is where
// the file's name says, whole, and stays there through saves that do not
// hold its records, failed or not, until the records loaded from it are
// saved over the file.
TEST_F(FormatTest, SaveKilledInPlaceLeavesACopyOnlyWhenItIsWhole) {
  struct KilledAt : FileOps {
    std::size_t bytes_left;
    bool copy_beside;
    int creates = 0;
    KilledAt(std::size_t bytes, bool beside) : bytes_left(bytes), copy_beside(beside) {}
    int create_unnamed(int directory, mode_t mode) override {
      if (!copy_beside && creates++ == 0) return errno = EACCES, -1;
      return FileOps::create_unnamed(directory, mode);
    }
    ssize_t write(int fd, const void* bytes, std::size_t size) override {
      if (size >= bytes_left) {
        FileOps::write(fd, bytes, bytes_left);
        ::raise(SIGKILL);
      }
      bytes_left -= size;
      return FileOps::write(fd, bytes, size);
    }
  };
  make_list(book, {smith}, 3000);
  std::filesystem::create_directories(dir.path("state/addrlist"));
  const std::string old(100000, 'o');
  std::string real_dir = std::filesystem::canonical(dir.path("")).string();
  std::string escaped = real_dir + "/a.dat";
  for (std::size_t at = 0; (at = escaped.find('/', at)) != std::string::npos;) escaped.replace(at, 1, "%2F");
  auto killed_at = [&](std::size_t bytes, bool beside) {
    write_file(dir.path("a.dat"), old);
    std::filesystem::remove(dir.path("b.dat"));
    std::filesystem::create_hard_link(dir.path("a.dat"), dir.path("b.dat"));
    return in_child([&] {
      KilledAt ops(bytes, beside);
      return static_cast<int>(save_records(dir.path("a.dat"), book.FirstRecord, ops).result);
    });
  };
  for (bool beside : {true, false}) {
    SCOPED_TRACE(beside ? "beside the file" : "in the state directory");
    EXPECT_EQ(killed_at(old.size() / 3, beside), 128 + SIGKILL);
    EXPECT_EQ(unfinished_save_copy(dir.path("a.dat")), "");
    EXPECT_EQ(read_file(dir.path("b.dat")), old);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"a.dat", "b.dat", "state"}));
    EXPECT_EQ(dir.entries("state/addrlist"), std::set<std::string>{});

    EXPECT_EQ(killed_at(old.size() + 200000, beside), 128 + SIGKILL);  // the copy, then part of the new bytes
    std::string copy = unfinished_save_copy(dir.path("a.dat"));
    EXPECT_EQ(copy, beside ? real_dir + "/a.dat.addrlist-old" : dir.path("state/addrlist/") + escaped + ".addrlist-old");
    EXPECT_EQ(read_file(copy), old);
    EXPECT_EQ(read_file(dir.path("b.dat")).size(), 200000u);  // part new

    FailingOps failing(FailingOps::Write, 60);  // after the 49 writes of a copy of the 200,000 bytes
    EXPECT_EQ(save_records(dir.path("a.dat"), book.FirstRecord, failing), SaveResult::Failed);
    FileOps posix;
    ASSERT_TRUE(saved(dir.path("a.dat"), book.FirstRecord, posix));
    EXPECT_EQ(unfinished_save_copy(dir.path("a.dat")), copy);  // kept: no save held its records
    EXPECT_EQ(read_file(copy), old);

    AddressBook earlier;
    earlier.FileName = dir.path("a.dat");
    ASSERT_EQ(read_earlier_contents(earlier, copy, posix), ReadResult::Loaded);
    EXPECT_EQ(earlier.size(), old.size() / RecordBytes);
    EXPECT_TRUE(earlier.ListChanged);
    ASSERT_EQ(save_book(earlier, posix), SaveResult::Saved);
    EXPECT_EQ(read_file(dir.path("b.dat")), old.substr(0, old.size() / RecordBytes * RecordBytes));
    EXPECT_EQ(unfinished_save_copy(dir.path("a.dat")), "");
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"a.dat", "b.dat", "state"}));
    EXPECT_EQ(dir.entries("state/addrlist"), std::set<std::string>{});
  }
}

// In a sticky world-writable directory, links and files that another user
// planted there are neither followed nor written, root included, whatever
// the kernel's settings: the data file, label.txt and the recovery file
// alike. A dangling link makes nothing where it points. Links and files of
// the user's own, or of the directory's owner, are used as anywhere else.
TEST_F(FormatTest, WhatAnotherUserPlantedInAStickyDirectoryIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  KernelProtectionsOff unprotected;
  // The program refuses before the kernel is asked, so its own rules are
  // what is tested either way; with the settings off, nothing else stands.
  if (!unprotected.off()) RecordProperty("kernel_protections", "could not be turned off");
  make_shared_directory(dir, "sticky");
  write_file(dir.path("victim"), "precious");
  auto as_nobody = [&](const std::vector<std::string>& command) {
    CommandResult planted = run_as_nobody(command);
    ASSERT_EQ(planted.status, 0) << planted.err;
  };
  for (auto [target, link] : {std::pair{"victim", "sticky/label.txt"}, std::pair{"victim", "sticky/data.dat"},
                              std::pair{"absent", "sticky/new.dat"}, std::pair{"victim", "sticky/mine.dat.save"}})
    as_nobody({"ln", "-s", dir.path(target), dir.path(link)});
  as_nobody({"sh", "-c", "umask 0; echo theirs > " + dir.path("sticky/planted.txt")});
  std::filesystem::create_symlink(dir.path("victim"), dir.path("sticky/mine.dat"));  // root's own link

  make_list(book, {smith});
  FileOps posix;
  EXPECT_NE(save_labels(dir.path("sticky/label.txt"), book.FirstRecord, posix), SaveResult::Saved);
  EXPECT_NE(save_labels(dir.path("sticky/planted.txt"), book.FirstRecord, posix), SaveResult::Saved);
  EXPECT_FALSE(saved(dir.path("sticky/data.dat"), book.FirstRecord, posix));
  EXPECT_FALSE(saved(dir.path("sticky/new.dat"), book.FirstRecord, posix));
  EXPECT_FALSE(saved(dir.path("sticky/planted.txt"), book.FirstRecord, posix));
  EXPECT_EQ(read_file(dir.path("victim")), "precious");
  EXPECT_EQ(read_file(dir.path("sticky/planted.txt")), "theirs\n");
  EXPECT_EQ(status_of(dir.path("sticky/planted.txt")).st_uid, Nobody);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path("absent"))));
  EXPECT_EQ(write_recovery_file(dir.path("sticky/mine.dat").c_str(), book.FirstRecord, posix).view(),
            dir.path("sticky/mine.dat.save.1"));
  EXPECT_EQ(read_file(dir.path("victim")), "precious");
  EXPECT_EQ(dir.entries("sticky"), (std::set<std::string>{"label.txt", "data.dat", "new.dat", "mine.dat",
                                                          "mine.dat.save", "mine.dat.save.1", "planted.txt"}));

  ASSERT_TRUE(saved(dir.path("sticky/mine.dat"), book.FirstRecord, posix));
  EXPECT_EQ(read_file(dir.path("victim")), file_image(smith));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("sticky/mine.dat")));
  ASSERT_EQ(::chown(dir.path("sticky").c_str(), Nobody, NoGroup), 0);  // now the directory is theirs
  EXPECT_EQ(save_labels(dir.path("sticky/planted.txt"), book.FirstRecord, posix), SaveResult::Saved);
}

// The same rule holds at every part of a path, for loads as for saves: a
// link another user planted in a sticky directory is not followed to the
// file it names, nor to a directory on the way, whatever the kernel's
// settings. The user's own links are followed as anywhere else.
TEST_F(FormatTest, LinkAnotherUserPlantedAnywhereOnThePathIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  KernelProtectionsOff unprotected;
  if (!unprotected.off()) RecordProperty("kernel_protections", "could not be turned off");
  make_shared_directory(dir, "sticky");
  std::filesystem::create_directory(dir.path("theirs"));
  ASSERT_EQ(::chown(dir.path("theirs").c_str(), Nobody, NoGroup), 0);
  std::filesystem::create_directory(dir.path("mine"));
  write_file(dir.path("victim.dat"), file_image(adams));
  write_file(dir.path("mine/x.dat"), file_image(zeta));
  for (auto [target, link] : {std::pair{"victim.dat", "sticky/data.dat"}, std::pair{"theirs", "sticky/sub"}}) {
    CommandResult planted = run_as_nobody({"ln", "-s", dir.path(target), dir.path(link)});
    ASSERT_EQ(planted.status, 0) << planted.err;
  }
  CommandResult theirs = run_as_nobody({"cp", dir.path("victim.dat"), dir.path("theirs/x.dat")});
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  std::filesystem::create_symlink(dir.path("mine"), dir.path("sticky/own"));  // root's own link

  FileOps posix;
  for (const char* path : {"sticky/data.dat", "sticky/sub/x.dat"}) {
    RecordChain chain(book);
    ReadOutcome read = read_records(dir.path(path), chain, posix);
    EXPECT_EQ(read, ReadResult::CannotOpen) << path;
    EXPECT_EQ(read.failure.code, EACCES) << path;
    EXPECT_EQ(chain.size(), 0) << path;
  }
  make_list(book, {smith});
  EXPECT_FALSE(saved(dir.path("sticky/sub/new.dat"), book.FirstRecord, posix));
  EXPECT_FALSE(saved(dir.path("sticky/sub/x.dat"), book.FirstRecord, posix));
  EXPECT_NE(save_labels(dir.path("sticky/sub/label.txt"), book.FirstRecord, posix), SaveResult::Saved);
  {
    TempDir here(true);  // where the recovery file goes when it cannot go beside the file
    PathText recovered = write_recovery_file(dir.path("sticky/sub/x.dat").c_str(), book.FirstRecord, posix);
    EXPECT_EQ(recovered.view(), "addrlist.save");
  }
  // The sync's state and journal beside a data file are opened the same way.
  EXPECT_LT(open_by_rules(dir.path("sticky/sub/x.dat"), O_RDONLY, posix), 0);
  EXPECT_LT(open_own_file(dir.path("sticky/sub/x.dat.sync.journal"), O_WRONLY | O_CREAT, 0600, posix), 0);
  EXPECT_LT(open_own_file(dir.path("sticky/data.dat"), O_WRONLY | O_APPEND | O_CREAT, 0600, posix), 0);
  EXPECT_EQ(dir.entries("theirs"), std::set<std::string>{"x.dat"});
  EXPECT_EQ(read_file(dir.path("theirs/x.dat")), file_image(adams));
  EXPECT_EQ(read_file(dir.path("victim.dat")), file_image(adams));
  int own = open_own_file(dir.path("sticky/own/journal"), O_WRONLY | O_CREAT, 0600, posix);
  EXPECT_GE(own, 0);
  ::close(own);
  EXPECT_TRUE(std::filesystem::exists(dir.path("mine/journal")));
  CommandResult planted = run_as_nobody({"touch", dir.path("sticky/theirs.journal")});
  ASSERT_EQ(planted.status, 0) << planted.err;
  errno = 0;
  EXPECT_LT(open_own_file(dir.path("sticky/theirs.journal"), O_WRONLY | O_APPEND | O_CREAT, 0600, posix), 0);
  EXPECT_EQ(errno, EACCES);

  RecordChain chain(book);
  EXPECT_EQ(read_records(dir.path("sticky/own/x.dat"), chain, posix), ReadResult::Loaded);
  EXPECT_EQ(chain.size(), 1);
  EXPECT_TRUE(saved(dir.path("sticky/own/new.dat"), book.FirstRecord, posix));
  EXPECT_EQ(read_file(dir.path("mine/new.dat")), file_image(smith));
}

// Only a copy that an in-place save could have made is taken for the
// earlier contents of a file: a regular file of one link, the user's own
// or the file's owner's, made before the file was last written. Anything
// else under the copy's name is neither named, nor used, nor removed by a
// save.
TEST_F(FormatTest, OnlyACopyTheSaveCouldHaveMadeIsTakenForOne) {
  KernelProtectionsOff unprotected;
  std::filesystem::create_directories(dir.path("state/addrlist"));
  make_shared_directory(dir, "d");
  const std::string data = dir.path("d/a.dat"), copy = std::filesystem::canonical(dir.path("d")).string() + "/a.dat.addrlist-old";
  const std::string earlier = file_image(adams);
  struct Case {
    const char* what;
    std::function<void()> plant;  // the copy's name, before the file is written
    bool trusted;
    bool needs_root;
  } cases[] = {
      {"the user's own, made before the file was written", [&] { write_file(copy, earlier); }, true, false},
      {"a link to the earlier contents",
       [&] {
         write_file(dir.path("elsewhere"), earlier);
         std::filesystem::create_symlink(dir.path("elsewhere"), copy);
       },
       false, false},
      {"a file of two links",
       [&] {
         write_file(copy, earlier);
         std::filesystem::create_hard_link(copy, dir.path("elsewhere"));
       },
       false, false},
      {"a directory", [&] { std::filesystem::create_directory(copy); }, false, false},
      {"another user's, in the sticky directory",
       [&] {
         CommandResult planted = run_as_nobody({"sh", "-c", "echo -n four > " + copy});
         ASSERT_EQ(planted.status, 0) << planted.err;
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    std::filesystem::remove_all(copy);
    std::filesystem::remove(dir.path("elsewhere"));
    c.plant();
    write_file(data, file_image(smith));
    EXPECT_EQ(unfinished_save_copy(data), c.trusted ? copy : "");
    struct stat before = status_of(copy);
    make_list(book, {zeta});
    FileOps posix;
    ASSERT_TRUE(saved(data, book.FirstRecord, posix));
    struct stat after = status_of(copy);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
  }
  // Written after the file: not a copy the save made before writing over it.
  std::filesystem::remove_all(copy);
  write_file(data, file_image(smith));
  const timespec past[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, data.c_str(), past, 0);
  write_file(copy, earlier);
  EXPECT_EQ(unfinished_save_copy(data), "");
}

// A full disk while the file is written in place: the old bytes are put
// back, from the copy on disk or, where no copy fitted, from memory, and
// the file is whole and as it was. A small tmpfs holds the file, its copy
// and the state directory; only root can mount one.
TEST_F(FormatTest, FullDiskWhileWritingInPlaceLeavesTheFileWhole) {
  std::filesystem::create_directory(dir.path("small"));
  SmallTmpfs small(dir.path("small"), "size=64k");
  if (!small.mounted()) GTEST_SKIP() << small.why();
  StateHome state(dir.path("small/state"));
  std::filesystem::create_directories(dir.path("small/state/addrlist"));
  const std::string a = dir.path("small/a.dat");
  std::string old;
  for (int i = 0; i < 30; ++i) old += file_image(adams);  // 3,660 bytes: one page
  make_list(book, {smith}, 300);                         // 36,600 bytes: nine pages
  for (std::size_t room : {std::size_t{0}, std::size_t{8192}}) {  // no room for a copy; room for one and a page
    SCOPED_TRACE(room);
    write_file(a, old);
    std::filesystem::remove(dir.path("small/b.dat"));
    std::filesystem::create_hard_link(a, dir.path("small/b.dat"));  // written in place, to keep the links
    write_file(dir.path("small/filler"), std::string(64 * 1024, 'f'));  // fills the disk
    std::filesystem::resize_file(dir.path("small/filler"), std::filesystem::file_size(dir.path("small/filler")) - room);
    FileOps posix;
    if (room == 0) {
      EXPECT_EQ(save_records(a, book.FirstRecord, posix), SaveResult::OnlyInPlaceWithoutCopy);
    }
    SaveOutcome full = save_records(a, book.FirstRecord, posix, nullptr, room == 0);
    EXPECT_EQ(full, SaveResult::Failed);
    EXPECT_EQ(full.failure.code, ENOSPC);
    EXPECT_TRUE(read_file(a) == old) << read_file(a).size() << " bytes";
    EXPECT_EQ(dir.entries("small"), (std::set<std::string>{"a.dat", "b.dat", "filler", "state"}));
    EXPECT_EQ(dir.entries("small/state/addrlist"), std::set<std::string>{});
    EXPECT_EQ(unfinished_save_copy(a), "");
    std::filesystem::remove(dir.path("small/filler"));
  }
}

// ---- Labels

TEST_F(FormatTest, LabelOfTheWorkedExample) {
  address quinta = make_address("Quinta", "Fernby", "4 Willow Way", "Ashcombe", "ZZ", "AB1 2CD", "01234 567890");
  EXPECT_EQ(label_text(quinta), "Quinta Fernby\r\n4 Willow Way\r\nAshcombe, ZZ   AB1 2CD\r\n\r\n");
  EXPECT_EQ(label_text(quinta).size(), 55u);
}

TEST_F(FormatTest, LabelTakesTextUpToTheZeroByteAndNeverPastTheWidth) {
  address record = make_address("", std::string_view("Lee\0old", 7), "", "Hull", "", "HU1");
  std::memcpy(record.State, "ABC", 3);      // no zero byte: three characters, and no more
  std::memcpy(record.City + 5, "gone", 4);  // after the zero byte
  record.Street[0] = '\n';                  // a line feed in a field is written as CR LF too
  EXPECT_EQ(label_text(record), " Lee\r\n\r\n\r\nHull, ABC   HU1\r\n\r\n");
  address empty{};
  EXPECT_EQ(label_text(empty), " \r\n\r\n,    \r\n\r\n");
}

}  // namespace
