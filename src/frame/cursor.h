// The hardware cursor's shapes, as the commands set them.
#pragma once

#include <cstdint>

// Hidden between questions; a block from the cell's top while the user
// types; an underline in the command shell.
inline constexpr std::uint16_t NoCursor = 0x2000;
inline constexpr std::uint16_t TallCursor = 0x000D;
inline constexpr std::uint16_t ShortCursor = 0x0607;
// The shape in effect when initCursor ran: the text mode's own, put back at
// exit.
extern std::uint16_t OldCursor;

// Notes OldCursor; called once, after the switch to the text mode.
void initCursor();
void SetCursor(std::uint16_t shape);
std::uint16_t getCursor();
