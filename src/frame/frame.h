// What every command shares with the main screen: the console state found
// at start, the cursor shapes, the frame and the menu painter.
#pragma once

#include <cstdint>

#include "console.h"

// The console state saved first thing at start; its attribute is put back
// before the command shell and at exit.
extern text_info textinfo;

// Cursor shapes, set once by initCursor.
extern std::uint16_t NoCursor;
extern std::uint16_t TallCursor;
extern std::uint16_t ShortCursor;
extern std::uint16_t OldCursor;

void initCursor();
void SetCursor(std::uint16_t shape);
std::uint16_t getCursor();

// Writes `ch` in yellow on black at the cursor; nothing moves or scrolls.
void put_char(std::uint8_t ch);
// Clears the whole screen and draws the double-line frame around it.
void charbox();
// Clears the working window and paints the numbered menu and its prompt.
void main_menu();
// The main screen from scratch: frame, working window, menu.
void draw_main_screen();
