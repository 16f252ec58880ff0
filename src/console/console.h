// The console services: the emulated PC text screen of 80x25 cells, its
// window, attribute and hardware cursor, written and read through the
// services the program is drawn with. Nothing above this layer knows a
// terminal; a Backend shows the cells and supplies the keys.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "backend.h"
#include "colours.h"

struct text_info {
  unsigned char winleft, wintop, winright, winbottom;
  unsigned char attribute, normattr;
  unsigned char currmode;
  unsigned char screenheight, screenwidth;
  unsigned char curx, cury;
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
// Lets go of the backend: keys read from now on end in ConsoleClosed{0}.
// Called before the backend it was opened on goes away.
void console_close();
const Screen& console_screen();
Cell console_cell(int x, int y);  // screen coordinates, 1-based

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
// Text the program itself wrote: only a string literal can be one. Its
// control characters act as the console's (line feed, carriage return,
// back-step, bell); text from a record, a file or the user can never be one.
class Literal {
 public:
  template <std::size_t N>
  consteval Literal(const char (&text)[N]) : text_(text, N - 1) {}
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

void cputs(Literal text);
// Text from a record, a file or the user, at the cursor in the current
// attribute: every byte is shown as its glyph, a control byte too, and
// nothing in it acts. The cursor wraps and the window scrolls as for cputs.
void put_text(std::string_view text);

// One argument of cprintf: text for "%s", drawn as put_text draws it, or a
// number for "%d".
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

void cprintf(Literal format, std::initializer_list<PrintArg> args = {});
template <typename... Args>
void cprintf(Literal format, const Args&... args) {
  cprintf(format, {PrintArg(args)...});
}

int getch();
char* cgets(char* buffer);
int bioskey(int command);
// Ends long work between key waits as a key wait would end: throws
// ConsoleClosed when the process has been asked to end.
void check_signals();
// The next keystroke as bioskey 0 reads it, but with the keystroke of a typed
// character that cp437 lacks (Scan::ForeignChar) let through, for the line
// editor to refuse; bioskey drops those, so that no question takes one for
// an answer.
int typed_keystroke();

// The standard output stream: unbuffered, written at the hardware cursor;
// each cell keeps its attribute, line feed is sent as carriage return and
// line feed, backspace steps left without erasing.
void stdout_write(std::string_view text);

// BIOS video: the hardware cursor shape, and one character written with an
// attribute at the cursor without moving it or scrolling.
void set_cursor_shape(std::uint16_t shape);
std::uint16_t cursor_shape();
void write_char_attr(std::uint8_t ch, std::uint8_t attribute);
