// UTF-8 read a character at a time, through the character set's codec.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "cp437.h"

inline constexpr char32_t NotUtf8 = 0xFFFFFFFF;

// The character at `at`, which moves past it; NotUtf8 for a byte that does
// not start a well-formed sequence (the byte alone is skipped).
inline char32_t next_utf8(std::string_view text, std::size_t& at) {
  auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  Utf8Char character = decode_utf8(text.substr(at));
  at += std::max<std::size_t>(character.length, 1);
  return character.length ? character.code : NotUtf8;
}

// The C0 and C1 controls and DEL.
inline bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }
