// Code page 437: the PC's character set, which the records' bytes are in.
#pragma once

#include <cstdint>

// The glyph a PC shows for `byte`: printable, one column wide, never a
// control character.
char32_t cp437_to_unicode(std::uint8_t byte);
// The byte whose glyph is `glyph`, or -1 when cp437 has none.
int unicode_to_cp437(char32_t glyph);
