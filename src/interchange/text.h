// Record bytes as UTF-8 and back: cp437 glyphs, other character sets, and a
// close ASCII form for characters the PC character set lacks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <array>
#include <cstdint>

#include "list.h"

// The UTF-8 of one glyph, at most three bytes: `size` of them are used.
struct GlyphBytes {
  char bytes[4];
  std::uint8_t size;
};
// The UTF-8 of the cp437 glyph of each byte.
const std::array<GlyphBytes, 256>& glyph_table();
// The record text of `record` in a buffer that may be read 16 bytes past
// the end of any field, for plain_run.
struct RecordText {
  explicit RecordText(const address& record);
  char bytes[RecordTextBytes + 16];
};

// The bytes not to be written as they are: any below ' ' (zero included),
// those from 127, and those in `escaped` (at most three; padded with zeros).
struct SpecialBytes {
  char escaped[3];
};
// How many of the first `limit` bytes at `at` are none of `special`; `at`
// must be readable 15 bytes past `limit`.
std::size_t plain_run(const char* at, std::size_t limit, const SpecialBytes& special);

// Appends the UTF-8 of the cp437 glyph of every byte of `bytes` to `out`.
void append_glyphs(std::string_view bytes, std::string& out);

// The record bytes for the UTF-8 `text`: each character with a cp437 glyph is
// that byte; any other one its ASCII transliteration, else '?'. `replaced`
// is set when any character was not taken as it was. Never a zero byte.
std::string to_cp437(std::string_view text, bool& replaced);

// The record bytes of `text` written to `out` when every character of it is
// printable and has a cp437 glyph, and they are at most `room`: their count.
// None otherwise, and then `out` holds nothing of worth.
std::optional<std::size_t> plain_cp437(std::string_view text, char* out, std::size_t room);

// `bytes` in the character set `charset` as UTF-8; none when iconv does not
// know the set or the bytes are not in it.
std::optional<std::string> to_utf8(std::string_view bytes, const std::string& charset);

// `text` with every control character (and every byte that is not UTF-8)
// shown as '?', fit for a message on a terminal.
std::string printable(std::string_view text);
