#include "format.h"

#include <gtest/gtest.h>

#include "file_fixtures.h"

namespace {

struct FormatTest : ::testing::Test {
  FormatTest() {
    release_list();
    limit_record_allocations(-1);
  }
  ~FormatTest() override {
    release_list();
    limit_record_allocations(-1);
  }

  // Reads `bytes` as a data file: the result and each record's text bytes.
  std::pair<ReadResult, std::vector<std::string>> read_bytes(std::string_view bytes, FileOps&& ops = FileOps()) {
    write_file(dir.path("in.dat"), bytes);
    RecordChain chain;
    ReadResult result = read_records(dir.path("in.dat"), chain, ops);
    std::vector<std::string> texts;
    for (const address* record = chain.first(); record; record = record->Next) texts.push_back(text_bytes(*record));
    EXPECT_EQ(static_cast<std::size_t>(chain.size()), texts.size());
    return {result, texts};
  }

  TempDir dir;
  const address smith = make_address("John", "Smith", "1 High St", "Leeds", "WY", "LS1 1AA", "0113 000");
  const address adams = make_address("Ann", "Adams", "2 Low Rd", "York", "NY", "YO1", "555");
  const address zeta = make_address("Zed", "Zeta");
};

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

TEST_F(FormatTest, RecordsKeepFileOrderAndLinkWordsAreIgnored) {
  auto [plain_result, plain] = read_bytes(file_image(zeta) + file_image(smith) + file_image(adams));
  auto [linked_result, linked] =
      read_bytes(file_image(zeta, 0x1234, 0xFFFF) + file_image(smith, 0x0F2A, 0x1234) + file_image(adams, 1, 0x0F2A));
  EXPECT_EQ(plain, (std::vector{text_bytes(zeta), text_bytes(smith), text_bytes(adams)}));
  EXPECT_EQ(linked, plain);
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
  RecordChain chain;
  FileOps posix;
  EXPECT_EQ(read_records(dir.path("missing.dat"), chain, posix), ReadResult::CannotOpen);
  EXPECT_EQ(read_records(dir.path(""), chain, posix), ReadResult::ReadFailed);  // a directory opens, but cannot be read
  std::string many;
  for (int i = 0; i < 3000; ++i) many += file_image(smith);  // more than one buffer of reading
  EXPECT_EQ(read_bytes(many, FailingOps(FailingOps::Read, 2)).first, ReadResult::ReadFailed);
  EXPECT_EQ(chain.size(), 0);
}

// A file of n records needs room for exactly n.
TEST_F(FormatTest, OutOfMemory) {
  std::string three = file_image(smith) + file_image(adams) + file_image(zeta);
  limit_record_allocations(2);
  EXPECT_EQ(read_bytes(three).first, ReadResult::OutOfMemory);
  limit_record_allocations(3);
  EXPECT_EQ(read_bytes(three).first, ReadResult::Loaded);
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
  make_list({odd, full, smith});
  FileOps posix;
  ASSERT_TRUE(save_records(dir.path("out.dat"), FirstRecord, posix));
  EXPECT_EQ(read_file(dir.path("out.dat")), file_image(odd) + file_image(full) + file_image(smith));
  auto [result, texts] = read_bytes(read_file(dir.path("out.dat")));
  EXPECT_EQ(texts, (std::vector{text_bytes(odd), text_bytes(full), text_bytes(smith)}));
}

TEST_F(FormatTest, ShortWritesStillWriteEverything) {
  std::string expected;
  RecordChain chain;
  for (int i = 0; i < 3000; ++i) {  // more than the write buffer
    address record = make_address(std::to_string(i), "Many");
    expected += file_image(record);
    auto copy = new_record();
    *copy = record;
    chain.append(std::move(copy));
  }
  FailingOps ops;
  ASSERT_TRUE(save_records(dir.path("many.dat"), chain.first(), ops));
  EXPECT_EQ(read_file(dir.path("many.dat")), expected);
  EXPECT_GT(ops.calls(FailingOps::Write), 89);
}

TEST_F(FormatTest, LinkChainTargetIsReplacedAndTheLinksStay) {
  make_list({smith});
  std::filesystem::create_directory(dir.path("real"));
  write_file(dir.path("real/data.dat"), "old");
  std::filesystem::create_symlink("real/data.dat", dir.path("hop"));  // relative to the link's directory
  std::filesystem::create_symlink(dir.path("hop"), dir.path("link.dat"));
  std::filesystem::create_symlink("real/new.dat", dir.path("dangling"));
  FileOps posix;
  ASSERT_TRUE(save_records(dir.path("link.dat"), FirstRecord, posix));
  ASSERT_TRUE(save_records(dir.path("dangling"), FirstRecord, posix));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("link.dat")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("hop")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("dangling")));
  EXPECT_EQ(read_file(dir.path("real/data.dat")), file_image(smith));
  EXPECT_EQ(read_file(dir.path("real/new.dat")), file_image(smith));
  EXPECT_EQ(dir.entries("real"), (std::set<std::string>{"data.dat", "new.dat"}));
  std::filesystem::create_symlink("loop", dir.path("loop"));
  EXPECT_FALSE(save_records(dir.path("loop"), FirstRecord, posix));
}

TEST_F(FormatTest, PermissionBitsAreKeptNewFilesFollowTheUmask) {
  make_list({smith});
  FileOps posix;
  write_file(dir.path("kept.dat"), "old");
  ::chmod(dir.path("kept.dat").c_str(), 0604);
  mode_t old_mask = ::umask(027);
  ASSERT_TRUE(save_records(dir.path("kept.dat"), FirstRecord, posix));
  ASSERT_TRUE(save_records(dir.path("new.dat"), FirstRecord, posix));
  ::umask(old_mask);
  auto mode = [&](const char* name) {
    struct stat info {};
    ::stat(dir.path(name).c_str(), &info);
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode("kept.dat"), 0604u);
  EXPECT_EQ(mode("new.dat"), 0640u);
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
