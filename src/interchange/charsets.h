// Other character sets as UTF-8: what iconv knows, Windows-1252 and UTF-16;
// and the ASCII that iconv writes a character as.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// `bytes` in the character set `charset` as UTF-8; none when iconv does not
// know the set or the bytes are not in it.
std::optional<std::string> to_utf8(std::string_view bytes, const std::string& charset);

// True when `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);
// The Windows-1252 `bytes` as UTF-8.
std::string utf8_from_windows_1252(std::string_view bytes);
// The UTF-16 `bytes`, either order, as UTF-8: after their byte-order mark,
// or without one when the zero bytes of their first line show them to be
// UTF-16; none when neither does.
std::optional<std::string> utf8_from_utf16(std::string_view bytes);
// The ASCII transliteration of the character `c`, or "?".
std::string ascii_transliteration(char32_t c);
