// The built program against hostile files: pipes and devices named as the
// data file, a signal in the middle of a long load, a kill in the middle of
// a long save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "command.h"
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
  EXPECT_EQ(pane.row(2), " not a regular file") << pane.screen();
  EXPECT_EQ(pane.row(3), " press <CR> to continue...") << pane.screen();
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

// Saves the list at the menu through choice 6 as `name`.
void save_as(Tmux& pane, const std::string& name) {
  pane.type("6");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Enter name of file:")) << pane.screen();
  pane.type(name);
  pane.keys({"Enter"});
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
    ASSERT_NO_FATAL_FAILURE(save_as(pane, c.name));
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

// Adds Ann Adams, who sorts before every record of many_records, at the menu.
void add_adams(Tmux& pane) {
  pane.type("1");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Add Record Mode")) << pane.screen();
  pane.keys({"Enter"});
  for (const char* text : {"Ann", "Adams", "", "", "", "", ""}) {
    pane.type(text);
    pane.keys({"Enter"});
  }
  ASSERT_TRUE(pane.wait_for("Select Number of Choice:")) << pane.screen();
}

// Loads big.dat, adds a record, and saves over big.dat, which has a second
// link and so is written in place: killed once `bytes` bytes are written.
void save_in_place_killed_at(const TempDir& dir, std::size_t bytes, int records) {
  Tmux pane({ADDRLIST_STEPPED_BINARY, "big.dat"}, stopped_at(dir, "write", bytes, SIGKILL));
  ASSERT_TRUE(pane.wait_for("Total of " + std::to_string(records) + " records in file.", std::chrono::seconds(20)))
      << pane.screen();
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Select Number of Choice:")) << pane.screen();
  add_adams(pane);
  ASSERT_NO_FATAL_FAILURE(save_as(pane, "big.dat"));
  EXPECT_EQ(pane.wait_exit(std::chrono::seconds(20)), 128 + SIGKILL) << pane.screen();
}

// Ends the program at the menu through the exit's save.
void exit_saving(Tmux& pane) {
  ASSERT_TRUE(pane.wait_for("Select Number of Choice:")) << pane.screen();
  pane.type("10");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("big.dat loaded.  Save before exiting? (Y/N)")) << pane.screen();
  pane.type("y");
  ASSERT_TRUE(pane.wait_for("file saved", std::chrono::seconds(20))) << pane.screen();
  pane.keys({"Enter"});
  EXPECT_EQ(pane.wait_exit(), 0) << pane.screen();
}

// SIGKILL in the middle of a save that writes the file in place. While the
// copy of the old bytes is written, nothing is named and the file is whole.
// While the new bytes are written, the copy stays until the user has
// chosen: Y loads it as the file's records, which the exit's save puts
// back; N loads the file as it is, and the copy stays through that save;
// the conversions and the sync refuse the file and say where the copy is.
TEST(EndToEndHostileFiles, SigkillDuringAnInPlaceSaveLeavesTheChoiceToTheUser) {
  constexpr int records = 20'000;
  const std::string old = many_records(records);
  for (const char* answer : {"", "y", "n"}) {
    SCOPED_TRACE(*answer ? answer : "killed while the copy is written");
    TempDir dir;
    write_file(dir.path("big.dat"), old);
    std::filesystem::create_hard_link(dir.path("big.dat"), dir.path("link.dat"));
    const std::string copy = std::filesystem::canonical(dir.path("big.dat")).string() + ".addrlist-old";
    std::size_t at = *answer ? old.size() + 1000 * std::size_t{122} : old.size() / 3;
    save_in_place_killed_at(dir, at, records);
    Tmux pane({ADDRLIST_BINARY, "big.dat"}, in(dir));
    if (!*answer) {
      ASSERT_TRUE(pane.wait_for("Total of 20000 records in file.")) << pane.screen();
      EXPECT_EQ(pane.screen().find("was being saved"), std::string::npos) << pane.screen();
      EXPECT_EQ(dir.entries(), (std::set<std::string>{"big.dat", "link.dat"}));
      EXPECT_TRUE(read_file(dir.path("big.dat")) == old);
      continue;
    }
    ASSERT_TRUE(pane.wait_for("Load the earlier contents? (Y/N)")) << pane.screen();
    EXPECT_EQ(pane.row(1), " big.dat was being saved when the program stopped");
    EXPECT_EQ(pane.row(2), " its earlier contents are in " + copy);
    const std::string part_new = read_file(dir.path("big.dat"));
    EXPECT_TRUE(part_new != old);
    pane.type(answer);
    if (*answer == 'n') {
      ASSERT_TRUE(pane.wait_for("its earlier contents stay in " + copy)) << pane.screen();
      pane.keys({"Enter"});
    }
    ASSERT_TRUE(pane.wait_for("Total of 20000 records in file.")) << pane.screen();
    pane.keys({"Enter"});
    exit_saving(pane);
    EXPECT_TRUE(read_file(dir.path("link.dat")) == (*answer == 'y' ? old : part_new));
    EXPECT_EQ(std::filesystem::exists(copy), *answer == 'n');
    if (*answer == 'y') continue;

    EXPECT_TRUE(read_file(copy) == old);
    const std::string told = "addrlist: " + dir.path("big.dat") + " was being saved when the program stopped\n" +
                             "addrlist: its earlier contents are in " + copy + "\n";
    for (std::vector<std::string> command : {std::vector<std::string>{"--export=csv"}, {"--import=csv"},
                                             {"--sync=http://127.0.0.1:9/"}}) {
      command.insert(command.begin(), ADDRLIST_BINARY);
      command.push_back(dir.path("big.dat"));
      CommandResult result = run_command(command);
      EXPECT_EQ(result.status, 1) << command[1];
      EXPECT_EQ(result.err, told) << command[1];
      EXPECT_EQ(result.out, "") << command[1];
    }
    EXPECT_TRUE(read_file(copy) == old);
    EXPECT_TRUE(read_file(dir.path("big.dat")) == part_new);
  }
}

// Import into a file no one may write by its mode, root's own included:
// refused, as Save asks before it writes one.
TEST(EndToEndHostileFiles, ImportIntoAReadOnlyFileIsRefused) {
  TempDir dir;
  const std::string bytes = many_records(2);
  write_file(dir.path("ro.dat"), bytes);
  ::chmod(dir.path("ro.dat").c_str(), 0444);
  write_file(dir.path("in.csv"), "First Name,Last Name\nZoe,Zed\n");
  CommandResult imported = run_command({"sh", "-c", "cd \"$0\" && " + std::string(ADDRLIST_BINARY) +
                                                        " --import=csv ro.dat < in.csv", dir.path("")});
  EXPECT_EQ(imported.status, 1);
  EXPECT_EQ(imported.err, "addrlist: ro.dat is read-only\n");
  EXPECT_TRUE(read_file(dir.path("ro.dat")) == bytes);
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"ro.dat", "in.csv"}));
}

// Another user's links in a sticky directory, the kernel's settings off:
// the start-up load refuses a planted link to a file, and no save, nor the
// recovery file of SIGHUP, goes through a planted link to a directory.
// The reason stands below the design's message.
TEST(EndToEndHostileFiles, PlantedLinksAreRefusedAtStartUpSaveAndHangUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  KernelProtectionsOff unprotected;
  TempDir dir;
  make_shared_directory(dir, "s");
  std::filesystem::create_directory(dir.path("theirs"));
  ASSERT_EQ(::chown(dir.path("theirs").c_str(), 65534, 65534), 0);
  write_file(dir.path("victim.dat"), many_records(3));
  for (auto [target, link] : {std::pair{"victim.dat", "s/data.dat"}, std::pair{"theirs", "s/l"}}) {
    CommandResult planted = run_as_nobody({"ln", "-s", dir.path(target), dir.path(link)});
    ASSERT_EQ(planted.status, 0) << planted.err;
  }
  Tmux pane({ADDRLIST_BINARY, "s/data.dat"}, in(dir));
  ASSERT_TRUE(pane.wait_for("cannot open file")) << pane.screen();
  EXPECT_EQ(pane.row(2), " Permission denied");
  EXPECT_EQ(pane.row(3), " press <CR> to continue...");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Select Number of Choice:")) << pane.screen();
  add_adams(pane);
  ASSERT_NO_FATAL_FAILURE(save_as(pane, "s/l/x.dat"));
  ASSERT_TRUE(pane.wait_for("cannot save file s/l/x.dat")) << pane.screen();
  EXPECT_NE(pane.row(3).find("Permission denied"), std::string::npos) << pane.screen();
  ASSERT_EQ(::kill(pane.pid(), SIGHUP), 0);
  EXPECT_EQ(pane.wait_exit(), 128 + SIGHUP);
  EXPECT_EQ(dir.entries("theirs"), std::set<std::string>{});
  EXPECT_TRUE(std::filesystem::exists(dir.path("addrlist.save")));
}

}  // namespace
