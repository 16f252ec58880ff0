// Keys read and edited: getkey, input boxes and the line editor.
#pragma once

#include <string_view>

// The next key code: its character, or 256 + scan code for a key without one.
int getkey();
// Paints an input box of `max` cells at the cursor with `text` in it and
// leaves the cursor at the box's start.
void field(std::string_view text, int max);
// Edits `text` in a box at window (col,row) in the given colours (background
// first, then text) until a key moves on; returns row + 2 (Enter, Down, PgDn)
// or row - 2 (Up, PgUp). `text` holds at most `max` characters and needs
// max + 1 bytes: the editor writes its terminating zero byte at text[max]
// when the box is full. A typed character that cp437 lacks rings the tone.
unsigned edit_field(unsigned col, unsigned row, char* text, unsigned max, unsigned background, unsigned foreground);
