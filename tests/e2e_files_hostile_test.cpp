// The built program against hostile files: pipes and devices named as the
// data file, a signal in the middle of a long load, a kill in the middle of
// a long save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "file_fixtures.h"
#include "tmux.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The descriptor of process `pid` open on a path for which `wanted` holds.
std::optional<int> descriptor_of(pid_t pid, const std::function<bool(const std::string&)>& wanted) {
  std::error_code error;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && wanted(target)) return std::stoi(entry.path().filename().string());
  }
  return std::nullopt;
}

// The file offset of descriptor `fd` of process `pid`; -1 once it is closed.
long long position(pid_t pid, int fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::string key;
  long long value = -1;
  while (info >> key >> value)
    if (key == "pos:") return value;
  return -1;
}

// True once process `pid` has ended (a zombie counts as ended).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  std::size_t paren = line.rfind(')');
  return paren == std::string::npos || line.substr(paren + 2, 1) == "Z";
}

// Polls `condition` every millisecond until it holds or `timeout` runs out.
bool poll_until(const std::function<bool()>& condition, milliseconds timeout = std::chrono::seconds(20)) {
  for (auto give_up = Clock::now() + timeout; Clock::now() < give_up;) {
    if (condition()) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return condition();
}

// `records` copies of one record.
std::string many_records(int records) {
  std::string image = file_image(make_address("Quinta", "Fernby", "4 Willow Way", "Ashcombe", "ZZ", "AB1 2CD"), 7);
  std::string bytes;
  bytes.reserve(image.size() * static_cast<std::size_t>(records));
  for (int i = 0; i < records; ++i) bytes += image;
  return bytes;
}

TmuxOptions in(const TempDir& dir) {
  TmuxOptions options;
  options.directory = dir.path("");
  return options;
}

// A pipe without a writer would block the open for ever, /dev/zero would
// be read until memory ran out: both are refused at once, from the command
// line and at the Retrieve prompt.
TEST(EndToEndHostileFiles, PipeAndDeviceAreRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.path("pipe").c_str(), 0600), 0);
  Tmux pane({ADDRLIST_BINARY, "pipe"}, in(dir));
  ASSERT_TRUE(pane.wait_for("cannot open file")) << pane.screen();
  EXPECT_NE(pane.row(2).find("press <CR> to continue..."), std::string::npos) << pane.screen();
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Select Number of Choice:")) << pane.screen();
  for (const char* name : {"/dev/zero", "pipe"}) {
    pane.type("7");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("File name:")) << pane.screen();
    pane.type(name);
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("cannot open file")) << name << "\n" << pane.screen();
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("Select Number of Choice:")) << pane.screen();
  }
  pane.type("10");
  pane.keys({"Enter"});
  EXPECT_EQ(pane.wait_exit(), 0);
}

// SIGTERM half-way through a load of two million records ends the program
// by the signal before the load is done, with the terminal given back. (That
// the load stops at the next block read is shown, without a clock, in
// datafile_test.)
TEST(EndToEndHostileFiles, SigtermDuringALargeLoadEndsItAtOnce) {
  TempDir dir;
  const std::string bytes = many_records(2'000'000);
  write_file(dir.path("big.dat"), bytes);
  Tmux pane({ADDRLIST_BINARY, "big.dat"}, in(dir));
  pid_t pid = pane.pid();
  std::optional<int> fd;
  ASSERT_TRUE(poll_until([&] {
    fd = descriptor_of(pid, [&](const std::string& path) { return path == dir.path("big.dat"); });
    return fd && position(pid, *fd) > static_cast<long long>(bytes.size() / 2);
  })) << "the load did not get half-way";
  long long at = position(pid, *fd);
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(poll_until([&] { return ended(pid); }, std::chrono::seconds(10)));
  EXPECT_LT(at, static_cast<long long>(bytes.size())) << "the load had ended before the signal";
  EXPECT_EQ(pane.wait_exit(), 128 + SIGTERM);
  EXPECT_FALSE(pane.alternate_screen());
  Tmux::Modes modes = pane.terminal_modes();
  EXPECT_EQ(modes.after, modes.before);
  EXPECT_EQ(pane.screen().find("File loaded"), std::string::npos) << pane.screen();
}

// SIGKILL at any moment of a long save leaves the old file byte for byte
// and no other name in the directory: the new file has none until it is
// complete. Killed as soon as the new file is open, and when it is mostly
// written; over the loaded file and as a new name.
TEST(EndToEndHostileFiles, SigkillDuringALargeSaveLeavesNothingBehind) {
  TempDir dir;
  constexpr int records = 1'000'000;
  const std::string bytes = many_records(records) + "x";  // a part record, which no save writes
  write_file(dir.path("big.dat"), bytes);
  struct Case {
    const char* name;
    double written;  // the part of the new file written when the kill comes
  } cases[] = {{"big.dat", 0}, {"big.dat", 0.75}, {"new.dat", 0.5}};
  for (const Case& c : cases) {
    Tmux pane({ADDRLIST_BINARY, "big.dat"}, in(dir));
    ASSERT_TRUE(pane.wait_for("Total of 1000000 records in file.", std::chrono::seconds(20))) << pane.screen();
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("Select Number of Choice:")) << pane.screen();
    pane.type("6");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("Enter name of file:")) << pane.screen();
    pid_t pid = pane.pid();
    pane.type(c.name);
    pane.keys({"Enter"});
    if (c.name == std::string_view("big.dat")) {
      ASSERT_TRUE(pane.wait_for("ends in a part record")) << pane.screen();
      pane.type("y");
    }
    std::optional<int> fd;
    auto in_directory = [&](const std::string& path) {
      return path.rfind(dir.path(""), 0) == 0 && path != dir.path("big.dat");
    };
    ASSERT_TRUE(poll_until([&] {
      fd = descriptor_of(pid, in_directory);
      struct stat info {};
      return fd && ::stat(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(*fd)).c_str(), &info) == 0 &&
             static_cast<double>(info.st_size) >= c.written * static_cast<double>(bytes.size());
    })) << c.name
        << ": the save did not start\n"
        << pane.screen();
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(poll_until([&] { return ended(pid); }));
    EXPECT_EQ(pane.screen().find("file saved"), std::string::npos) << "killed too late\n" << pane.screen();
    EXPECT_EQ(dir.entries(), std::set<std::string>{"big.dat"}) << c.name << " " << c.written;
    EXPECT_TRUE(read_file(dir.path("big.dat")) == bytes) << c.name << " " << c.written;
  }
}

}  // namespace
