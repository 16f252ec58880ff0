// The built program in a real terminal: Ctrl-Z while a shell without job
// control of its own (/bin/cat) has the terminal.
#include <gtest/gtest.h>

#include <string>

#include "tmux.h"

namespace {

const std::string binary = ADDRLIST_BINARY;

bool at_menu(const Tmux& pane) { return pane.wait_for("Select Number of Choice:"); }

// A row that ends with the line as the terminal echoed it (after a "^Z"
// perhaps), and below it the line as cat wrote it back.
bool cat_answered(const Tmux& pane, const std::string& line) {
  return pane.wait_until([&] {
    std::vector<std::string> rows = pane.rows();
    for (std::size_t i = 0; i + 1 < rows.size(); ++i)
      if (rows[i].ends_with(line) && rows[i + 1] == line) return true;
    return false;
  });
}

// cat in the command shell: it echoes and answers in the terminal's normal
// mode, and Ctrl-D ends it, bringing the program back.
void use_cat_and_leave(Tmux& pane, const std::string& line) {
  pane.type(line);
  pane.keys({"Enter"});
  ASSERT_TRUE(cat_answered(pane, line)) << pane.screen();
  pane.keys({"C-d"});
  ASSERT_TRUE(at_menu(pane)) << pane.screen();
}

// Started straight from the terminal, nobody is there to stop for: Ctrl-Z
// stops neither the program nor cat, and "fg" is only a line that cat gets.
TEST(ShellStop, CtrlZWithNoJobControlAboveChangesNothing) {
  TmuxOptions options;
  options.env = {"SHELL=/bin/cat"};
  Tmux pane({binary}, options);
  ASSERT_TRUE(at_menu(pane)) << pane.screen();
  pane.type("9");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Type \"EXIT\" to return to program.")) << pane.screen();
  pane.keys({"C-z"});
  use_cat_and_leave(pane, "fg");
  pane.type("10");
  pane.keys({"Enter"});
  EXPECT_EQ(pane.wait_exit(), 0) << pane.screen();
  Tmux::Modes modes = pane.terminal_modes();
  EXPECT_EQ(modes.after, modes.before);
}

// Under a shell with job control, Ctrl-Z stops the program with cat; "fg"
// there continues both, cat still in the terminal's normal mode.
TEST(ShellStop, CtrlZThenFgFromTheUsersShellGoesOnWithCat) {
  TmuxOptions options;
  options.env = {"PS1=outer$ "};
  Tmux pane({"bash", "--norc", "--noprofile", "-i"}, options);
  ASSERT_TRUE(pane.wait_for("outer$")) << pane.screen();
  pane.type("clear; SHELL=/bin/cat '" + binary + "'");
  pane.keys({"Enter"});
  ASSERT_TRUE(at_menu(pane)) << pane.screen();
  pane.type("9");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Type \"EXIT\" to return to program.")) << pane.screen();
  pane.keys({"C-z"});
  ASSERT_TRUE(pane.wait_for("Stopped")) << pane.screen();
  pane.type("fg");
  pane.keys({"Enter"});
  use_cat_and_leave(pane, "after fg");
  pane.type("10");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("outer$")) << pane.screen();
  pane.type("echo status=$?");  // fg's status: the program's
  pane.keys({"Enter"});
  EXPECT_TRUE(pane.wait_for("status=0")) << pane.screen();
  pane.type("exit");
  pane.keys({"Enter"});
  EXPECT_EQ(pane.wait_exit(), 0) << pane.screen();
}

// A shell with job control that stops itself ("suspend") stops the program
// too; "fg" gives the terminal back to that shell, and "exit" there returns.
TEST(ShellStop, AShellThatSuspendsItselfIsContinuedOnFg) {
  TmuxOptions options;
  options.env = {"PS1=outer$ "};
  Tmux pane({"bash", "--norc", "--noprofile", "-i"}, options);
  ASSERT_TRUE(pane.wait_for("outer$")) << pane.screen();
  pane.type("clear; SHELL=/bin/bash '" + binary + "'");
  pane.keys({"Enter"});
  ASSERT_TRUE(at_menu(pane)) << pane.screen();
  pane.type("9");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Type \"EXIT\" to return to program.")) << pane.screen();
  pane.type("PS1='inner$ '; suspend");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Stopped")) << pane.screen();
  pane.type("fg");
  pane.keys({"Enter"});
  pane.type("echo inner-$((6*7))");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("inner-42")) << pane.screen();
  pane.type("exit");
  pane.keys({"Enter"});
  ASSERT_TRUE(at_menu(pane)) << pane.screen();
  pane.type("10");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("outer$")) << pane.screen();
}

}  // namespace
