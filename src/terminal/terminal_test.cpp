// The terminal backend drawing into a real terminal emulator: a forked
// child opens the terminal of a tmux pane and shows every cp437 byte in
// every attribute; the test reads the pane back, colours included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bios_video.h"
#include "console_lifetime.h"
#include "cp437.h"
#include "file_fixtures.h"
#include "keyboard.h"
#include "keys.h"
#include "terminal.h"
#include "tmux.h"
#include "window.h"

namespace {

// Set in the child: the terminal is given up as after memory ran out.
bool abandon_at_end = false;

// Byte b drawn with attribute b, 32 to a row from the top-left; the
// bottom-right cell as well; then a wait for a key.
[[noreturn]] void draw_chart_on(const std::string& tty, const char* term) {
  int fd = open(tty.c_str(), O_RDWR | O_NOCTTY);
  dup2(fd, STDIN_FILENO);
  dup2(fd, STDOUT_FILENO);
  setenv("TERM", term, 1);
  setenv("LC_ALL", "C.UTF-8", 1);  // every glyph, whatever locale the tests run under
  std::string error;
  std::unique_ptr<Backend> terminal = open_terminal(error);
  if (!terminal) _exit(2);
  console_open(*terminal);
  for (int byte = 0; byte < 256; ++byte) {
    gotoxy(1 + byte % 32, 1 + byte / 32);
    write_char_attr(static_cast<std::uint8_t>(byte), static_cast<std::uint8_t>(byte));
  }
  gotoxy(80, 25);
  write_char_attr(0xBC, 0x0E);
  gotoxy(5, 12);
  set_cursor_shape(0x000D);
  try {
    getch();
  } catch (const ConsoleClosed&) {}
  if (abandon_at_end)
    abandon_terminal(std::move(terminal));
  else
    terminal.reset();
  _exit(0);
}

// One cell as tmux reports it: glyph, colours (-1 the default), bold, blink,
// reverse.
struct Shown {
  char32_t glyph = 0;
  int fg = -1, bg = -1;
  bool bold = false, blink = false, reverse = false;
  // The colours as seen: swapped by reverse, bold brightening the seen
  // foreground (as the Linux console does).
  [[nodiscard]] int seen_fg() const { return reverse ? bg : fg; }
  [[nodiscard]] int seen_bg() const { return reverse ? fg : bg; }
};

void apply_sgr(const std::vector<int>& params, Shown& pen) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    int p = params[i];
    if (p == 0)
      pen = Shown{};
    else if (p == 1)
      pen.bold = true;
    else if (p == 5)
      pen.blink = true;
    else if (p == 7)
      pen.reverse = true;
    else if (p == 27)
      pen.reverse = false;
    else if (p == 22)
      pen.bold = false;
    else if (p == 25)
      pen.blink = false;
    else if (p >= 30 && p <= 37)
      pen.fg = p - 30;
    else if (p >= 90 && p <= 97)
      pen.fg = p - 90 + 8;
    else if (p >= 40 && p <= 47)
      pen.bg = p - 40;
    else if (p >= 100 && p <= 107)
      pen.bg = p - 100 + 8;
    else if (p == 39)
      pen.fg = -1;
    else if (p == 49)
      pen.bg = -1;
    else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5) {
      (p == 38 ? pen.fg : pen.bg) = params[i + 2];
      i += 2;
    }
  }
}

// The cells of capture-pane -e, row by row; SGR state carries across rows.
std::vector<std::vector<Shown>> parse_capture(const std::string& text) {
  std::vector<std::vector<Shown>> rows(1);
  Shown pen;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      rows.emplace_back();
      ++i;
    } else if (byte == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", i + 2);
      std::vector<int> params;
      std::istringstream fields(text.substr(i + 2, end - i - 2));
      for (std::string field; std::getline(fields, field, ';');) params.push_back(field.empty() ? 0 : std::stoi(field));
      if (params.empty()) params.push_back(0);
      if (text[end] == 'm') apply_sgr(params, pen);
      i = end + 1;
    } else {
      int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
      char32_t code = length == 1 ? byte : byte & (0x7F >> length);
      for (int k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      Shown cell = pen;
      cell.glyph = code;
      rows.back().push_back(cell);
      i += length;
    }
  }
  return rows;
}

constexpr int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The chart drawn by a child on the pane's terminal, as the pane shows it:
// the cell of each byte. The child waits for a key; end_chart gives it one.
struct Chart {
  pid_t child;
  std::vector<std::vector<Shown>> rows;
  [[nodiscard]] const Shown& cell(int byte) const { return rows[byte / 32][byte % 32]; }
};

Chart show_chart(Tmux& pane, const char* term, bool no_color = false, bool abandon = false) {
  std::string tty = pane.query("#{pane_tty}");
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (no_color) setenv("NO_COLOR", "1", 1);
    abandon_at_end = abandon;
    draw_chart_on(tty, term);
  }
  if (!pane.wait_until([&] { return pane.row(25).find("╝") != std::string::npos; }) || !pane.wait_until([&] {
        return pane.cursor() == Tmux::Cursor{5, 12, true};
      }))
    throw std::runtime_error("the chart was not drawn:\n" + pane.screen());
  Chart chart{child, parse_capture(pane.screen_with_attributes())};
  if (chart.rows.size() < 25) throw std::runtime_error("the capture has fewer than 25 rows");
  for (int row = 0; row < 8; ++row)
    if (chart.rows[row].size() < 32) throw std::runtime_error("a chart row is short:\n" + pane.screen());
  return chart;
}

// The chart's child ended by a key: its exit status, -1 when it did not end.
int end_chart(Tmux& pane, const Chart& chart) {
  pane.type("x");
  int status = -1;
  pane.wait_until([&] { return waitpid(chart.child, &status, WNOHANG) == chart.child; });
  return status;
}

TEST(TerminalBackend, EveryByteInEveryAttributeReachesTheTerminalAsOnThePc) {
  for (const char* term : {"xterm-256color", "tmux-256color", "screen-256color", "linux"}) {
    SCOPED_TRACE(term);
    bool eight_colours = std::string(term) == "linux";
    Tmux pane({"sleep", "100000"});
    Chart chart = show_chart(pane, term);
    for (int byte = 0; byte < 256; ++byte) {
      const Shown& cell = chart.cell(byte);
      int fg = byte & 0x0F, bg = (byte >> 4) & 0x07;
      EXPECT_EQ(cell.glyph, cp437_to_unicode(static_cast<std::uint8_t>(byte))) << byte;
      EXPECT_EQ(cell.seen_fg(), ansi[fg & 7] + (eight_colours ? 0 : fg & 8)) << byte;
      EXPECT_EQ(cell.bold, eight_colours && (fg & 8)) << byte;
      EXPECT_EQ(cell.seen_bg(), ansi[bg]) << byte;
      EXPECT_EQ(cell.blink, (byte & 0x80) != 0) << byte;
    }
    EXPECT_EQ(chart.rows[24].back().glyph, U'╝');
    EXPECT_EQ(chart.rows[24].back().fg, eight_colours ? 3 : 11);
    EXPECT_EQ(end_chart(pane, chart), 0);
    EXPECT_EQ(pane.alternate_screen(), false) << "left when the program ended";
  }
}

// NO_COLOR: no colour at all; bright is bold, blink blinks, and a
// background other than black is reverse, on a terminal that has colours.
TEST(TerminalBackend, NoColorDrawsEveryAttributeWithoutColour) {
  Tmux pane({"sleep", "100000"});
  Chart chart = show_chart(pane, "tmux-256color", true);
  for (int byte = 0; byte < 256; ++byte) {
    const Shown& cell = chart.cell(byte);
    EXPECT_EQ(cell.glyph, cp437_to_unicode(static_cast<std::uint8_t>(byte))) << byte;
    EXPECT_EQ(cell.fg, -1) << byte;
    EXPECT_EQ(cell.bg, -1) << byte;
    EXPECT_EQ(cell.bold, (byte & 0x08) != 0) << byte;
    EXPECT_EQ(cell.blink, (byte & 0x80) != 0) << byte;
    EXPECT_EQ(cell.reverse, (byte & 0x70) != 0) << byte;
  }
  EXPECT_TRUE(chart.rows[24].back().bold);
  EXPECT_EQ(end_chart(pane, chart), 0);
}

// The signal handlers' state is the process's: while a terminal lives, a
// second one is refused before it changes anything, and the first ends as
// it would have.
TEST(TerminalBackend, ASecondTerminalIsRefusedWhileOneLives) {
  Tmux pane({"sleep", "100000"});
  std::string tty = pane.query("#{pane_tty}");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(tty.c_str(), O_RDWR | O_NOCTTY);
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    setenv("TERM", "tmux-256color", 1);
    std::string error;
    std::unique_ptr<Backend> first = open_terminal(error);
    if (!first) _exit(2);
    int status = 3;
    try {
      std::unique_ptr<Backend> second = open_terminal(error);
    } catch (const std::logic_error&) {
      status = 0;
    }
    first.reset();
    _exit(status);
  }
  int status = -1;
  EXPECT_TRUE(pane.wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(pane.alternate_screen());
}

// The locale's name comes from the environment: on standard error it is
// shown with its control characters escaped, not obeyed.
TEST(TerminalBackend, ALocaleThatCannotBeHadIsNamedWithItsControlCharactersEscaped) {
  TempDir dir;
  const std::string said = dir.path("stderr.txt");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int none = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(err, STDERR_FILENO);
    dup2(none, STDOUT_FILENO);  // not a terminal: it is refused once the locale is set
    setenv("LC_ALL", "xx\x1b]0;owned\x07\x9b.bogus", 1);
    std::string error;
    _exit(open_terminal(error) ? 3 : 0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(said),
            "addrlist: cannot use the locale \"xx\\033]0;owned\\007\\233.bogus\": it is not installed; the screen "
            "is drawn in ASCII and line-drawing characters\n");
}

// The modes of the terminal `tty`.
termios modes_of(const std::string& tty) {
  termios modes{};
  int fd = open(tty.c_str(), O_RDWR | O_NOCTTY);
  tcgetattr(fd, &modes);
  close(fd);
  return modes;
}

// After memory ran out the terminal is put back from what was set aside when
// it was opened, without curses: the alternate screen left, the cursor
// shown, the modes as they were.
TEST(TerminalBackend, AbandonedTerminalIsPutBackWithoutCurses) {
  Tmux pane({"sleep", "100000"});
  std::string tty = pane.query("#{pane_tty}");
  termios before = modes_of(tty);
  Chart chart = show_chart(pane, "tmux-256color", false, true);
  EXPECT_TRUE(pane.alternate_screen());
  EXPECT_NE(modes_of(tty).c_lflag, before.c_lflag);  // raw while it runs
  EXPECT_EQ(end_chart(pane, chart), 0);
  EXPECT_FALSE(pane.alternate_screen());
  EXPECT_TRUE(pane.cursor().visible);
  termios after = modes_of(tty);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

}  // namespace
