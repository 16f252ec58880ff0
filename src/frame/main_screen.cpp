// The frame and the main menu.
#include "main_screen.h"

#include "bios_video.h"
#include "text_output.h"
#include "window.h"

// The frame's last corner, whatever the current colours.
constexpr int FrameAttribute = attribute_of(Black, Yellow);

void put_char(std::uint8_t ch) { write_char_attr(ch, FrameAttribute); }

void charbox() {
  clrscr();
  gotoxy(1, 1);
  cputs("\xC9");
  for (int col = 2; col <= 79; ++col) cputs("\xCD");
  cputs("\xBB");
  for (int row = 2; row <= 24; ++row) {
    gotoxy(1, row);
    cputs("\xBA");
    gotoxy(80, row);
    cputs("\xBA");
  }
  // No gotoxy here: the right border of row 24 was written in column 80, so the cursor has wrapped
  // to the start of row 25.
  cputs("\xC8");
  for (int col = 2; col <= 79; ++col) cputs("\xCD");
  // cputs would move past the last cell of the screen and scroll the frame up; put_char leaves the
  // cursor where it is.
  put_char(0xBC);
}

namespace {

struct MenuLine {
  Literal number;
  Literal text;
  int row;
};

constexpr MenuLine menu_lines[] = {
    {"1", ".  Add A Record", 2},       {"2", ".  Remove A Record", 4},      {"3", ".  Write Labels To Disk", 6},
    {"4", ".  Display A Record", 8},   {"5", ".  Edit A Record", 10},       {"6", ".  Save The File", 12},
    {"7", ".  Retrieve The File", 14}, {"8", ".  Browse Through List", 16}, {"9", ".  DOS Shell", 18},
    {"10", ".  Exit Program", 20},
};

}  // namespace

void main_menu() {
  clrscr();
  for (const MenuLine& line : menu_lines) {
    gotoxy(25, line.row);
    textcolor(White);
    cputs(line.number);
    textcolor(Yellow);
    cputs(line.text);
  }
  gotoxy(25, 22);
  // Painted in the yellow that the loop's last pass left set.
  cputs("Select Number of Choice:  ");
}

void draw_main_screen() {
  window(1, 1, 80, 25);
  clrscr();
  charbox();
  // charbox needs the full window for its coordinates; the menu needs the inner one, or its clrscr
  // would wipe the frame.
  window(2, 2, 79, 24);
  main_menu();
}
