/*
 * Runs the program on scripted keys and checks what an abnormal end leaves: the status, the
 * recovery file and the lines on stderr. run() fills the shared end and reported() prints from it,
 * so run() must come first. When the keys run out the console closes as a hang-up, unless a test
 * sets end_signal or has at_end throw instead.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "allocation_failure.h"
#include "file_fixtures.h"
#include "files.h"
#include "script.h"
#include "shell.h"

namespace {

// Selects Add, dismisses the blank form, then fills two of the seven fields; the last five Enters
// leave the others empty.
constexpr char AddZoe[] = R"("1" Enter Enter "Zoe" Enter "Zed" Enter Enter Enter Enter Enter Enter)";

struct EndingTest : ::testing::Test {
  int run(std::optional<std::string> file = std::nullopt) {
    Options options;
    options.file = std::move(file);
    return run_addrlist(con.book, options, con.ops, end);
  }
  [[nodiscard]] std::string reported() const {
    ::testing::internal::CaptureStderr();
    report_abnormal_end(end);
    return ::testing::internal::GetCapturedStderr();
  }

  TempDir dir{true};
  ScriptedConsole con;
  AbnormalEnd end;
  const address zoe = make_address("Zoe", "Zed");
  const address ann = make_address("Ann", "Adams");
};

TEST_F(EndingTest, SignalWithUnsavedRecordsAndNoFileWritesAddrlistSave) {
  con.type(AddZoe);
  // The closed console carries this signal, so the status is 128 + 15 = 143; without one, SIGHUP
  // gives 129.
  con.backend.end_signal = SIGTERM;
  EXPECT_EQ(run(), 128 + SIGTERM);
  EXPECT_EQ(end.signal, SIGTERM);
  EXPECT_FALSE(end.fatal);
  EXPECT_EQ(read_file("addrlist.save"), file_image(zoe));
  EXPECT_EQ(reported(), "addrlist: unsaved records written to addrlist.save\n");
}

TEST_F(EndingTest, SignalWithACurrentFileWritesBesideItAndLeavesItAlone) {
  write_file("people.dat.save", "an earlier recovery");
  write_file("people.dat", file_image(ann));  // after it: no newer recovery file to offer
  con.type(std::string("Enter ") + AddZoe);    // the load's key, then the Add
  EXPECT_EQ(run("people.dat"), 128 + SIGHUP);  // keys run out: as a hang-up
  EXPECT_EQ(read_file("people.dat"), file_image(ann));
  EXPECT_EQ(read_file("people.dat.save"), "an earlier recovery");
  // The taken name is passed over for a numbered one, and the loaded record is written too, Adams
  // ahead of Zed.
  EXPECT_EQ(read_file("people.dat.save.1"), file_image(ann) + file_image(zoe));
  EXPECT_EQ(std::string(end.unsaved), "addrlist: unsaved records written to people.dat.save.1\n");
}

TEST_F(EndingTest, NothingUnsavedWritesNothing) {
  write_file("people.dat", file_image(ann));
  for (const char* keys : {"Enter", R"(Enter "4" Enter "Ann" Enter "Adams" Enter)",
                           R"(Enter "1" Enter Enter Enter)",      // an Add abandoned
                           R"(Enter "1" Enter Enter "Zoe" Enter "Zed" Enter Enter Enter Enter Enter Enter
                              "6" Enter "people.dat" Enter)"}) {  // saved: ended at its last key wait
    SCOPED_TRACE(keys);
    ScriptedConsole fresh;
    fresh.type(keys);
    // The ending appends to the text already in these buffers, so each round needs them empty.
    end = {};
    EXPECT_EQ(run("people.dat"), 128 + SIGHUP);
    EXPECT_EQ(std::string(end.unsaved), "");
    EXPECT_EQ(reported(), "");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"people.dat"});
  }
}

// A save that fails, then the end: the records go where they can.
TEST_F(EndingTest, EndAfterAFailedSaveWritesTheRecordsHere) {
  // The failed save leaves the records unsaved and its name does not become the current one, hence
  // addrlist.save below.
  con.type(std::string(AddZoe) + R"( "6" Enter "no/such.dat" Enter)");
  EXPECT_EQ(run(), 128 + SIGHUP);
  EXPECT_EQ(con.text(3, 2, 28), "cannot save file no/such.dat");
  EXPECT_EQ(read_file("addrlist.save"), file_image(zoe));
  EXPECT_EQ(std::string(end.unsaved), "addrlist: unsaved records written to addrlist.save\n");
}

TEST_F(EndingTest, FatalErrorKeepsTheRecordsAndSaysWhat) {
  con.type(AddZoe);
  con.backend.at_end = [&] { throw std::bad_alloc(); };
  EXPECT_EQ(run(), FatalErrorStatus);
  EXPECT_EQ(end.signal, 0);
  EXPECT_TRUE(end.fatal);
  EXPECT_EQ(read_file("addrlist.save"), file_image(zoe));
  EXPECT_EQ(reported(),
            "addrlist: unsaved records written to addrlist.save\n"
            "addrlist: fatal error: std::bad_alloc\n");
}

TEST_F(EndingTest, FatalErrorWithNothingUnsavedOnlySaysWhat) {
  // An int is no std::exception, so the catch-all supplies the text.
  con.backend.at_end = [&] { throw 42; };
  EXPECT_EQ(run(), FatalErrorStatus);
  EXPECT_EQ(reported(), "addrlist: fatal error: unknown exception\n");
  EXPECT_TRUE(dir.entries().empty());
}

// The name goes to the terminal: its control characters (C1 ones too) and
// the bytes that are not UTF-8 are shown, not obeyed.
TEST_F(EndingTest, ControlBytesOfTheNameAreEscapedInTheLine) {
  // E9 lacks its continuation bytes and C2 9B is a C1 control, so each of these bytes is escaped
  // in octal, as E9 to \351; C3 A9 is a printable character and stays.
  const std::string name = "a\rb\x1b[2J\xe9\xc2\x9b\xc3\xa9.dat";
  write_file(name, "");
  con.type(std::string("Enter ") + AddZoe);
  EXPECT_EQ(run(name), 128 + SIGHUP);
  EXPECT_EQ(read_file(name + ".save"), file_image(zoe));
  EXPECT_EQ(std::string(end.unsaved),
            "addrlist: unsaved records written to a\\015b\\033[2J\\351\\302\\233\xc3\xa9.dat.save\n");
}

// When every allocation fails, the end needs none: the recovery file is
// written and both lines are said, with the fatal status.
TEST_F(EndingTest, FatalEndWhenEveryAllocationFailsNeedsNoMemory) {
  con.type(AddZoe);
  // Filled only inside at_end, so the Add still gets its memory and just the ending runs without.
  std::optional<EveryAllocationFails> failing;
  con.backend.at_end = [&] {
    failing.emplace();
    throw std::bad_alloc();
  };
  int status = run();
  // reported() builds a std::string, which could not be allocated here, so stderr is redirected by
  // plain descriptor calls.
  int saved_stderr = ::dup(STDERR_FILENO);
  int file = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(file, STDERR_FILENO);
  report_abnormal_end(end);
  ::dup2(saved_stderr, STDERR_FILENO);
  ::close(saved_stderr);
  ::close(file);
  // Allocation must work again before the checks, whose strings need it.
  failing.reset();
  EXPECT_EQ(status, FatalErrorStatus);
  EXPECT_TRUE(end.out_of_memory);
  EXPECT_EQ(read_file("addrlist.save"), file_image(zoe));
  EXPECT_EQ(read_file("stderr.txt"),
            "addrlist: unsaved records written to addrlist.save\n"
            "addrlist: fatal error: std::bad_alloc\n");
}

}  // namespace
