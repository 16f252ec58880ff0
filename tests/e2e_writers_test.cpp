// The built program in a real terminal beside another writer of its data
// file: two instances saving at once, and the records a signal saved aside
// offered at the next start.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "file_fixtures.h"
#include "tmux.h"

namespace {

const address ann = make_address("Ann", "Adams");
const std::vector<std::string> zoe_texts = {"Zoe", "Zed", "9 Quay", "Tenby", "DY", "SA70", "555"};
const std::vector<std::string> bob_texts = {"Bob", "Brown", "2 Lane", "Hull", "HU", "HU1", "222"};

// Whether the process is stopped by a signal, as /proc tells.
bool stopped(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t end = stat.rfind(')');
  return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] == 'T';
}

address record_of(const std::vector<std::string>& texts) {
  return make_address(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6]);
}

// The program on people.dat in `dir`; with `stop_at`, the test build that
// stops at a known step of its file system calls (tests/stepped_program.cpp).
struct Instance {
  Instance(const TempDir& dir, const std::string& stop_at = "")
      : pane({stop_at.empty() ? ADDRLIST_BINARY : ADDRLIST_STEPPED_BINARY, "people.dat"}, options(dir, stop_at)) {}

  static TmuxOptions options(const TempDir& dir, const std::string& stop_at) {
    TmuxOptions options;
    options.directory = dir.path("");
    options.env.push_back("XDG_STATE_HOME=" + dir.path("state"));
    if (!stop_at.empty()) options.env.push_back("ADDRLIST_STOP_AT=" + stop_at);
    return options;
  }
  void enter(std::string_view text) {
    pane.type(text);
    pane.keys({"Enter"});
  }
  void add(const std::vector<std::string>& texts) {
    enter("1");
    pane.await("Add Record Mode");
    pane.keys({"Enter"});
    for (const std::string& text : texts) enter(text);
    pane.await("Select Number of Choice:");
  }
  void save() {
    enter("6");
    pane.await("Enter name of file:");
    enter("people.dat");
  }

  Tmux pane;
};

// The first instance stops inside its save, after its look at the file and
// before its rename (at its first write); the second saves meanwhile. It
// waits for the first, then keeps what the first wrote beside its own.
TEST(EndToEndWriters, TheSecondOfTwoSavesAtOnceWaitsAndKeepsTheFirstOnesRecords) {
  TempDir dir;
  write_file(dir.path("people.dat"), file_image(ann));
  Instance first(dir, "write 0 " + std::to_string(SIGSTOP)), second(dir);
  for (Instance* instance : {&first, &second}) {
    instance->pane.await("Total of 1 records in file.");
    instance->pane.keys({"Enter"});
    instance->pane.await("Select Number of Choice:");
  }
  first.add(zoe_texts);
  second.add(bob_texts);
  first.save();
  ASSERT_TRUE(first.pane.wait_until([&] { return stopped(first.pane.pid()); })) << first.pane.screen();
  second.save();
  second.pane.await("people.dat is being written by another program");
  second.pane.await("waiting...");
  EXPECT_EQ(read_file(dir.path("people.dat")), file_image(ann));
  ASSERT_EQ(::kill(first.pane.pid(), SIGCONT), 0);
  first.pane.await("file saved");
  second.pane.await("people.dat has changed on disk since it was read");
  second.pane.await("file saved");
  EXPECT_EQ(read_file(dir.path("people.dat")),
            file_image(ann) + file_image(record_of(bob_texts)) + file_image(record_of(zoe_texts)));
}

// A signal with records unsaved writes people.dat.save; the next start says
// so on its screen and, on Y, makes them the list, saved over the file.
TEST(EndToEndWriters, RecordsSavedAsideBySignalAreOfferedAtTheNextStart) {
  TempDir dir;
  write_file(dir.path("people.dat"), file_image(ann));
  {
    Instance ended(dir);
    ended.pane.await("Total of 1 records in file.");
    ended.pane.keys({"Enter"});
    ended.pane.await("Select Number of Choice:");
    ended.add(zoe_texts);
    ASSERT_EQ(::kill(ended.pane.pid(), SIGTERM), 0);
    ASSERT_EQ(ended.pane.wait_exit(), 128 + SIGTERM);
  }
  ASSERT_EQ(read_file(dir.path("people.dat.save")), file_image(ann) + file_image(record_of(zoe_texts)));
  Instance next(dir);
  next.pane.await("people.dat has unsaved records in people.dat.save");
  EXPECT_EQ(next.pane.row(2), " Load them? (Y/N)");
  next.pane.type("y");
  next.pane.await("Total of 2 records in file.");
  next.pane.keys({"Enter"});
  next.pane.await("Select Number of Choice:");
  next.enter("10");
  next.pane.await("people.dat loaded.  Save before exiting? (Y/N)");
  next.pane.type("y");
  next.pane.await("file saved");
  next.pane.keys({"Enter"});
  EXPECT_EQ(next.pane.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.path("people.dat")), file_image(ann) + file_image(record_of(zoe_texts)));
}

}  // namespace
