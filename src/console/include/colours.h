// The PC's text colours, as textcolor and textbackground take them, and the
// colours that the screens share.
#pragma once

inline constexpr int Black = 0;
inline constexpr int LightGrey = 7;
inline constexpr int Yellow = 14;
inline constexpr int White = 15;
// Bit 7 of an attribute: the cell blinks.
inline constexpr int Blink = 0x80;

// An attribute byte: background * 16 + foreground (bit 3 bright).
constexpr int attribute_of(int background, int foreground) { return background << 4 | foreground; }

// Input boxes: yellow text on light grey.
inline constexpr int BoxBackground = LightGrey;
inline constexpr int BoxText = Yellow;
// The warning under a question: blinking bright white on black.
inline constexpr int WarningAttribute = Blink | attribute_of(Black, White);
