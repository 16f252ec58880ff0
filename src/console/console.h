// The PC text console: one 80x25 screen of cells, a window, an attribute and
// the hardware cursor, with the services the program draws and reads keys
// through, the key codes, the tone and the line editor. Backends show the
// cells and supply the keys; nothing above this layer knows a terminal.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>
#include <string>
#include <string_view>

inline constexpr int ScreenWidth = 80;
inline constexpr int ScreenHeight = 25;

// One screen cell: a cp437 byte and its attribute (background * 16 +
// foreground, bit 7 blink).
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};
using Screen = std::array<Cell, ScreenWidth * ScreenHeight>;

struct text_info {
  unsigned char winleft, wintop, winright, winbottom;
  unsigned char attribute, normattr;
  unsigned char currmode;
  unsigned char screenheight, screenwidth;
  unsigned char curx, cury;
};

// ---- Cursor shapes: BIOS scan-line pairs, high byte first line (bit 5 of
// it hides the cursor), low byte last line.
enum class CursorLook { Hidden, Block, Underline, TerminalDefault };
// The shape a freshly set text mode reports: the terminal's own cursor.
inline constexpr std::uint16_t ModeCursorShape = 0x0E0F;
// The one place where a shape number becomes what the terminal shows.
CursorLook cursor_look(std::uint16_t shape);

// ---- Backends
// Thrown out of a key wait when no more keys will come: a test's script has
// run out (signal 0), or the process was asked to end by `signal`.
struct ConsoleClosed {
  int signal;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Shows the screen with the cursor at screen column x, row y (1-based).
  virtual void present(const Screen& screen, int x, int y, std::uint16_t shape) = 0;
  // Waits for a keystroke: scan code * 256 + character code.
  virtual std::uint16_t read_key() = 0;
  virtual void tone() = 0;
  // Hands the terminal to another program, showing the screen's text down to
  // the cursor's row in the terminal's normal mode. resume takes it back;
  // the next present then repaints every cell.
  virtual void suspend(const Screen& screen, int x, int y) = 0;
  virtual void resume() = 0;
};

// A fresh console on `backend`: every cell a blank in 0x07, the whole screen
// as window, cursor at (1,1), attribute 0x07.
void console_open(Backend& backend);
// Shows the screen on the backend now.
void console_present();
// Hands the terminal to another program (the screen's text down to the
// cursor's row stays visible) and takes it back, repainting everything.
void console_suspend();
void console_resume();
const Screen& console_screen();
Cell console_cell(int x, int y);  // screen coordinates, 1-based

// Terminal used by the real program; nullptr and a message when there is none.
std::unique_ptr<Backend> open_terminal(std::string& error);

// ---- Console services
void gettextinfo(text_info* info);
void textmode(int mode);
void window(int left, int top, int right, int bottom);
void clrscr();
void gotoxy(int x, int y);
int wherex();
int wherey();
void textcolor(int color);
void textbackground(int color);
void textattr(int attribute);
void cputs(std::string_view text);

// A cprintf format: only a literal can be one, so text typed by the user or
// read from a file can only ever be an argument.
class Format {
 public:
  template <std::size_t N>
  consteval Format(const char (&text)[N]) : text_(text, N - 1) {}
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// One argument of cprintf: text for "%s", a number for "%d".
class PrintArg {
 public:
  PrintArg(std::string_view text) : text_(text), is_text_(true) {}
  PrintArg(const char* text) : text_(text), is_text_(true) {}
  PrintArg(long number) : number_(number) {}
  PrintArg(int number) : number_(number) {}
  std::string render(char conversion) const;

 private:
  std::string_view text_;
  long number_ = 0;
  bool is_text_ = false;
};

void cprintf(Format format, std::initializer_list<PrintArg> args = {});
template <typename... Args>
void cprintf(Format format, const Args&... args) {
  cprintf(format, {PrintArg(args)...});
}

int getch();
char* cgets(char* buffer);
int bioskey(int command);

// The standard output stream: unbuffered, written at the hardware cursor;
// each cell keeps its attribute, line feed is sent as carriage return and
// line feed, backspace steps left without erasing.
void stdout_write(std::string_view text);

// BIOS video: the hardware cursor shape, and one character written with an
// attribute at the cursor without moving it or scrolling.
void set_cursor_shape(std::uint16_t shape);
std::uint16_t cursor_shape();
void write_char_attr(std::uint8_t ch, std::uint8_t attribute);

// ---- Keys, tone and line editor
namespace Key {
inline constexpr int Backspace = 8;
inline constexpr int Tab = 9;
inline constexpr int Enter = 13;
inline constexpr int Esc = 27;
inline constexpr int F1 = 315;
inline constexpr int F10 = 324;
inline constexpr int Home = 327;
inline constexpr int Up = 328;
inline constexpr int PgUp = 329;
inline constexpr int Left = 331;
inline constexpr int Right = 333;
inline constexpr int End = 335;
inline constexpr int Down = 336;
inline constexpr int PgDn = 337;
inline constexpr int Ins = 338;
inline constexpr int Del = 339;
inline constexpr int CtrlLeft = 371;
inline constexpr int CtrlRight = 372;
}  // namespace Key

int getkey();
void Beep();
void field(std::string_view text, int max);
unsigned edit_field(unsigned col, unsigned row, char* s, unsigned max, unsigned back, unsigned fore);

// ---- The scripted backend, for tests: keys from a list, the tone counted,
// the screen as last presented readable cell by cell.
class ScriptedBackend : public Backend {
 public:
  explicit ScriptedBackend(std::initializer_list<int> keys = {});
  void add_keys(std::initializer_list<int> keys);
  void add_key(int key_code);  // a key code of getkey: char, or 256 + scan

  void present(const Screen& screen, int x, int y, std::uint16_t shape) override;
  std::uint16_t read_key() override;
  void tone() override { ++tones; }
  void suspend(const Screen& screen, int x, int y) override;
  void resume() override { ++resumes; }

  Screen shown{};
  int cursor_x = 1, cursor_y = 1;
  std::uint16_t shape = ModeCursorShape;
  int tones = 0, suspends = 0, resumes = 0;
  Screen shown_at_suspend{};
  std::size_t keys_left() const { return keys_.size() - next_; }

 private:
  std::vector<std::uint16_t> keys_;
  std::size_t next_ = 0;
};
