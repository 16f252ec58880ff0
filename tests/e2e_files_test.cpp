// The built program in a real terminal with a data file: a record added and
// saved, labels written, the shell visited, and the exit's save.
#include <gtest/gtest.h>

#include "file_fixtures.h"
#include "tmux.h"

namespace {

TEST(EndToEndFiles, LoadAddSaveLabelsShellAndSaveAtExit) {
  TempDir dir;
  write_file(dir.path("people.dat"),
             file_image(make_address("Quinta", "Fernby", "4 Willow Way", "Ashcombe", "ZZ", "AB1 2CD", "01632 960")));
  TmuxOptions options;
  options.directory = dir.path("");
  options.env = {"SHELL=/bin/sh"};
  Tmux pane({ADDRLIST_BINARY, "people.dat"}, options);
  auto wait = [&](const char* text) { pane.await(text); };
  auto enter = [&](std::string_view text) {
    pane.type(text);
    pane.keys({"Enter"});
  };

  wait("Total of 1 records in file.");
  pane.keys({"Enter"});
  wait("Select Number of Choice:");

  enter("1");
  wait("Add Record Mode");
  pane.keys({"Enter"});
  for (const char* text : {"Ann", "Adams", "2 Oak Rd", "Bexley", "KT", "DA5 1AA", "555"}) enter(text);
  wait("Select Number of Choice:");

  enter("6");
  wait("Enter name of file:");
  enter("people.dat");
  wait("press <CR> to continue...");
  EXPECT_NE(pane.screen().find("file saved"), std::string::npos) << pane.screen();
  pane.keys({"Enter"});
  wait("Select Number of Choice:");

  enter("3");
  wait("Labels sent to file \"label.txt\"");
  pane.keys({"Enter"});
  wait("Select Number of Choice:");

  enter("9");
  wait("Type \"EXIT\" to return to program.");
  enter("echo shell-$((6*7))");
  wait("shell-42");
  enter("exit");
  wait("Select Number of Choice:");

  enter("10");
  wait("people.dat loaded.  Save before exiting? (Y/N)");
  pane.type("y");
  wait("file saved");
  pane.keys({"Enter"});
  EXPECT_EQ(pane.wait_exit(), 0);
  Tmux::Modes modes = pane.terminal_modes();
  EXPECT_EQ(modes.after, modes.before);

  const std::string expected_data =
      file_image(make_address("Ann", "Adams", "2 Oak Rd", "Bexley", "KT", "DA5 1AA", "555")) +
      file_image(make_address("Quinta", "Fernby", "4 Willow Way", "Ashcombe", "ZZ", "AB1 2CD", "01632 960"));
  EXPECT_EQ(read_file(dir.path("people.dat")), expected_data);
  EXPECT_EQ(read_file(dir.path("label.txt")),
            "Ann Adams\r\n2 Oak Rd\r\nBexley, KT   DA5 1AA\r\n\r\n"
            "Quinta Fernby\r\n4 Willow Way\r\nAshcombe, ZZ   AB1 2CD\r\n\r\n");
}

}  // namespace

namespace {

// "--" ends the options: a file may be called --help; further arguments are ignored.
TEST(EndToEndFiles, DoubleDashLoadsAFileNamedLikeAnOption) {
  TempDir dir;
  write_file(dir.path("--help"), file_image(make_address("Ann", "Adams")) + file_image(make_address("Bo", "Binns")));
  TmuxOptions options;
  options.directory = dir.path("");
  Tmux pane({ADDRLIST_BINARY, "--", "--help", "other.dat"}, options);
  EXPECT_TRUE(pane.wait_for("Total of 2 records in file.")) << pane.screen();
  EXPECT_NE(pane.row(1).find("File loaded...."), std::string::npos) << pane.screen();  // whole screen: row 1
  pane.keys({"Enter"});
  EXPECT_TRUE(pane.wait_for("Select Number of Choice:")) << pane.screen();
  pane.type("10");
  pane.keys({"Enter"});
  EXPECT_TRUE(pane.wait_for("--help loaded.  Save before exiting? (Y/N)")) << pane.screen();
  pane.type("n");
  EXPECT_EQ(pane.wait_exit(), 0);
  Tmux::Modes modes = pane.terminal_modes();
  EXPECT_EQ(modes.after, modes.before);
}

// A copy that a save writing over the file in place left behind is offered
// at the next start, before the load. Kept (N), it stays through the next
// save, itself in place to keep the second link, which holds none of its
// records: that save's own copy goes to the state directory, and goes.
TEST(EndToEndFiles, CopyLeftByAnUnfinishedSaveIsOfferedAtStartAndOutlivesTheNextSave) {
  TempDir dir;
  const address quinta = make_address("Quinta", "Fernby");
  const std::string copy = std::filesystem::canonical(dir.path("")).string() + "/a.dat.addrlist-old";
  write_file(copy, "the bytes before");  // made before the file is written over
  write_file(dir.path("a.dat"), file_image(quinta));
  std::filesystem::create_hard_link(dir.path("a.dat"), dir.path("b.dat"));
  TmuxOptions options;
  options.directory = dir.path("");
  options.env = {"XDG_STATE_HOME=" + dir.path("state")};
  Tmux pane({ADDRLIST_BINARY, "a.dat"}, options);
  pane.await("a.dat was being saved when the program stopped");
  const std::string told = " its earlier contents are in " + copy;
  EXPECT_EQ(pane.row(2).substr(0, told.size()), told) << pane.screen();
  pane.await("Load the earlier contents? (Y/N)");
  pane.type("n");
  pane.await("its earlier contents stay in " + copy);
  pane.keys({"Enter"});
  pane.await("Total of 1 records in file.");
  pane.keys({"Enter"});
  pane.await("Select Number of Choice:");
  pane.type("6");
  pane.keys({"Enter"});
  pane.await("Enter name of file:");
  pane.type("a.dat");
  pane.keys({"Enter"});
  pane.await("file saved");
  pane.keys({"Enter"});
  pane.await("Select Number of Choice:");
  EXPECT_EQ(read_file(copy), "the bytes before");
  EXPECT_EQ(read_file(dir.path("b.dat")), file_image(quinta));
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"a.dat", "b.dat", "a.dat.addrlist-old", "state"}));
  EXPECT_EQ(dir.entries("state/addrlist"), std::set<std::string>{});
  pane.type("10");
  pane.keys({"Enter"});
  pane.await("a.dat loaded.  Save before exiting? (Y/N)");
  pane.type("n");
  EXPECT_EQ(pane.wait_exit(), 0);
}

}  // namespace
