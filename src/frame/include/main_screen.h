// The main screen that every command comes back to: the frame around the
// whole screen and the menu in the working window inside it.
#pragma once

#include <cstdint>

// Writes `ch` in yellow on black at the cursor; nothing moves or scrolls.
void put_char(std::uint8_t ch);
// charbox does more than draw a box: it clears the whole screen, then draws
// the double-line frame around it.
void charbox();
// Clears the working window and paints the numbered menu and its prompt.
void main_menu();
// The main screen from scratch: frame, working window, menu.
void draw_main_screen();
