// The built program on terminals it cannot drive, and with NO_COLOR: a
// terminal type without cursor addressing or clearing is refused at once;
// NO_COLOR draws the screen in bold, blink and reverse only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "file_fixtures.h"
#include "tmux.h"

namespace {

// Terminal types of our own, compiled with tic into `dir`: each misses one
// of the two capabilities the screen needs.
constexpr char entries[] =
    "addrlist-nocup|can clear but not place the cursor,\n"
    "\tcols#80, lines#25, bel=^G, clear=\\E[H\\E[J,\n"
    "addrlist-noclear|can place the cursor but not clear,\n"
    "\tcols#80, lines#25, bel=^G, cup=\\E[%i%p1%d;%p2%dH,\n";

struct Refused {
  const char* term;
  bool own_entry;
};
void PrintTo(const Refused& refused, std::ostream* out) { *out << refused.term; }

class RefusedTerminal : public testing::TestWithParam<Refused> {};

TEST_P(RefusedTerminal, EndsAtOnceWithStatusOneNamingTheType) {
  TempDir dir;
  TmuxOptions options;
  options.term = GetParam().term;
  if (GetParam().own_entry) {
    write_file(dir.path("entries.src"), entries);
    CommandResult compiled = run_command({"tic", "-o", dir.path("terminfo"), dir.path("entries.src")});
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    options.env = {"TERMINFO=" + dir.path("terminfo")};
  }
  Tmux pane({ADDRLIST_BINARY}, options);
  EXPECT_EQ(pane.wait_exit(), 1) << pane.screen();
  std::string message = "addrlist: terminal type '" + std::string(GetParam().term) + "' cannot show the screen";
  EXPECT_EQ(pane.row(1), message) << pane.screen();
  EXPECT_EQ(pane.row(2), "") << pane.screen();
}

std::string case_name(const testing::TestParamInfo<Refused>& refused) {
  std::string name;
  for (char c : std::string_view(refused.param.term))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Types, RefusedTerminal,
                         testing::Values(Refused{"dumb", false}, Refused{"addrlist-nocup", true},
                                         Refused{"addrlist-noclear", true}),
                         case_name);

// A keyboard that cannot be read (standard input open for writing only)
// ends the program as a fatal error with the system's reason, not as a
// hang-up.
TEST(TerminalFailures, AKeyboardThatCannotBeReadIsToldWithTheReason) {
  Tmux write_only({"sh", "-c", std::string("exec ") + ADDRLIST_BINARY + " 0>/dev/tty"});
  write_only.await("Select Number of Choice:");
  write_only.type("1");
  EXPECT_EQ(write_only.wait_exit(), 70) << write_only.screen();
  EXPECT_EQ(write_only.row(1), "addrlist: fatal error: cannot read the keyboard: Bad file descriptor")
      << write_only.screen();
}

// The SGR parameters of a capture, in order.
std::vector<int> sgr_parameters(const std::string& capture) {
  std::vector<int> parameters;
  for (std::size_t at = capture.find("\x1b["); at != std::string::npos; at = capture.find("\x1b[", at + 1)) {
    std::size_t end = capture.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || capture[end] != 'm') continue;
    std::istringstream fields(capture.substr(at + 2, end - at - 2));
    std::string field;
    bool any = false;
    while (std::getline(fields, field, ';')) {
      parameters.push_back(field.empty() ? 0 : std::stoi(field));
      any = true;
    }
    if (!any) parameters.push_back(0);
  }
  return parameters;
}

bool sets_a_colour(int parameter) {
  return (parameter >= 30 && parameter <= 38) || (parameter >= 40 && parameter <= 48) ||
         (parameter >= 90 && parameter <= 97) || (parameter >= 100 && parameter <= 107);
}

bool has(const std::vector<int>& parameters, int wanted) {
  return std::find(parameters.begin(), parameters.end(), wanted) != parameters.end();
}

// The exit question of a loaded file: the frame and text (bright yellow),
// the menu's input box (light grey background) and the blinking warning.
std::string capture_of_exit_question(const std::vector<std::string>& env) {
  TempDir dir;
  write_file(dir.path("empty.dat"), "");
  TmuxOptions options;
  options.directory = dir.path("");
  options.env = env;
  Tmux pane({ADDRLIST_BINARY, "empty.dat"}, options);
  if (!pane.wait_for("Total of 0 records in file.")) return "no load message:\n" + pane.screen();
  pane.keys({"Enter"});
  if (!pane.wait_for("Select Number of Choice:")) return "no menu:\n" + pane.screen();
  pane.type("10");
  std::string menu = pane.screen_with_attributes();
  pane.keys({"Enter"});
  if (!pane.wait_for("WARNING -- Current data will be lost if not saved!")) return "no question:\n" + pane.screen();
  return menu + pane.screen_with_attributes();
}

TEST(NoColor, DrawsBoldBlinkAndReverseButNoColour) {
  std::string capture = capture_of_exit_question({"NO_COLOR=1"});
  std::vector<int> parameters = sgr_parameters(capture);
  EXPECT_FALSE(std::any_of(parameters.begin(), parameters.end(), sets_a_colour)) << capture;
  EXPECT_TRUE(has(parameters, 1)) << "bold" << capture;
  EXPECT_TRUE(has(parameters, 5)) << "blink" << capture;
  EXPECT_TRUE(has(parameters, 7)) << "reverse" << capture;
}

TEST(NoColor, AnEmptyValueKeepsTheColours) {
  std::string capture = capture_of_exit_question({"NO_COLOR="});
  std::vector<int> parameters = sgr_parameters(capture);
  EXPECT_TRUE(std::any_of(parameters.begin(), parameters.end(), sets_a_colour)) << capture;
  EXPECT_FALSE(has(parameters, 7)) << capture;
}

// ---- What the program writes, byte for byte

// The program started in a pane only once every byte it writes is recorded;
// after it ends, "[ended]" is written.
struct Recorded {
  Recorded(const TempDir& dir, std::vector<std::string> command, const TmuxOptions& options)
      : log(dir.path("output")), pane(wrapped(std::move(command)), options) {
    pane.record_output(log);
    pane.keys({"Enter"});
  }
  static std::vector<std::string> wrapped(std::vector<std::string> command) {
    command.insert(command.begin(), {"sh", "-c", "read go; \"$@\"; status=$?; printf '[ended]'; exit $status", "sh"});
    return command;
  }
  [[nodiscard]] std::string output() const { return read_file(log); }
  [[nodiscard]] bool wrote(std::string_view bytes) const {
    return pane.wait_until([&] { return output().find(bytes) != std::string::npos; });
  }
  std::string log;
  Tmux pane;
};

// The cursor-shape sequence goes only where the terminal's description has
// it, or into tmux, which passes it on to the terminal outside.
TEST(CursorShape, IsSentWhereTheTerminalTakesIt) {
  struct Case {
    const char* term;
    bool in_tmux, sent;
  };
  for (Case c : {Case{"vt100", false, false}, Case{"vt220", false, false}, Case{"screen-256color", false, false},
                 Case{"vt220", true, true}, Case{"xterm-256color", false, true}, Case{"tmux-256color", false, true}}) {
    SCOPED_TRACE(std::string(c.term) + (c.in_tmux ? " in tmux" : ""));
    TempDir dir;
    TmuxOptions options;
    options.term = c.term;
    std::vector<std::string> command = {ADDRLIST_BINARY};
    if (!c.in_tmux) command.insert(command.begin(), {"env", "-u", "TMUX"});
    Recorded program(dir, command, options);
    ASSERT_TRUE(program.pane.wait_for("Select Number of Choice:")) << program.pane.screen();
    program.pane.type("10");
    program.pane.keys({"Enter"});
    ASSERT_EQ(program.pane.wait_exit(), 0);
    ASSERT_TRUE(program.wrote("[ended]"));
    std::string output = program.output();
    for (const char* shape : {"\x1b[0 q", "\x1b[2 q"})  // the default at the end, the block at the menu
      EXPECT_EQ(output.find(shape) != std::string::npos, c.sent) << shape;
  }
}

// A Latin-1 locale, made with localedef into `dir` for LOCPATH.
std::vector<std::string> latin1_locale(const TempDir& dir) {
  CommandResult made = run_command({"localedef", "-i", "de_DE", "-f", "ISO-8859-1", dir.path("de_DE.ISO-8859-1")});
  if (made.status != 0 && made.status != 1) throw std::runtime_error("localedef failed: " + made.err);
  return {"LOCPATH=" + dir.path(""), "LC_ALL=de_DE.ISO-8859-1"};
}

// Under a locale whose character set is not UTF-8, the screen is written in
// that set: the frame in the terminal's line-drawing characters, a glyph the
// set lacks as '?'; typed bytes are read in it.
TEST(Charset, ALatinOneLocaleIsWrittenAndReadInLatinOne) {
  TempDir dir;
  TmuxOptions options;
  options.directory = dir.path("");
  options.env = latin1_locale(dir);
  // α (cp437 0xE0) has no Latin-1 byte; ü (0x81) has one.
  write_file(dir.path("people.dat"), file_image(make_address("\x81rs", "\xE0lpha")));
  Recorded program(dir, {ADDRLIST_BINARY, "people.dat"}, options);
  ASSERT_TRUE(program.pane.wait_for("Total of 1 records in file.")) << program.pane.screen();
  program.pane.keys({"Enter"});
  program.pane.type("8");
  program.pane.keys({"Enter"});
  ASSERT_TRUE(program.pane.wait_for("?lpha")) << program.pane.screen();
  EXPECT_TRUE(program.wrote("\xFCrs"));
  program.pane.keys({"Escape"});
  ASSERT_TRUE(program.pane.wait_for("Select Number of Choice:"));
  program.pane.type("1");
  program.pane.keys({"Enter"});
  ASSERT_TRUE(program.pane.wait_for("Add Record Mode"));
  program.pane.keys({"Enter"});
  program.pane.send_bytes("Ren\xE9\rZo\xEB\r\r\r\r\r\r");
  ASSERT_TRUE(program.pane.wait_for("Select Number of Choice:"));
  program.pane.type("6");
  program.pane.keys({"Enter"});
  ASSERT_TRUE(program.pane.wait_for("Enter name of file:"));
  program.pane.type("out.dat");
  program.pane.keys({"Enter"});
  ASSERT_TRUE(program.pane.wait_until([&] { return read_file(dir.path("out.dat")).size() == 244; }))
      << program.pane.screen();
  // é and ë are cp437's 0x82 and 0x89; the records in order of last name.
  EXPECT_EQ(read_file(dir.path("out.dat")),
            file_image(make_address("Ren\x82", "Zo\x89")) + file_image(make_address("\x81rs", "\xE0lpha")));
  std::string output = program.output();
  EXPECT_NE(output.find("l" + std::string(78, 'q') + "k"), std::string::npos) << "the frame's top in line drawing";
  EXPECT_EQ(output.find("\xE2\x95"), std::string::npos) << "no UTF-8 box drawing";
}

// A UTF-8 locale that is not installed is taken as C.UTF-8; the C locale,
// whose character set is ASCII, gets the line-drawing frame; so does a
// locale that is not installed and not UTF-8, and the program says why. A
// locale whose character set is installed but not the rest is used for
// its character set.
TEST(Charset, AMissingLocaleIsCUtf8OrAsciiAndOnlyAnAsciiFallbackIsSaid) {
  const std::string warning =
      "addrlist: cannot use the locale \"xx_XX.bogus\": it is not installed; the screen is drawn in ASCII and "
      "line-drawing characters\r\n";
  struct Case {
    std::vector<std::string> env;
    bool utf8, warned;
  };
  for (const Case& c : {Case{{"LC_ALL=xx_YY.UTF-8"}, true, false}, Case{{"LC_ALL=C"}, false, false},
                        Case{{"LC_ALL=xx_XX.bogus"}, false, true},
                        Case{{"LC_ALL=", "LANG=xx_XX.bogus", "LC_CTYPE=C.UTF-8"}, true, false}}) {
    SCOPED_TRACE(c.env.back());
    TempDir dir;
    TmuxOptions options;
    options.env = c.env;
    Recorded program(dir, {ADDRLIST_BINARY}, options);
    ASSERT_TRUE(program.pane.wait_for("Select Number of Choice:")) << program.pane.screen();
    const std::string in_utf8 = "╔═", in_line_drawing = "l" + std::string(78, 'q') + "k";
    EXPECT_TRUE(program.wrote(c.utf8 ? in_utf8 : in_line_drawing));
    std::string output = program.output();
    EXPECT_EQ(output.find(c.utf8 ? in_line_drawing : in_utf8), std::string::npos);
    EXPECT_EQ(output.find("cannot use the locale") != std::string::npos, c.warned) << output.substr(0, 200);
    if (c.warned) {
      EXPECT_NE(output.find(warning), std::string::npos) << "said in one line";
    }
  }
}

}  // namespace
