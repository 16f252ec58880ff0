// The terminal backend: the console's cells drawn through ncursesw, keys
// read from the terminal and decoded, signals turned into an orderly end.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <sstream>
#include <string>
#include <stdexcept>
#include <system_error>

// curses and the console both have a getch: keep the curses one out of the
// way; of terminfo's capability names only tone is in the way here.
#define NCURSES_NOMACROS
#define getch curses_getch
#include <curses.h>
#include <term.h>
#undef getch
#undef tone

#include "cp437.h"
#include "failure.h"
#include "interrupted.h"
#include "keys.h"
#include "signal_scope.h"
#include "terminal.h"

namespace {

// The fewest rows the screen is shown on: the PC's last row holds only the
// frame's bottom line.
constexpr int SmallestHeight = ScreenHeight - 1;

// ---- Signals: the handlers only write the signal's number to a pipe, or
// put the terminal back after a crash. A handler reaches no object, so what
// it needs is global, and belongs to the one terminal a process has: the
// pipe is made by a Terminal, and a second one while it lives is refused.

// The ending signals and the change of the terminal's size.
constexpr std::array<int, 5> noted_signals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH};
constexpr std::array<int, 5> crash_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

int signal_pipe[2] = {-1, -1};
volatile sig_atomic_t terminal_in_program_mode = 0;
termios shell_modes{};
char crash_reset[256];  // precomputed: nothing may be built inside a crash handler
std::size_t crash_reset_length = 0;

// Set with each byte written to the pipe, so that a check between read
// blocks of a load costs no system call while no signal has come.
volatile sig_atomic_t signal_noted = 0;

void note_signal(int signal_number) {
  signal_noted = 1;
  int saved = errno;
  auto byte = static_cast<unsigned char>(signal_number);
  if (write(signal_pipe[1], &byte, 1) < 0) {
    // A full pipe already holds a signal to act on.
  }
  errno = saved;
}

// Puts the terminal back from a crash handler: async-signal-safe calls only.
void restore_terminal_after_crash() {
  if (!terminal_in_program_mode) return;
  terminal_in_program_mode = 0;
  tcsetattr(STDOUT_FILENO, TCSANOW, &shell_modes);
  if (write(STDOUT_FILENO, crash_reset, crash_reset_length) < 0) {
    // Nothing more can be done from a crash.
  }
}

void crash(int signal_number) {
  restore_terminal_after_crash();
  raise(signal_number);  // SA_RESETHAND made the action the default again
}

// The pipe the handlers write to, for the life of the terminal.
class SignalPipe {
 public:
  SignalPipe() {
    if (signal_pipe[0] >= 0) throw std::logic_error("a second terminal: the signals have one already");
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot make the signal pipe");
  }
  ~SignalPipe() {
    for (int& fd : signal_pipe) {
      close(fd);
      fd = -1;
    }
  }
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;
  SignalPipe(SignalPipe&&) = delete;
  SignalPipe& operator=(SignalPipe&&) = delete;
};

// ---- Helpers

std::string capability(const char* name) {
  const char* value = tigetstr(name);
  return value && value != reinterpret_cast<const char*>(-1) ? value : "";
}

void write_all(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = retry_interrupted([&] { return write(STDOUT_FILENO, text.data(), text.size()); });
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Writes `text` from the top-left corner, broken at spaces to fit the width.
void show_wrapped(const std::string& text) {
  std::istringstream words(text);
  std::string line;
  int row = 0;
  for (std::string word; words >> word;) {
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > COLS) {
      mvwaddstr(stdscr, row++, 0, line.c_str());
      line = word;
    } else {
      line += (line.empty() ? "" : " ") + word;
    }
  }
  mvwaddstr(stdscr, row, 0, line.c_str());
}

bool codeset_is_utf8() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

// The locale that the environment names for the character set.
std::string asked_ctype() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* value = std::getenv(variable); value && *value) return value;
  return "";
}

// The user's locale; whether its character set is UTF-8. Only the character
// set matters to the screen: when the whole locale cannot be had, its
// character set alone does. A UTF-8 one that is not installed is taken as
// C.UTF-8; any other leaves the C locale, whose ASCII has no box drawing and
// no accented letter, and says so.
bool use_user_locale() {
  if (std::setlocale(LC_ALL, "") || std::setlocale(LC_CTYPE, "")) return codeset_is_utf8();
  std::string asked = asked_ctype();
  if ((asked.find("UTF-8") != std::string::npos || asked.find("utf8") != std::string::npos) &&
      std::setlocale(LC_CTYPE, "C.UTF-8"))
    return codeset_is_utf8();
  report("cannot use the locale \"" + shown_name(asked) +
         "\": it is not installed; the screen is drawn in ASCII and line-drawing characters");
  return codeset_is_utf8();
}

// ---- Glyphs in a character set other than UTF-8

// The line-drawing character of the box-drawing bytes 0xB3 to 0xDA, by the
// arms each has: double and single lines alike.
constexpr std::string_view line_drawing = "xuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl";
static_assert(line_drawing.size() == 0xDA - 0xB3 + 1);

// `glyph` in the locale's character set; none when the set lacks it.
std::optional<std::string> in_charset(char32_t glyph) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  std::size_t length = std::wcrtomb(bytes, static_cast<wchar_t>(glyph), &state);
  if (length == static_cast<std::size_t>(-1)) return std::nullopt;
  return std::string(bytes, length);
}

struct Glyph {
  wchar_t ch;
  attr_t attributes;
};

// What each cp437 byte is drawn as: its glyph in UTF-8; otherwise the
// terminal's line-drawing set for lines and shades, the glyph where the
// character set has it, else '?'.
std::array<Glyph, 256> make_glyphs(bool utf8) {
  std::array<Glyph, 256> glyphs{};
  for (int byte = 0; byte < 256; ++byte) {
    auto glyph = static_cast<wchar_t>(cp437_to_unicode(static_cast<std::uint8_t>(byte)));
    if (utf8 || (byte >= 0x20 && byte < 0x7F))
      glyphs[byte] = {glyph, A_NORMAL};
    else if (byte >= 0xB3 && byte <= 0xDA)
      glyphs[byte] = {static_cast<wchar_t>(line_drawing[byte - 0xB3]), A_ALTCHARSET};
    else if (byte >= 0xB0 && byte <= 0xB2)
      glyphs[byte] = {L'a', A_ALTCHARSET};  // the checkerboard
    else if (byte == 0xDB)
      glyphs[byte] = {L'0', A_ALTCHARSET};  // the solid block
    else
      glyphs[byte] = {in_charset(glyph) ? glyph : L'?', A_NORMAL};  // ncurses converts it
  }
  return glyphs;
}

// ---- Colours: PC colour numbers in ANSI order, the pair of an attribute.

// NO_COLOR set and not empty asks for no colour (no-color.org).
bool colour_refused() {
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour && *no_colour;
}

constexpr std::array<short, 8> ansi_colour = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                              COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

struct CellLook {
  attr_t attributes = A_NORMAL;
  short pair = 0;
};

// Pair 0 stays the terminal's own colours, which no PC cell is drawn in:
// curses goes back to pair 0 after every update, and that is then cheap.
// With 16 colours each attribute gets a pair of its own. With 8, the 64
// foreground and background combinations must share the 63 other pairs:
// green on magenta is drawn as magenta on green reversed.
constexpr int SharedCombination = (5 << 3) | 2, ReversedCombination = (2 << 3) | 5;

short eight_colour_pair(int combination) {
  if (combination == SharedCombination) combination = ReversedCombination;
  return static_cast<short>(combination < SharedCombination ? combination + 1 : combination);
}

std::array<CellLook, 256> set_up_colours() {
  std::array<CellLook, 256> looks{};
  bool colour = !colour_refused() && has_colors() && start_color() == OK;
  bool sixteen = colour && COLORS >= 16 && COLOR_PAIRS > 128;
  bool eight = colour && !sixteen && COLOR_PAIRS >= 64;
  if (sixteen || eight) assume_default_colors(-1, -1);
  for (int attribute = 0; attribute < 256; ++attribute) {
    int foreground = attribute & 0x0F, background = (attribute >> 4) & 0x07;
    CellLook& look = looks[attribute];
    if (attribute & 0x80) look.attributes |= A_BLINK;
    if (sixteen) {
      look.pair = static_cast<short>(1 + (attribute & 0x7F));
      init_pair(look.pair, static_cast<short>(ansi_colour[foreground & 7] + (foreground & 8)), ansi_colour[background]);
    } else if (eight) {
      int combination = (background << 3) | (foreground & 7);
      look.pair = eight_colour_pair(combination);
      if (combination == SharedCombination) look.attributes |= A_REVERSE;
      if (foreground & 8) look.attributes |= A_BOLD;
      if (combination != SharedCombination) init_pair(look.pair, ansi_colour[foreground & 7], ansi_colour[background]);
    } else {
      if (background != 0) look.attributes |= A_REVERSE;
      if (foreground & 8) look.attributes |= A_BOLD;
    }
  }
  return looks;
}

// ---- The backend

class Terminal final : public Backend {
 public:
  Terminal();
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  [[nodiscard]] bool opened() const { return screen_ != nullptr; }
  // The terminal type that was found but cannot show the screen, if any.
  [[nodiscard]] const std::string& refused_type() const { return refused_type_; }

  void present(const Screen& screen, int x, int y, std::uint16_t shape) override;
  std::uint16_t read_key() override;
  void tone() override { beep(); }
  void suspend(const Screen& screen, int x, int y) override;
  void resume() override;
  void check_signals() override;

 private:
  void open_screen();
  void prepare_crash_reset();
  void append_text(std::string& out, std::uint8_t byte) const;
  [[nodiscard]] std::string shape_sequence(CursorLook look) const;
  void show();
  void draw_cells();
  void update(CursorLook look);
  bool check_size();
  void repaint();
  int next_byte(int timeout_ms);
  void read_input();
  void take_signals();

  // The pipe first: made before the handlers that write to it, closed once
  // they are gone. No SA_RESTART: a signal must end the wait for a key.
  SignalPipe signal_pipe_;
  SignalScope noted_signals_{noted_signals, note_signal};
  SignalScope crash_signals_{crash_signals, crash, static_cast<int>(SA_RESETHAND | SA_NODEFER)};
  SCREEN* screen_ = nullptr;
  bool linux_console_ = false;
  bool shapes_ = false;  // whether the terminal takes the cursor-shape sequence
  bool utf8_ = true;     // the locale's character set
  std::string refused_type_;
  std::array<CellLook, 256> looks_{};
  std::array<Glyph, 256> glyphs_{};
  Screen wanted_{};  // as last presented
  Screen front_{};   // as the terminal shows it
  int cursor_x_ = 1, cursor_y_ = 1;
  std::uint16_t shape_ = ModeCursorShape;
  std::optional<CursorLook> look_;  // as the terminal shows it; unknown at first
  bool repaint_ = true, too_small_ = false;
  bool pending_ = false;  // presented, not drawn yet
  std::optional<KeyDecoder> keys_;
  std::string input_;  // read, not decoded yet; kept while the screen does not fit
  std::size_t input_at_ = 0;
};

Terminal::Terminal() {
  utf8_ = use_user_locale();
  if (tcgetattr(STDOUT_FILENO, &shell_modes) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot read the terminal's modes");
  open_screen();
  if (!screen_) return;
  keys_.emplace([this](int timeout_ms) { return next_byte(timeout_ms); },
                utf8_ ? KeyDecoder::Charset::Utf8 : KeyDecoder::Charset::Locale);
  glyphs_ = make_glyphs(utf8_);
  // tmux passes the sequence on to the terminal outside, whatever its own
  // description says.
  shapes_ = linux_console_ || !capability("Ss").empty() || std::getenv("TMUX");
  raw();
  noecho();
  nonl();
  typeahead(-1);  // draw every update whole, even with keys waiting
  looks_ = set_up_colours();
  prepare_crash_reset();
  terminal_in_program_mode = 1;
  check_size();
}

// An unknown TERM falls back to terminals that are nearly everywhere; a
// known one that cannot place the cursor or clear the screen is refused.
// Each name is looked up first: a newterm that fails leaks inside ncurses.
void Terminal::open_screen() {
  const char* term = std::getenv("TERM");
  for (const char* name : {term, "xterm-256color", "xterm", "vt100"}) {
    int status = 0;
    if (!name || !*name || setupterm(name, STDOUT_FILENO, &status) != OK) continue;
    bool can_show = !capability("cup").empty() && !capability("clear").empty();
    del_curterm(cur_term);
    if (!can_show) {
      refused_type_ = name;
      return;
    }
    screen_ = newterm(name, stdout, stdin);
    if (screen_) {
      linux_console_ = std::strncmp(name, "linux", 5) == 0;
      return;
    }
  }
}

void Terminal::prepare_crash_reset() {
  std::string reset =
      capability("rmcup") + capability("cnorm") + shape_sequence(CursorLook::TerminalDefault) + capability("sgr0");
  crash_reset_length = std::min(reset.size(), sizeof crash_reset);
  std::memcpy(crash_reset, reset.data(), crash_reset_length);
}

// A screen presented last is drawn only where it stays in sight: a terminal
// with an alternate screen leaves it at once.
Terminal::~Terminal() {
  if (!screen_) return;
  if (pending_ && !too_small_ && capability("rmcup").empty()) show();
  terminal_in_program_mode = 0;
  endwin();
  write_all(shape_sequence(CursorLook::TerminalDefault));
  delscreen(screen_);
}

std::string Terminal::shape_sequence(CursorLook look) const {
  if (!shapes_) return "";
  switch (look) {
    case CursorLook::Block: return linux_console_ ? "\033[?6c" : "\033[2 q";
    case CursorLook::Underline: return linux_console_ ? "\033[?2c" : "\033[4 q";
    default: return linux_console_ ? "\033[?0c" : "\033[0 q";
  }
}

// ---- Drawing

void Terminal::present(const Screen& screen, int x, int y, std::uint16_t shape) {
  wanted_ = screen;
  cursor_x_ = x;
  cursor_y_ = y;
  shape_ = shape;
  pending_ = true;
}

void Terminal::show() {
  pending_ = false;
  draw_cells();
  CursorLook look = cursor_look(shape_);
  leaveok(stdscr, look == CursorLook::Hidden);  // a hidden cursor need not be moved
  wmove(stdscr, std::min(cursor_y_, LINES) - 1, cursor_x_ - 1);
  wnoutrefresh(stdscr);
  update(look);
}

// Hands ncurses the cells that changed, one span a row.
// A terminal of one row fewer than the PC screen shows all but its last
// row, which holds only the frame's bottom line.
void Terminal::draw_cells() {
  if (repaint_) werase(stdscr);
  std::array<cchar_t, ScreenWidth> line{};
  for (int row = 0; row < std::min(LINES, ScreenHeight); ++row) {
    const Cell* wanted = &wanted_[row * ScreenWidth];
    const Cell* front = &front_[row * ScreenWidth];
    int first = 0, last = ScreenWidth - 1;
    if (!repaint_) {
      while (first < ScreenWidth && wanted[first] == front[first]) ++first;
      while (last > first && wanted[last] == front[last]) --last;
      if (first == ScreenWidth) continue;
    }
    for (int col = first; col <= last; ++col) {
      const Glyph& glyph = glyphs_[wanted[col].ch];
      wchar_t text[2] = {glyph.ch, L'\0'};
      const CellLook& look = looks_[wanted[col].attr];
      setcchar(&line[col - first], text, look.attributes | glyph.attributes, look.pair, nullptr);
    }
    mvwadd_wchnstr(stdscr, row, first, line.data(), last - first + 1);
  }
  front_ = wanted_;
  repaint_ = false;
}

// Sends what changed, the cursor's look included: visibility through curses,
// the shape by DECSCUSR (or the Linux console's own sequence) once curses
// has flushed, each only when it changes.
void Terminal::update(CursorLook look) {
  if (look == CursorLook::Hidden && look_ != look) {
    curs_set(0);  // before drawing, so that it does not flicker across the screen
    look_ = look;
  }
  doupdate();
  if (look_ == look) return;
  curs_set(1);
  write_all(shape_sequence(look));
  look_ = look;
}

// Follows the terminal's size and makes the next update repaint everything;
// when the terminal is smaller than the PC screen, says so instead. Returns
// whether the screen fits.
bool Terminal::check_size() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
      (size.ws_row != LINES || size.ws_col != COLS))
    resizeterm(size.ws_row, size.ws_col);
  repaint_ = true;
  clearok(curscr, TRUE);  // what the terminal shows now is anyone's guess
  too_small_ = LINES < SmallestHeight || COLS < ScreenWidth;
  if (!too_small_) return true;
  werase(stdscr);
  show_wrapped("addrlist needs a terminal of at least " + std::to_string(ScreenWidth) + "x" +
               std::to_string(SmallestHeight) + "; this one is " + std::to_string(COLS) + "x" + std::to_string(LINES) +
               " (Ctrl-C ends it)");
  wnoutrefresh(stdscr);
  update(CursorLook::Hidden);
  return false;
}

// Ctrl-L draws the whole screen afresh, over whatever else wrote on the
// terminal.
void Terminal::repaint() {
  if (check_size()) show();
}

// ---- Keys and signals

// The screen goes to the terminal when the program waits for a key.
std::uint16_t Terminal::read_key() {
  if (pending_ && !too_small_) show();
  for (;;)
    if (std::uint16_t key = keys_->next()) return key;
}

constexpr char CtrlC = 3, CtrlL = 12;
// Keys typed while the screen does not fit wait for it, up to this many bytes.
constexpr std::size_t KeptInputBytes = 4096;

// The byte reader behind the key decoder; signals end the wait. Ctrl-L is
// the terminal's, never a key.
int Terminal::next_byte(int timeout_ms) {
  for (;;) {
    while (!too_small_ && input_at_ < input_.size()) {
      char byte = input_[input_at_++];
      if (byte != CtrlL) return static_cast<unsigned char>(byte);
      repaint();
    }
    pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
    int ready = poll(waits, 2, timeout_ms);
    if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot wait for a key");
    if (ready == 0) return -1;
    if (waits[1].revents) take_signals();
    if (waits[0].revents) read_input();
  }
}

// While the screen does not fit, the bytes read are kept, but for Ctrl-L,
// which repaints, and Ctrl-C, which ends the program as SIGINT would.
// End of file, or EIO, is the terminal gone: the end a hang-up gives.
void Terminal::read_input() {
  char bytes[256];
  ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (got == 0 || (got < 0 && errno == EIO)) throw ConsoleClosed{SIGHUP};
  if (got < 0) throw std::system_error(errno, std::generic_category(), "cannot read the keyboard");
  input_.erase(0, input_at_);
  input_at_ = 0;
  for (char byte : std::string_view(bytes, static_cast<std::size_t>(got))) {
    if (too_small_ && byte == CtrlC) throw ConsoleClosed{SIGINT};
    if (too_small_ && byte == CtrlL)
      repaint();
    else if (!too_small_ || input_.size() < KeptInputBytes)
      input_ += byte;
  }
}

// Between the steps of long work; a screen presented before it, such as a
// message that the program waits for something other than a key, is shown.
void Terminal::check_signals() {
  if (signal_noted) take_signals();
  if (pending_ && !too_small_) show();
}

void Terminal::take_signals() {
  signal_noted = 0;  // before the pipe is read: a signal after this sets it again
  unsigned char got[32];
  ssize_t count;
  bool resized = false;
  int ending = 0;
  while ((count = read(signal_pipe[0], got, sizeof got)) > 0)
    for (ssize_t i = 0; i < count; ++i) {
      if (got[i] == SIGWINCH)
        resized = true;
      else
        ending = got[i];
    }
  if (ending) throw ConsoleClosed{ending};
  if (resized && check_size()) show();
}

// ---- Handing the terminal to another program

void Terminal::suspend(const Screen& screen, int x, int y) {
  def_prog_mode();
  endwin();
  terminal_in_program_mode = 0;
  look_.reset();
  std::string out = shape_sequence(CursorLook::TerminalDefault) + capability("clear");
  for (int row = 0; row < y; ++row) {
    const Cell* cells = &screen[row * ScreenWidth];
    int length = ScreenWidth;
    while (length > 0 && cells[length - 1].ch == ' ') --length;
    for (int col = 0; col < length; ++col) append_text(out, cells[col].ch);
    if (row + 1 < y) out += "\r\n";
  }
  std::string cup = capability("cup");
  if (!cup.empty()) out += tiparm(cup.c_str(), y - 1, x - 1);
  write_all(out);
}

// A cell's glyph as text in the locale's character set, '?' where it has none.
void Terminal::append_text(std::string& out, std::uint8_t byte) const {
  char32_t glyph = cp437_to_unicode(byte);
  if (utf8_)
    append_utf8(out, glyph);
  else
    out += in_charset(glyph).value_or("?");
}

void Terminal::resume() {
  reset_prog_mode();
  terminal_in_program_mode = 1;
  look_.reset();
  check_size();
}

}  // namespace

std::unique_ptr<Backend> open_terminal(std::string& error) {
  std::unique_ptr<Terminal> terminal;
  try {
    terminal = std::make_unique<Terminal>();
  } catch (const std::system_error& failure) {
    error = failure.what();
    return nullptr;
  }
  if (terminal->opened()) return terminal;
  if (!terminal->refused_type().empty()) {
    error = "terminal type '" + shown_name(terminal->refused_type()) + "' cannot show the screen";
    return nullptr;
  }
  const char* term = std::getenv("TERM");
  error =
      (term && *term ? "cannot use the terminal type \"" + shown_name(term) + "\"" : std::string("TERM is not set")) +
      ", and none of xterm-256color, xterm or vt100 works in its place";
  return nullptr;
}

void abandon_terminal(std::unique_ptr<Backend> terminal) {
  restore_terminal_after_crash();
  static_cast<void>(terminal.release());
}
