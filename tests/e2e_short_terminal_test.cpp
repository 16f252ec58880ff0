// The built program on a terminal of 24 rows, the size most terminals open
// at: every screen of it shows whole, the frame's bottom line left out.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "file_fixtures.h"
#include "tmux.h"

namespace {

constexpr int Rows = 24;

// What is wrong with a screen of the program drawn on 24 rows: the frame's
// top, its sides on every other row, nothing below, the cursor on screen.
std::string frame_fault(const Tmux& pane) {
  std::vector<std::string> rows = pane.rows();
  if (rows.size() != Rows) return "the pane has " + std::to_string(rows.size()) + " rows";
  if (rows[0].rfind("╔═", 0) != 0) return "row 1 is no frame top";
  for (int row = 1; row < Rows; ++row) {
    const std::string& text = rows[static_cast<std::size_t>(row)];
    std::string_view side = "║";
    if (text.rfind(side, 0) != 0 || text.size() < side.size() || text.substr(text.size() - side.size()) != side)
      return "row " + std::to_string(row + 1) + " is not inside the frame";
  }
  if (pane.cursor().y > Rows) return "the cursor is below the terminal";
  return "";
}

struct Step {
  const char* keys;  // typed, then Enter where `enter` says
  bool enter;
  const char* shows;  // a text of the screen that comes
  bool framed = true;  // the load's message at start-up has the whole screen
};

// Every screen, from the start-up message to the question at the exit; the
// text each shows must appear, and the frame round it.
TEST(ShortTerminal, EveryScreenShowsWholeOnTwentyFourRows) {
  TempDir dir;
  write_file(dir.path("people.dat"),
             file_image(make_address("Ann", "Adams", "1 Elm")) + file_image(make_address("Zoe", "Zed", "9 Quay")));
  TmuxOptions options;
  options.directory = dir.path("");
  options.height = Rows;
  options.env = {"SHELL=/bin/sh"};
  Tmux pane({ADDRLIST_BINARY, "people.dat"}, options);
  const Step steps[] = {
      {"", false, "Total of 2 records in file.", false},
      {"", true, "Select Number of Choice:"},
      {"1", true, "Add Record Mode"},
      {"x", false, "first name:"},
      {"", true, "Select Number of Choice:"},
      {"2", true, "first name:"},
      {"Ann", true, "last name:"},
      {"Adams", true, "Ok to delete? (Y/N)"},
      {"n", false, "Select Number of Choice:"},
      {"3", true, "Labels sent to file"},
      {"x", false, "Select Number of Choice:"},
      {"4", true, "first name:"},
      {"Ann", true, "last name:"},
      {"Adams", true, "1 Elm"},
      {"x", false, "Select Number of Choice:"},
      {"4", true, "first name:"},
      {"No", true, "last name:"},
      {"One", true, "name not found, press <CR> to continue..."},
      {"", true, "Select Number of Choice:"},
      {"5", true, "first name:"},
      {"Zoe", true, "last name:"},
      {"Zed", true, "9 Quay"},
      {"x", false, "9 Quay"},
      {"", true, "9 Quay"},
      {"", true, "9 Quay"},
      {"", true, "9 Quay"},
      {"", true, "9 Quay"},
      {"", true, "9 Quay"},
      {"", true, "9 Quay"},
      {"", true, "Select Number of Choice:"},
      {"8", true, "Browse List Mode"},
      {"", true, "Zed"},
      {"x", false, "Select Number of Choice:"},
      {"7", true, "already loaded.  Load new file? (Y/N)"},
      {"n", false, "Select Number of Choice:"},
      {"10", true, "people.dat loaded.  Save before exiting? (Y/N)"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.keys) + (step.enter ? " Enter" : "") + " -> " + step.shows);
    if (*step.keys) pane.type(step.keys);
    if (step.enter) pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for(step.shows)) << pane.screen();
    if (step.framed) {
      EXPECT_EQ(frame_fault(pane), "") << pane.screen();
    }
  }
  pane.keys({"Escape"});
  ASSERT_TRUE(pane.wait_for("Select Number of Choice:"));
  pane.type("6");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Enter name of file:"));
  EXPECT_EQ(frame_fault(pane), "") << pane.screen();
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("cannot save file"));
  EXPECT_EQ(frame_fault(pane), "") << pane.screen();
  pane.type("x");
  ASSERT_TRUE(pane.wait_for("Select Number of Choice:"));
  pane.type("9");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("to return to program.")) << pane.screen();
  pane.type("exit");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Select Number of Choice:")) << pane.screen();
  EXPECT_EQ(frame_fault(pane), "") << pane.screen();
  pane.type("10");  // the failed save left no file current, and nothing was changed
  pane.keys({"Enter"});
  EXPECT_EQ(pane.wait_exit(), 0) << pane.screen();
}

// Ctrl-L is no key: in Browse, where any key shows the next record, it
// only draws the same record again.
TEST(ShortTerminal, CtrlLInBrowseRepaintsTheSameRecord) {
  TempDir dir;
  write_file(dir.path("people.dat"), file_image(make_address("Ann", "Adams")) + file_image(make_address("Zoe", "Zed")));
  TmuxOptions options;
  options.directory = dir.path("");
  options.height = Rows;
  Tmux pane({ADDRLIST_BINARY, "people.dat"}, options);
  ASSERT_TRUE(pane.wait_for("Total of 2 records in file."));
  pane.keys({"Enter"});
  pane.type("8");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Adams")) << pane.screen();
  pane.keys({"C-l", "Up"});  // Up on the first record is silent
  pane.keys({"Up"});         // and rings the second time
  ASSERT_TRUE(pane.wait_until([&] { return pane.bells() == 1; })) << pane.screen();
  EXPECT_TRUE(pane.wait_for("Adams")) << pane.screen();
  EXPECT_EQ(frame_fault(pane), "") << pane.screen();
}

}  // namespace
