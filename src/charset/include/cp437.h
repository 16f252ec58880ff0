// Code page 437: the PC's character set, which the records' bytes are in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The glyph a PC shows for `byte`: printable, one column wide, never a
// control character.
char32_t cp437_to_unicode(std::uint8_t byte);
// The byte whose glyph is `glyph`, or -1 when cp437 has none.
int unicode_to_cp437(char32_t glyph);
// Appends `code`, a code point (no surrogate), to `out` in UTF-8.
void append_utf8(std::string& out, char32_t code);
// The bytes of the UTF-8 character that `lead` starts, 2 to 4; 0 when it
// starts none of more than one byte.
std::size_t utf8_length(unsigned char lead);
// The well-formed UTF-8 character of more than one byte at the start of
// `text` (no overlong form, no surrogate, nothing above U+10FFFF): its code
// point and length, or length 0 when there is none.
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 0;
};
Utf8Char decode_utf8(std::string_view text);

// Text typed in cp437 as the operating system takes it, in UTF-8: a byte
// below 128 stays itself, one from 128 up becomes its glyph.
std::string utf8_from_cp437(std::string_view cp437);
// Text from the operating system (UTF-8, or any bytes) as the cp437 cells
// that show it: a byte below 128 stays itself, a UTF-8 character becomes its
// cp437 byte or '?' where cp437 has no glyph for it, and a byte that is no
// part of a well-formed UTF-8 character stays itself.
std::string cp437_from_utf8(std::string_view utf8);
