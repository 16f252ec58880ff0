// What the terminal backend is built from, kept apart so that it can be
// tested without a terminal: the cp437 glyphs and the key decoder.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

// ---- cp437 glyphs
// The glyph a PC shows for `byte`: printable, one column wide, never a
// control character.
char32_t cp437_to_unicode(std::uint8_t byte);
// The byte whose glyph is `glyph`, or -1 when cp437 has none.
int unicode_to_cp437(char32_t glyph);

// ---- Key decoder
// How long the bytes of one key may lag behind its first byte; a lone Esc
// is told from the start of a sequence by it.
inline constexpr int KeySequenceWaitMs = 25;

// Terminal input bytes in, keystrokes out in the keyboard's form
// (scan code * 256 + character code).
class KeyDecoder {
 public:
  // Returns the next input byte, waiting at most `timeout_ms` (forever when
  // negative); -1 when none came in time.
  using ByteReader = std::function<int(int timeout_ms)>;
  explicit KeyDecoder(ByteReader reader) : reader_(std::move(reader)) {}

  // Waits for the next keystroke; 0 when the bytes read make no key the
  // program knows (they are dropped whole).
  std::uint16_t next();

 private:
  int byte(int timeout_ms);
  void unread(int byte) { pending_ = byte; }
  std::uint16_t after_escape();
  std::uint16_t control_sequence(bool ss3);
  std::uint16_t utf8(int lead);

  ByteReader reader_;
  int pending_ = -1;
};
