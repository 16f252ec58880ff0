// Key codes and the key decoder that makes them of terminal input bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

// PC keyboard scan codes: the high byte of a keystroke.
namespace Scan {
// clang-format off
enum : int {
  Esc = 0x01, Backspace = 0x0E, Tab = 0x0F, Enter = 0x1C, Space = 0x39,
  F1 = 0x3B, F10 = 0x44, F11 = 0x85, F12 = 0x86,
  Home = 0x47, Up = 0x48, PgUp = 0x49, Left = 0x4B, Right = 0x4D, End = 0x4F,
  Down = 0x50, PgDn = 0x51, Ins = 0x52, Del = 0x53,
  CtrlLeft = 0x73, CtrlRight = 0x74, CtrlEnd = 0x75, CtrlPgDn = 0x76, CtrlHome = 0x77,
  CtrlPgUp = 0x84, CtrlUp = 0x8D, CtrlDown = 0x91, CtrlIns = 0x92, CtrlDel = 0x93,
  AltDigit1 = 0x78,
  ForeignChar = 0xFF,  // not the PC's: a typed character that cp437 has no byte for (€, Ł)
};
// clang-format on
}  // namespace Scan

// Key codes as getkey gives them: the character, or 256 + the scan code for
// a key without one.
namespace Key {
inline constexpr int Backspace = 8;
inline constexpr int Enter = 13;
inline constexpr int Esc = 27;
inline constexpr int F10 = 256 + Scan::F10;
inline constexpr int Home = 256 + Scan::Home;
inline constexpr int Up = 256 + Scan::Up;
inline constexpr int PgUp = 256 + Scan::PgUp;
inline constexpr int Left = 256 + Scan::Left;
inline constexpr int Right = 256 + Scan::Right;
inline constexpr int End = 256 + Scan::End;
inline constexpr int Down = 256 + Scan::Down;
inline constexpr int PgDn = 256 + Scan::PgDn;
inline constexpr int Del = 256 + Scan::Del;
inline constexpr int CtrlLeft = 256 + Scan::CtrlLeft;
inline constexpr int CtrlRight = 256 + Scan::CtrlRight;
inline constexpr int ForeignChar = 256 + Scan::ForeignChar;
}  // namespace Key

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
  // The character set typed characters come in: UTF-8, or that of the
  // locale in force (LC_CTYPE).
  enum class Charset { Utf8, Locale };
  explicit KeyDecoder(ByteReader reader, Charset charset = Charset::Utf8)
      : reader_(std::move(reader)), charset_(charset) {}

  // Waits for the next keystroke; 0 when the bytes read make no key the
  // program knows (they are dropped whole). A character that cp437 lacks is
  // the keystroke Scan::ForeignChar, so that the line editor can refuse it.
  std::uint16_t next();

 private:
  int byte(int timeout_ms);
  void unread(int byte) { pending_ = byte; }
  std::uint16_t after_escape();
  std::uint16_t control_sequence(bool ss3);
  std::uint16_t utf8(int lead);
  std::uint16_t locale_char(int lead);

  ByteReader reader_;
  Charset charset_;
  int pending_ = -1;
};
