// The built program in a real terminal, ended from outside: unsaved records
// go to a recovery file, and the terminal is given back.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include "command.h"
#include "file_fixtures.h"
#include "tmux.h"

namespace {

using namespace std::chrono_literals;

const address zoe = make_address("Zoe", "Zed", "9 Quay", "Tenby", "DY", "SA70", "555");
const address ann = make_address("Ann", "Adams");
const std::string message = "addrlist: unsaved records written to ";

// With `stop_at`, the test build that stops at a known step of its file
// system calls (tests/stepped_program.cpp) runs instead.
struct Session {
  explicit Session(const TempDir& dir, std::vector<std::string> arguments = {}, const std::string& stop_at = "")
      : pane(command(std::move(arguments), stop_at), options(dir, stop_at)) {}

  static std::vector<std::string> command(std::vector<std::string> arguments, const std::string& stop_at) {
    arguments.insert(arguments.begin(), stop_at.empty() ? ADDRLIST_BINARY : ADDRLIST_STEPPED_BINARY);
    return arguments;
  }
  static TmuxOptions options(const TempDir& dir, const std::string& stop_at) {
    TmuxOptions options;
    options.directory = dir.path("");
    options.env = {"SHELL=/bin/sh"};
    if (!stop_at.empty()) options.env.push_back("ADDRLIST_STOP_AT=" + stop_at);
    return options;
  }
  void wait(const char* text) { ASSERT_TRUE(pane.wait_for(text)) << pane.screen(); }
  void enter(std::string_view text) {
    pane.type(text);
    pane.keys({"Enter"});
  }
  void add_zoe() {
    enter("1");
    wait("Add Record Mode");
    pane.keys({"Enter"});
    for (const char* text : {"Zoe", "Zed", "9 Quay", "Tenby", "DY", "SA70", "555"}) enter(text);
    wait("Select Number of Choice:");
  }
  // Ends the program by `signal_number`: its status, then the terminal as it was left.
  void end_by(int signal_number) {
    ASSERT_EQ(kill(pane.pid(), signal_number), 0);
    ended_by(signal_number);
  }
  void ended_by(int signal_number) {
    EXPECT_EQ(pane.wait_exit(), 128 + signal_number);
    EXPECT_FALSE(pane.alternate_screen());
    EXPECT_TRUE(pane.cursor().visible);
    Tmux::Modes modes = pane.terminal_modes();
    EXPECT_EQ(modes.after, modes.before);
  }

  Tmux pane;
};

TEST(EndToEndRecovery, SignalWithUnsavedRecordsAndNoFileWritesAddrlistSave) {
  for (int signal_number : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    Session session(dir);
    session.wait("Select Number of Choice:");
    session.add_zoe();
    session.end_by(signal_number);
    EXPECT_EQ(read_file(dir.path("addrlist.save")), file_image(zoe));
    EXPECT_NE(session.pane.screen().find(message + "addrlist.save"), std::string::npos) << session.pane.screen();
  }
}

// While the terminal is too small for the screen, Ctrl-C ends the program
// as SIGINT from outside would.
TEST(EndToEndRecovery, CtrlCWhileTheTerminalIsTooSmallEndsAsSigintWould) {
  TempDir dir;
  Session session(dir);
  session.wait("Select Number of Choice:");
  session.add_zoe();
  session.pane.resize(79, 20);
  session.wait("addrlist needs a terminal of at least 80x24; this one is 79x20 (Ctrl-C ends it)");
  session.pane.keys({"C-c"});
  EXPECT_EQ(session.pane.wait_exit(), 128 + SIGINT);
  EXPECT_EQ(read_file(dir.path("addrlist.save")), file_image(zoe));
  EXPECT_NE(session.pane.screen().find(message + "addrlist.save"), std::string::npos) << session.pane.screen();
  Tmux::Modes modes = session.pane.terminal_modes();
  EXPECT_EQ(modes.after, modes.before);
}

TEST(EndToEndRecovery, SignalWritesBesideTheCurrentFileAndKeepsAnEarlierSave) {
  for (int signal_number : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    write_file(dir.path("people.dat.save"), "earlier");
    write_file(dir.path("people.dat"), file_image(ann));  // after it: no newer recovery file to offer
    Session session(dir, {"people.dat"});
    session.wait("Total of 1 records in file.");
    session.pane.keys({"Enter"});
    session.add_zoe();
    session.end_by(signal_number);
    EXPECT_EQ(read_file(dir.path("people.dat")), file_image(ann));
    EXPECT_EQ(read_file(dir.path("people.dat.save")), "earlier");
    EXPECT_EQ(read_file(dir.path("people.dat.save.1")), file_image(ann) + file_image(zoe));
    EXPECT_NE(session.pane.screen().find(message + "people.dat.save.1"), std::string::npos) << session.pane.screen();
  }
}

TEST(EndToEndRecovery, NothingUnsavedWritesNothing) {
  for (int signal_number : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    write_file(dir.path("people.dat"), file_image(ann));
    Session session(dir, {"people.dat"});
    session.wait("Total of 1 records in file.");
    session.pane.keys({"Enter"});
    session.add_zoe();
    session.enter("6");
    session.wait("Enter name of file:");
    session.enter("people.dat");
    session.wait("file saved");
    session.pane.keys({"Enter"});
    session.wait("Select Number of Choice:");
    session.end_by(signal_number);
    EXPECT_EQ(dir.entries(), std::set<std::string>{"people.dat"});
    EXPECT_EQ(session.pane.screen().find("addrlist:"), std::string::npos) << session.pane.screen();
  }
}

// The signal comes while the command shell runs: the shell is hung up and
// the records are kept all the same.
TEST(EndToEndRecovery, SignalDuringTheShellKeepsTheRecords) {
  for (int signal_number : {SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir dir;
    Session session(dir);
    session.wait("Select Number of Choice:");
    session.add_zoe();
    session.enter("9");
    session.wait("Type \"EXIT\" to return to program.");
    session.end_by(signal_number);
    EXPECT_EQ(read_file(dir.path("addrlist.save")), file_image(zoe));
  }
}

// Ctrl-C and Ctrl-\ typed in the shell are the shell's alone: the program
// is still there when the shell ends. (A shell without job control, in the
// program's own process group, is tried in SpawnTest: here the harness's
// timeout shares that group and would take the keys.)
TEST(EndToEndRecovery, KeysTypedInTheShellDoNotEndTheProgram) {
  TempDir dir;
  Tmux pane(Session::command({}, ""), Session::options(dir, ""));
  ASSERT_TRUE(pane.wait_for("Select Number of Choice:")) << pane.screen();
  pane.type("9");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Type \"EXIT\" to return to program.")) << pane.screen();
  pane.type("echo ready");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("ready")) << pane.screen();
  pane.keys({"C-c"});
  pane.keys({"C-\\"});
  pane.type("echo still-$((40+2))");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("still-42")) << pane.screen();
  pane.type("exit");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Select Number of Choice:")) << pane.screen();
  pane.type("10");
  pane.keys({"Enter"});
  EXPECT_EQ(pane.wait_exit(), 0);
}

// A signal in the middle of a long save: the save runs to its end and the
// program ends at the key wait after it. A signal just before it, at the
// file-name prompt: the old file stays and the records are in the recovery
// file. Either way no record is lost and nothing else is left behind.
TEST(EndToEndRecovery, SignalDuringASaveLosesNothing) {
  constexpr int Records = 100000;
  std::string old;
  for (int i = 0; i < Records; ++i) old += file_image(ann);
  for (bool during : {true, false}) {
    SCOPED_TRACE(during ? "during the save" : "before it");
    TempDir dir;
    write_file(dir.path("big.dat"), old);
    std::string half_way = "write " + std::to_string(old.size() / 2) + " " + std::to_string(SIGTERM);
    Session session(dir, {"big.dat"}, during ? half_way : "");
    ASSERT_TRUE(session.pane.wait_for("Total of 100000 records in file.", 20s)) << session.pane.screen();
    session.pane.keys({"Enter"});
    session.add_zoe();
    session.enter("6");
    session.wait("Enter name of file:");
    if (!during) {
      session.end_by(SIGTERM);
      EXPECT_EQ(read_file(dir.path("big.dat")), old);
      EXPECT_EQ(read_file(dir.path("big.dat.save")), old + file_image(zoe));
      EXPECT_EQ(dir.entries(), (std::set<std::string>{"big.dat", "big.dat.save"}));
      continue;
    }
    session.enter("big.dat");
    session.ended_by(SIGTERM);
    EXPECT_EQ(read_file(dir.path("big.dat")), old + file_image(zoe));
    EXPECT_EQ(dir.entries(), std::set<std::string>{"big.dat"});
  }
}

// The signal comes while a failed save's message waits for its key: the
// records are still unsaved, and kept.
TEST(EndToEndRecovery, SignalAfterAFailedSaveKeepsTheRecords) {
  TempDir dir;
  Session session(dir);
  session.wait("Select Number of Choice:");
  session.add_zoe();
  session.enter("6");
  session.wait("Enter name of file:");
  session.enter("no/such.dat");
  session.wait("cannot save file no/such.dat");
  session.end_by(SIGHUP);
  EXPECT_EQ(read_file(dir.path("addrlist.save")), file_image(zoe));
}

// A real hang-up: the terminal closes under the program.
TEST(EndToEndRecovery, ClosedTerminalKeepsTheRecords) {
  TempDir dir;
  Session session(dir);
  session.wait("Select Number of Choice:");
  session.add_zoe();
  pid_t program = session.pane.pid();
  session.pane.hang_up();
  // Ended: no process, or one that only waits to be reaped (by init, its parent having gone too).
  auto ended = [&] {
    std::string status = read_file("/proc/" + std::to_string(program) + "/stat");
    return status.empty() || status.find(") Z ") != std::string::npos;
  };
  for (int i = 0; i < 500 && !ended(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended());
  EXPECT_EQ(read_file(dir.path("addrlist.save")), file_image(zoe));
}

// Two instances on one file: the second to save keeps what the first saved,
// and says that the file changed.
TEST(EndToEndRecovery, SecondInstanceKeepsWhatTheFirstSaved) {
  TempDir dir;
  write_file(dir.path("people.dat"), file_image(ann));
  Session first(dir, {"people.dat"}), second(dir, {"people.dat"});
  for (Session* session : {&first, &second}) {
    session->wait("Total of 1 records in file.");
    session->pane.keys({"Enter"});
    session->wait("Select Number of Choice:");
  }
  first.add_zoe();
  first.enter("6");
  first.wait("Enter name of file:");
  first.enter("people.dat");
  first.wait("file saved");
  second.enter("10");
  second.wait("people.dat loaded.  Save before exiting? (Y/N)");
  second.pane.type("y");
  second.wait("people.dat has changed on disk since it was read");
  second.wait("file saved");
  second.pane.keys({"Enter"});
  EXPECT_EQ(second.pane.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.path("people.dat")), file_image(ann) + file_image(zoe));
}

// --find tells on standard error of a copy that a save writing over the
// file left, and goes on; the copy stays.
TEST(EndToEndRecovery, FindTellsOfACopyLeftByAnUnfinishedSave) {
  TempDir dir;
  const std::string copy = std::filesystem::canonical(dir.path("")).string() + "/a.dat.addrlist-old";
  write_file(copy, file_image(ann));  // made before the file is written over
  write_file(dir.path("a.dat"), file_image(zoe));
  CommandResult found = run_command({ADDRLIST_BINARY, "--find=Zoe", dir.path("a.dat")});
  EXPECT_EQ(found.status, 0);
  EXPECT_NE(found.out.find("Zoe"), std::string::npos);
  EXPECT_EQ(found.err, "addrlist: " + dir.path("a.dat") + " was being saved when the program stopped\n" +
                           "addrlist: its earlier contents are in " + copy + "\n");
  EXPECT_EQ(read_file(copy), file_image(ann));
}

}  // namespace
