// The hardware cursor's shapes, as the commands set them.
#pragma once

#include <cstdint>

// Hidden between questions; a block from the cell's top while the user
// types; an underline in the command shell.
inline constexpr std::uint16_t NoCursor = 0x2000;
inline constexpr std::uint16_t TallCursor = 0x000D;
inline constexpr std::uint16_t ShortCursor = 0x0607;

// Notes OldCursor (the console's start_state()); called once, after the
// switch to the text mode.
void initCursor();
void SetCursor(std::uint16_t shape);
std::uint16_t getCursor();
