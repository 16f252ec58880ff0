// The built program in a real terminal: the main screen, the menu's choice,
// the way out, the terminal's size, signals, and the keys as tmux sends them.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "tmux.h"

namespace {

using namespace std::chrono_literals;

const std::string binary = ADDRLIST_BINARY;

std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// A row inside the frame with `text` starting at screen column `col`.
std::string framed(int col, std::string_view text) {
  std::string inside = std::string(static_cast<std::size_t>(col - 2), ' ') + std::string(text);
  inside.resize(78, ' ');
  return "║" + inside + "║";
}

const std::string top_row = "╔" + repeat("═", 78) + "╗";
const std::string bottom_row = "╚" + repeat("═", 78) + "╝";
constexpr Tmux::Cursor box_start{52, 23, true};

TmuxOptions with_term(const char* term) {
  TmuxOptions options;
  options.term = term;
  return options;
}

TmuxOptions sized(int width, int height) {
  TmuxOptions options;
  options.width = width;
  options.height = height;
  return options;
}

struct Program {
  explicit Program(const TmuxOptions& options = {}) : pane({binary}, options) {}
  // Waits for the main screen with the cursor in the selection box.
  [[nodiscard]] bool at_menu() const {
    return pane.wait_until(
        [&] { return pane.row(23) == framed(26, "Select Number of Choice:") && pane.row(25) == bottom_row; });
  }
  [[nodiscard]] bool cursor_at(int x) const {
    return pane.wait_until([&] { return pane.cursor() == Tmux::Cursor{x, 23, true}; });
  }
  [[nodiscard]] bool box_shows(std::string_view text) const {
    return pane.wait_until(
        [&] { return pane.row(23) == framed(26, "Select Number of Choice:  " + std::string(text)); });
  }
  Tmux pane;
};

// The main screen at the terminal's top-left, nothing beside or below it,
// in a terminal of `height` rows.
std::vector<std::string> main_screen(std::size_t height = 25) {
  std::vector<std::string> rows = {top_row, framed(2, "")};
  for (const char* line : {"1.  Add A Record", "2.  Remove A Record", "3.  Write Labels To Disk",
                           "4.  Display A Record", "5.  Edit A Record", "6.  Save The File", "7.  Retrieve The File",
                           "8.  Browse Through List", "9.  DOS Shell", "10.  Exit Program"}) {
    rows.push_back(framed(26, line));
    rows.push_back(framed(2, ""));
  }
  rows.push_back(framed(26, "Select Number of Choice:"));
  rows.push_back(framed(2, ""));
  rows.push_back(bottom_row);
  rows.resize(height);
  return rows;
}

// ---- The main screen and the menu

TEST(Spine, ShowsTheMainScreenWithTheCursorInTheBox) {
  Program program;
  ASSERT_TRUE(program.at_menu()) << program.pane.screen();
  EXPECT_EQ(program.pane.rows(), main_screen()) << program.pane.screen();
  EXPECT_TRUE(program.cursor_at(box_start.x));
  EXPECT_TRUE(program.pane.alternate_screen());
  // Yellow text, white numbers, the box light grey: colours as on the PC.
  std::string coloured = program.pane.screen_with_attributes();
  EXPECT_NE(coloured.find("\x1b[93m\x1b[40m╔"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[97m10\x1b[93m.  Exit Program"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("Choice:  \x1b[47m   \x1b[40m"), std::string::npos) << coloured;
}

TEST(Spine, ShowsTheMainScreenUnderEachTerminalType) {
  for (const char* term : {"tmux-256color", "screen-256color", "xterm-256color", "linux", "no-such-terminal"}) {
    SCOPED_TRACE(term);
    Program program(with_term(term));
    ASSERT_TRUE(program.at_menu()) << program.pane.screen();
    EXPECT_EQ(program.pane.rows(), main_screen()) << program.pane.screen();
    program.pane.type("12");
    program.pane.keys({"Home", "DC"});
    EXPECT_TRUE(program.box_shows("2")) << program.pane.screen();
    program.pane.keys({"BSpace", "DC"});  // the tone at the start, then the box empty
    program.pane.type("10");
    program.pane.keys({"Enter"});
    EXPECT_EQ(program.pane.wait_exit(), 0) << program.pane.screen();
    Tmux::Modes modes = program.pane.terminal_modes();
    EXPECT_EQ(modes.after, modes.before);
  }
}

TEST(Spine, RefusesAChoiceOutOfRangeAndKeepsTheText) {
  Program program;
  ASSERT_TRUE(program.at_menu());
  program.pane.type("11");
  ASSERT_TRUE(program.cursor_at(box_start.x + 2));
  program.pane.keys({"Enter"});
  EXPECT_TRUE(program.cursor_at(box_start.x));  // edited again from the start
  EXPECT_TRUE(program.box_shows("11"));
  EXPECT_EQ(program.pane.row(3), framed(26, "1.  Add A Record"));
  program.pane.keys({"End"});  // read after the Enter: the program is still at the menu
  EXPECT_TRUE(program.cursor_at(box_start.x + 2));
  EXPECT_FALSE(program.pane.wait_exit(0ms));
}

TEST(Spine, TenEndsWithStatusZeroAndGivesTheTerminalBack) {
  for (const char* term : {"tmux-256color", "xterm-256color", "linux"}) {
    SCOPED_TRACE(term);
    Program program(with_term(term));
    ASSERT_TRUE(program.at_menu());
    program.pane.type("10");
    program.pane.keys({"Enter"});
    EXPECT_EQ(program.pane.wait_exit(), 0) << program.pane.screen();
    Tmux::Modes modes = program.pane.terminal_modes();
    EXPECT_EQ(modes.after, modes.before);
    EXPECT_FALSE(program.pane.alternate_screen());
    EXPECT_TRUE(program.pane.cursor().visible);
    // Nothing of the program is left in sight, also where there is no
    // alternate screen to leave (linux): there the cleared screen is drawn.
    for (const std::string& row : program.pane.rows()) EXPECT_EQ(row, "") << program.pane.screen();
  }
}

// ---- Keys as tmux sends them

TEST(Spine, EditingKeysReachTheLineEditor) {
  Program program;
  ASSERT_TRUE(program.at_menu());
  program.pane.type("12");
  ASSERT_TRUE(program.cursor_at(54));
  program.pane.keys({"C-Left"});
  EXPECT_TRUE(program.cursor_at(52));
  program.pane.keys({"End"});
  EXPECT_TRUE(program.cursor_at(54));
  program.pane.keys({"Left"});
  EXPECT_TRUE(program.cursor_at(53));
  program.pane.keys({"Escape"});
  EXPECT_TRUE(program.cursor_at(52));
  program.pane.keys({"C-Right"});
  EXPECT_TRUE(program.cursor_at(54));
  program.pane.keys({"Home", "DC"});
  EXPECT_TRUE(program.box_shows("2"));
  EXPECT_TRUE(program.cursor_at(52));
  program.pane.keys({"End", "BSpace"});
  EXPECT_TRUE(program.box_shows(""));
  EXPECT_EQ(program.pane.bells(), 0);
  program.pane.keys({"BSpace"});  // nothing left of the cursor: the tone
  EXPECT_TRUE(program.pane.wait_until([&] { return program.pane.bells() == 1; }));
}

TEST(Spine, KeysTheEditorDoesNotKnowTypeNothing) {
  Program program;
  ASSERT_TRUE(program.at_menu());
  program.pane.keys({"M-a", "F10", "IC", "Tab", "C-c", "C-z", "PPage", "F12"});
  program.pane.send_bytes("\x1b[99~");   // a sequence nobody knows
  program.pane.send_bytes("\x1b[1;3D");  // Alt-Left
  program.pane.type("7");  // read after them all: Ctrl-C and Ctrl-Z are keys, not signals
  EXPECT_TRUE(program.box_shows("7")) << program.pane.screen();
  EXPECT_EQ(program.pane.bells(), 0);
  EXPECT_FALSE(program.pane.wait_exit(0ms));
}

TEST(Spine, LettersOfTheCharacterSetAreTypedAndOthersRing) {
  Program program;
  ASSERT_TRUE(program.at_menu());
  program.pane.type("é€");
  EXPECT_TRUE(program.pane.wait_for("Select Number of Choice:  é ")) << program.pane.screen();
  EXPECT_TRUE(program.cursor_at(box_start.x + 1));
  EXPECT_TRUE(program.pane.wait_until([&] { return program.pane.bells() == 1; }));
}

// ---- The terminal's size

TEST(Spine, TooSmallATerminalSaysSoAndKeepsTheKeysUntilItIsLargeEnough) {
  Program program(sized(70, 20));
  ASSERT_TRUE(program.pane.wait_for("addrlist needs a terminal of at least 80x24; this one is 70x20"))
      << program.pane.screen();
  program.pane.type("3");  // kept until the screen can be seen
  program.pane.keys({"C-l", "C-z"});
  program.pane.resize(80, 23);
  EXPECT_TRUE(program.pane.wait_for("this one is 80x23"));
  program.pane.type("1");
  program.pane.resize(80, 24);
  ASSERT_TRUE(program.box_shows("31")) << program.pane.screen();
  std::vector<std::string> expected = main_screen(24);
  expected[22] = framed(26, "Select Number of Choice:  31");
  EXPECT_EQ(program.pane.rows(), expected) << program.pane.screen();
  EXPECT_TRUE(program.cursor_at(box_start.x + 2));
  EXPECT_EQ(program.pane.bells(), 0);
}

TEST(Spine, ALargerTerminalShowsTheScreenAtItsTopLeft) {
  Program program(sized(100, 30));
  ASSERT_TRUE(program.pane.wait_until([&] { return program.pane.row(25) == bottom_row; })) << program.pane.screen();
  EXPECT_EQ(program.pane.row(1), top_row);
  EXPECT_EQ(program.pane.row(26), "");
  program.pane.resize(80, 25);
  ASSERT_TRUE(program.at_menu());
  EXPECT_EQ(program.pane.rows(), main_screen()) << program.pane.screen();
  program.pane.resize(50, 25);  // the message broken at a space
  EXPECT_TRUE(program.pane.wait_until([&] {
    return program.pane.row(1) == "addrlist needs a terminal of at least 80x24; this" &&
           program.pane.row(2) == "one is 50x25 (Ctrl-C ends it)";
  })) << program.pane.screen();
  program.pane.resize(90, 26);
  ASSERT_TRUE(program.at_menu());
  EXPECT_EQ(program.pane.rows(), main_screen(26)) << program.pane.screen();
}

// Ctrl-L draws every cell again, over text another program wrote on the
// terminal, and is no key: the box and the bell do not see it.
TEST(Spine, CtrlLRepaintsTheScreenAndIsNoKey) {
  for (int height : {25, 24}) {
    SCOPED_TRACE(height);
    Program program(sized(80, height));
    ASSERT_TRUE(program.pane.wait_until([&] { return program.pane.row(1) == top_row; }));
    program.pane.type("4");
    ASSERT_TRUE(program.cursor_at(box_start.x + 1));
    std::string tty = program.pane.query("#{pane_tty}");
    std::ofstream(tty) << "\x1b[2;3Hwritten over\x1b[30;1H" << std::flush;
    ASSERT_TRUE(program.pane.wait_for("written over"));
    program.pane.keys({"C-l"});
    std::vector<std::string> expected = main_screen(static_cast<std::size_t>(height));
    expected[22] = framed(26, "Select Number of Choice:  4");
    EXPECT_TRUE(program.pane.wait_until([&] { return program.pane.rows() == expected; })) << program.pane.screen();
    EXPECT_TRUE(program.cursor_at(box_start.x + 1));
    program.pane.keys({"Left", "Left"});  // the second one rings: Ctrl-L moved nothing
    EXPECT_TRUE(program.pane.wait_until([&] { return program.pane.bells() == 1; }));
  }
}

// ---- Signals

// At the menu the cursor shows; under the size message it is hidden.
TEST(Spine, AnEndingSignalOrACrashGivesTheTerminalBackAndEndsByIt) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT}) {
    for (int width : {80, 60}) {
      SCOPED_TRACE(std::to_string(signal_number) + " at width " + std::to_string(width));
      Program program(sized(width, 25));
      ASSERT_TRUE(width == 80 ? program.at_menu() : program.pane.wait_for("addrlist needs"));
      EXPECT_EQ(program.pane.cursor().visible, width == 80);
      ASSERT_EQ(kill(program.pane.pid(), signal_number), 0);
      EXPECT_EQ(program.pane.wait_exit(), 128 + signal_number);
      Tmux::Modes modes = program.pane.terminal_modes();
      EXPECT_EQ(modes.after, modes.before);
      EXPECT_FALSE(program.pane.alternate_screen());
      EXPECT_TRUE(program.pane.cursor().visible);
    }
  }
}

// ---- Without a terminal

TEST(Spine, WithoutATerminalItSaysSoAndEndsWithStatusOne) {
  CommandResult result = run_command({binary});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("needs a terminal"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

TEST(Spine, HelpAndVersionGoToStandardOutput) {
  CommandResult help = run_command({binary, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: addrlist [FILE]\n", 0), 0u) << help.out;
  CommandResult version = run_command({binary, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("addrlist 1.", 0), 0u) << version.out;
  EXPECT_EQ(version.err, "");
}

}  // namespace
