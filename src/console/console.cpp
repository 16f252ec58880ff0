// The emulated PC text console: the cell buffer, the window, the attribute,
// the hardware cursor, what start-up noted, and the services that write and
// read through them.
#include "bios_video.h"
#include "console_lifetime.h"
#include "keyboard.h"
#include "keys.h"
#include "read_back.h"
#include "stdout_stream.h"
#include "text_output.h"
#include "window.h"

#include <algorithm>
#include <cstring>

namespace {

// The one PC screen's whole state: the program's only global besides the
// terminal's signal flags.
struct Console {
  Screen cells{};
  int left = 1, top = 1, right = ScreenWidth, bottom = ScreenHeight;  // window, screen coordinates
  int x = 1, y = 1;                                                   // hardware cursor, screen coordinates
  std::uint8_t attribute = 0x07;
  std::uint16_t shape = ModeCursorShape;
  int pending_scan = -1;  // getch's second call for a key without a character
  Backend* backend = nullptr;
  StartState start;
};

Console con;

Cell& cell(int x, int y) { return con.cells[(y - 1) * ScreenWidth + (x - 1)]; }

void scroll_up(int left, int top, int right, int bottom, std::uint8_t attribute) {
  for (int row = top; row < bottom; ++row)
    for (int col = left; col <= right; ++col) cell(col, row) = cell(col, row + 1);
  for (int col = left; col <= right; ++col) cell(col, bottom) = Cell{' ', attribute};
}

// Moves the cursor down one row inside the window, scrolling it at the bottom.
void window_line_feed() {
  if (con.y < con.bottom)
    ++con.y;
  else
    scroll_up(con.left, con.top, con.right, con.bottom, con.attribute);
}

// One byte shown as its glyph at the cursor, which moves on.
void window_glyph(std::uint8_t ch) {
  cell(con.x, con.y) = Cell{ch, con.attribute};
  if (++con.x > con.right) {
    con.x = con.left;
    window_line_feed();
  }
}

// One character of the program's own text, whose control characters act.
void window_put(std::uint8_t ch) {
  switch (ch) {
    case '\n': window_line_feed(); return;
    case '\r': con.x = con.left; return;
    case '\b':
      if (con.x > con.left) --con.x;
      return;
    case '\a': Beep(); return;
    default: window_glyph(ch); return;
  }
}

// One byte of the standard output stream: at the hardware cursor, over the
// whole screen, keeping the cell's attribute.
void stream_put(std::uint8_t ch) {
  auto line_feed = [] {
    if (con.y < ScreenHeight)
      ++con.y;
    else
      scroll_up(1, 1, ScreenWidth, ScreenHeight, cell(ScreenWidth, ScreenHeight).attr);
  };
  switch (ch) {
    case '\n':
      con.x = 1;
      line_feed();
      return;
    case '\r': con.x = 1; return;
    case '\b':
      if (con.x > 1) --con.x;
      return;
    case '\a': Beep(); return;
    default: break;
  }
  cell(con.x, con.y).ch = ch;
  if (++con.x > ScreenWidth) {
    con.x = 1;
    line_feed();
  }
}

void present() {
  if (con.backend) con.backend->present(con.cells, con.x, con.y, con.shape);
}

}  // namespace

// ---- Lifetime, and reading back

void console_open(Backend& backend) {
  con = Console{};
  con.backend = &backend;
}

void console_close() { con.backend = nullptr; }

StartState& start_state() { return con.start; }

void console_present() { present(); }

void console_suspend() {
  if (con.backend) con.backend->suspend(con.cells, con.x, con.y);
}

void console_resume() {
  if (!con.backend) return;
  con.backend->resume();
  present();
}

Cell console_cell(int x, int y) { return cell(x, y); }

CursorLook cursor_look(std::uint16_t shape) {
  if (shape & 0x2000) return CursorLook::Hidden;
  if (shape == ModeCursorShape) return CursorLook::TerminalDefault;
  return (shape >> 8) <= 2 ? CursorLook::Block : CursorLook::Underline;
}

// ---- Window, cursor and attribute

void gettextinfo(text_info* info) {
  *info = text_info{};
  info->winleft = static_cast<unsigned char>(con.left);
  info->wintop = static_cast<unsigned char>(con.top);
  info->winright = static_cast<unsigned char>(con.right);
  info->winbottom = static_cast<unsigned char>(con.bottom);
  info->attribute = con.attribute;
  info->normattr = 0x07;
  info->currmode = 3;
  info->screenheight = ScreenHeight;
  info->screenwidth = ScreenWidth;
  info->curx = static_cast<unsigned char>(wherex());
  info->cury = static_cast<unsigned char>(wherey());
}

void textmode() {
  std::uint8_t attribute = cell(con.x, con.y).attr & 0x7F;
  con.cells.fill(Cell{' ', attribute});
  con.left = con.top = 1;
  con.right = ScreenWidth;
  con.bottom = ScreenHeight;
  con.x = con.y = 1;
  con.attribute = attribute;
  con.shape = ModeCursorShape;
}

void window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > ScreenWidth || bottom > ScreenHeight || right < left || bottom < top) return;
  con.left = left;
  con.top = top;
  con.right = right;
  con.bottom = bottom;
  con.x = left;
  con.y = top;
}

void clrscr() {
  for (int row = con.top; row <= con.bottom; ++row)
    for (int col = con.left; col <= con.right; ++col) cell(col, row) = Cell{' ', con.attribute};
  con.x = con.left;
  con.y = con.top;
}

void gotoxy(int x, int y) {
  if (x < 1 || y < 1 || x > con.right - con.left + 1 || y > con.bottom - con.top + 1) return;
  con.x = con.left + x - 1;
  con.y = con.top + y - 1;
}

int wherex() { return con.x - con.left + 1; }
int wherey() { return con.y - con.top + 1; }

void textcolor(int color) { con.attribute = static_cast<std::uint8_t>((con.attribute & 0x70) | (color & 0x8F)); }

void textbackground(int color) {
  con.attribute = static_cast<std::uint8_t>((con.attribute & 0x8F) | ((color << 4) & 0x70));
}

void textattr(int attribute) { con.attribute = static_cast<std::uint8_t>(attribute); }

// ---- Text in the window

void cputs(Literal text) {
  for (char ch : text.text()) window_put(static_cast<std::uint8_t>(ch));
}

void put_text(std::string_view text) {
  for (char ch : text) window_glyph(static_cast<std::uint8_t>(ch));
}

std::string PrintArg::render(char conversion) const {
  if (conversion == 's') return is_text_ ? std::string(text_) : std::string();
  return is_text_ ? std::string() : std::to_string(number_);
}

// The format's own characters act; what the arguments bring is only shown.
void cprintf(Literal format, std::initializer_list<PrintArg> args) {
  auto arg = args.begin();
  std::string_view text = format.text();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      char conversion = text[++i];
      if (conversion == 's' || conversion == 'd') {
        if (arg != args.end()) put_text((arg++)->render(conversion));
        continue;
      }
      if (conversion != '%') window_put('%');
    }
    window_put(static_cast<std::uint8_t>(text[i]));
  }
}

// ---- The standard output stream

void stdout_write(std::string_view text) {
  for (char ch : text) stream_put(static_cast<std::uint8_t>(ch));
}

// ---- BIOS video

void set_cursor_shape(std::uint16_t shape) { con.shape = shape; }
std::uint16_t cursor_shape() { return con.shape; }

void write_char_attr(std::uint8_t ch, std::uint8_t attribute) { cell(con.x, con.y) = Cell{ch, attribute}; }

// ---- Keyboard

void Beep() {
  if (con.backend) con.backend->tone();
}

// A key read here drops the scan code that getch kept for its second call,
// so a key left half-read at a message can never answer a later question.
int typed_keystroke() {
  con.pending_scan = -1;
  present();
  return con.backend ? con.backend->read_key() : throw ConsoleClosed{0};
}

int bioskey() {
  for (;;)
    if (int key = typed_keystroke(); key != Scan::ForeignChar << 8) return key;
}

void check_signals() {
  if (con.backend) con.backend->check_signals();
}

int getch() {
  if (con.pending_scan >= 0) {
    int scan = con.pending_scan;
    con.pending_scan = -1;
    return scan;
  }
  int key = bioskey();
  if ((key & 0xFF) == 0) con.pending_scan = key >> 8;
  return key & 0xFF;
}

// DOS buffered line input: printable characters echo at the cursor, Backspace
// takes back the last one, a character past the limit or one the PC lacks
// rings the bell and is not taken, Enter ends the line. Keys without a character are ignored.
char* cgets(char* buffer) {
  auto capacity = static_cast<unsigned char>(buffer[0]);
  unsigned count = 0;
  char* text = buffer + 2;
  for (;;) {
    int key = typed_keystroke();
    auto ch = static_cast<unsigned char>(key & 0xFF);
    if (ch == '\r') break;
    if (key == Scan::ForeignChar << 8) {
      Beep();  // a character the PC lacks: refused as beyond the limit
      continue;
    }
    if (ch == '\b') {
      if (count > 0) {
        --count;
        stdout_write("\b \b");
      }
    } else if (ch >= 32 && ch != 127) {
      if (count + 1 < capacity) {
        text[count++] = static_cast<char>(ch);
        stdout_write(std::string_view(reinterpret_cast<char*>(&ch), 1));
      } else {
        Beep();
      }
    }
  }
  buffer[1] = static_cast<char>(count);
  text[count] = '\0';
  return text;
}
