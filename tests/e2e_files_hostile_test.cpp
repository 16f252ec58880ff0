// The built program against hostile files: pipes and devices named as the
// data file, a signal in the middle of a long load, a kill in the middle of
// a long save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <string>

#include "file_fixtures.h"
#include "tmux.h"

namespace {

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

// The program is stopped at a known step of its file system calls by a test
// build of it (tests/stepped_program.cpp), not raced against the clock.
TmuxOptions stopped_at(const TempDir& dir, const std::string& call, std::size_t bytes, int signal_number) {
  TmuxOptions options = in(dir);
  options.env.push_back("ADDRLIST_STOP_AT=" + call + " " + std::to_string(bytes) + " " + std::to_string(signal_number));
  return options;
}

// SIGTERM half-way through a large load ends the program by the signal
// before it reads another block, with the terminal given back.
TEST(EndToEndHostileFiles, SigtermDuringALargeLoadEndsItAtOnce) {
  TempDir dir;
  const std::string bytes = many_records(200'000);
  write_file(dir.path("big.dat"), bytes);
  Tmux pane({ADDRLIST_STEPPED_BINARY, "big.dat"}, stopped_at(dir, "read", bytes.size() / 2, SIGTERM));
  EXPECT_EQ(pane.wait_exit(std::chrono::seconds(20)), 128 + SIGTERM) << pane.screen();
  EXPECT_FALSE(pane.alternate_screen());
  Tmux::Modes modes = pane.terminal_modes();
  EXPECT_EQ(modes.after, modes.before);
  EXPECT_EQ(pane.screen().find("File loaded"), std::string::npos) << pane.screen();
}

// SIGKILL in the middle of a long save leaves the old file byte for byte
// and no other name in the directory: the new file has none until it is
// complete. Killed at the first write to the new file, and when it is
// mostly written; over the loaded file and as a new name.
TEST(EndToEndHostileFiles, SigkillDuringALargeSaveLeavesNothingBehind) {
  TempDir dir;
  constexpr int records = 100'000;
  const std::string bytes = many_records(records) + "x";  // a part record, which no save writes
  write_file(dir.path("big.dat"), bytes);
  struct Case {
    const char* name;
    double written;  // the part of the new file written when the kill comes
  } cases[] = {{"big.dat", 0}, {"big.dat", 0.75}, {"new.dat", 0.5}};
  for (const Case& c : cases) {
    auto at = static_cast<std::size_t>(c.written * static_cast<double>(bytes.size()));
    Tmux pane({ADDRLIST_STEPPED_BINARY, "big.dat"}, stopped_at(dir, "write", at, SIGKILL));
    ASSERT_TRUE(pane.wait_for("Total of 100000 records in file.", std::chrono::seconds(20))) << pane.screen();
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("Select Number of Choice:")) << pane.screen();
    pane.type("6");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("Enter name of file:")) << pane.screen();
    pane.type(c.name);
    pane.keys({"Enter"});
    if (c.name == std::string_view("big.dat")) {
      ASSERT_TRUE(pane.wait_for("ends in a part record")) << pane.screen();
      pane.type("y");
    }
    EXPECT_EQ(pane.wait_exit(std::chrono::seconds(20)), 128 + SIGKILL) << c.name << " " << c.written;
    EXPECT_EQ(pane.screen().find("file saved"), std::string::npos) << pane.screen();
    EXPECT_EQ(dir.entries(), std::set<std::string>{"big.dat"}) << c.name << " " << c.written;
    EXPECT_TRUE(read_file(dir.path("big.dat")) == bytes) << c.name << " " << c.written;
  }
}

}  // namespace
