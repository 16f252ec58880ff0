// UTF-8 texts as record bytes: cp437 where it has the character, else a
// close ASCII form.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The record bytes for the UTF-8 `text`: each character with a cp437 glyph is
// that byte; any other one its ASCII transliteration, else '?'. `replaced`
// is set when any character was not taken as it was. Never a zero byte.
std::string to_cp437(std::string_view text, bool& replaced);

// The record bytes of `text` written to `out` when every character of it is
// printable and has a cp437 glyph, and they are at most `room`: their count.
// None otherwise, and then `out` holds nothing of worth.
std::optional<std::size_t> plain_cp437(std::string_view text, char* out, std::size_t room);
