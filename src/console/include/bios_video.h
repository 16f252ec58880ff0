// The BIOS video services: the hardware cursor's shape, and one character
// written with an attribute at the cursor.
#pragma once

#include <cstdint>

// Shapes are scan-line pairs, as backend.h describes them.
void set_cursor_shape(std::uint16_t shape);
std::uint16_t cursor_shape();
// Neither moves the cursor nor scrolls, even in the screen's last cell.
void write_char_attr(std::uint8_t ch, std::uint8_t attribute);
