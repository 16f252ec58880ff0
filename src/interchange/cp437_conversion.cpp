// UTF-8 texts as record bytes.
#include "cp437_conversion.h"

#include <cstdint>
#include <cstring>

#include "charsets.h"
#include "cp437.h"
#include "utf8_reading.h"

namespace {

// The byte of a glyph that a record may hold: none for byte 0, which ends a text.
int record_byte(char32_t c) {
  int byte = unicode_to_cp437(c);
  return byte > 0 ? byte : -1;
}

}  // namespace

std::string to_cp437(std::string_view text, bool& replaced) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = next_utf8(text, at);
    if (c >= 0x20 && c < 0x7F) {
      bytes += static_cast<char>(c);
      continue;
    }
    if (c == NotUtf8 || is_control(c)) {
      replaced = true;
      bytes += '?';
    } else if (int byte = record_byte(c); byte > 0) {
      bytes += static_cast<char>(byte);
    } else {
      replaced = true;
      bytes += ascii_transliteration(c);
    }
  }
  return bytes;
}

std::optional<std::size_t> plain_cp437(std::string_view text, char* out, std::size_t room) {
  std::size_t size = 0;
  for (std::size_t at = 0; at < text.size();) {
    // Eight bytes at a time while they are printable ASCII: none with the
    // high bit, none below ' ', none 127.
    constexpr std::uint64_t Ones = 0x0101010101010101, Highs = 0x8080808080808080;
    while (at + 8 <= text.size() && size + 8 <= room) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, sizeof word);
      std::uint64_t del = word ^ (Ones * 0x7F);
      if (((word | ((word - Ones * ' ') & ~word) | ((del - Ones) & ~del)) & Highs) != 0) break;
      std::memcpy(out + size, text.data() + at, sizeof word);
      at += 8;
      size += 8;
    }
    if (at == text.size()) break;
    if (size == room) return std::nullopt;
    auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0x20 && lead < 0x7F) {
      out[size++] = static_cast<char>(lead);
      ++at;
      continue;
    }
    // Two bytes: from U+0080, the C1 controls among them (no glyph).
    if (lead >= 0xC2 && lead < 0xE0 && at + 1 < text.size() &&
        (static_cast<unsigned char>(text[at + 1]) & 0xC0) == 0x80) {
      int byte = record_byte((lead & 0x1Fu) << 6 | (static_cast<unsigned char>(text[at + 1]) & 0x3Fu));
      if (byte < 0) return std::nullopt;
      out[size++] = static_cast<char>(byte);
      at += 2;
      continue;
    }
    char32_t c = next_utf8(text, at);
    int byte = c == NotUtf8 || is_control(c) ? -1 : record_byte(c);
    if (byte <= 0) return std::nullopt;
    out[size++] = static_cast<char>(byte);
  }
  return size;
}
