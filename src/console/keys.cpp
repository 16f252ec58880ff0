// The key decoder: terminal input bytes (as xterm, tmux, screen, rxvt and
// the Linux console send them) into the PC keyboard's scan code and
// character code.
#include <algorithm>
#include <array>
#include <climits>
#include <cwchar>
#include <string_view>
#include <vector>

#include "cp437.h"
#include "keys.h"

namespace {

using namespace Scan;

constexpr std::uint16_t key(int scan, int ch = 0) { return static_cast<std::uint16_t>(scan << 8 | ch); }

// The scan code of a letter's key, either case; 0 for other characters. Its
// lowering is its own: the console is built on no layer that has ascii_lower.
int letter_scan(int ch) {
  constexpr std::array<std::string_view, 3> rows = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  constexpr std::array<int, 3> first = {0x10, 0x1E, 0x2C};
  if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
  for (std::size_t row = 0; row < rows.size(); ++row) {
    auto at = rows[row].find(static_cast<char>(ch));
    if (at != std::string_view::npos) return first[row] + static_cast<int>(at);
  }
  return 0;
}

// Digits 1 to 9 then 0 sit on scan codes 2 to 11.
int digit_scan(int ch) { return ch == '0' ? 0x0B : 0x01 + (ch - '0'); }

int printable_scan(int ch) {
  if (ch == ' ') return Space;
  if (ch >= '0' && ch <= '9') return digit_scan(ch);
  return letter_scan(ch);
}

// One byte that is a key by itself.
std::uint16_t single_byte(int byte) {
  switch (byte) {
    case 0: return key(0x03);  // Ctrl-Space
    case 8:
    case 127: return key(Backspace, 8);
    case 9: return key(Tab, 9);
    case 13: return key(Enter, 13);
    default: break;
  }
  if (byte < 27) return key(letter_scan('a' + byte - 1), byte);  // Ctrl-letter
  return key(byte < 32 ? 0 : printable_scan(byte), byte);
}

// ---- Keys of the cursor pad and the function keys

// xterm's modifier parameter: 1 none, 2 Shift, 5 Ctrl. Shift leaves a
// cursor key as it is, as on the PC's grey keys; Alt and the rest drop it.
std::uint16_t cursor_key(int scan, int modifier) {
  if (modifier <= 2) return key(scan);
  if (modifier != 5) return 0;
  switch (scan) {
    case Left: return key(CtrlLeft);
    case Right: return key(CtrlRight);
    case Home: return key(CtrlHome);
    case End: return key(CtrlEnd);
    case PgUp: return key(CtrlPgUp);
    case PgDn: return key(CtrlPgDn);
    case Up: return key(CtrlUp);
    case Down: return key(CtrlDown);
    case Ins: return key(CtrlIns);
    case Del: return key(CtrlDel);
    default: return 0;
  }
}

// F1 to F12, unmodified only.
std::uint16_t function_key(int number, int modifier) {
  if (modifier > 1 || number < 1 || number > 12) return 0;
  return key(number <= 10 ? F1 + number - 1 : F11 + number - 11);
}

// The final letter of CSI A-D, H, F (and SS3) as a cursor key.
int letter_key_scan(int final_byte) {
  switch (final_byte) {
    case 'A': return Up;
    case 'B': return Down;
    case 'C': return Right;
    case 'D': return Left;
    case 'H': return Home;
    case 'F': return End;
    default: return 0;
  }
}

// CSI n ~: the cursor pad and the function keys by number.
std::uint16_t tilde_key(int number, int modifier) {
  switch (number) {
    case 1:
    case 7: return cursor_key(Home, modifier);
    case 2: return cursor_key(Ins, modifier);
    case 3: return cursor_key(Del, modifier);
    case 4:
    case 8: return cursor_key(End, modifier);
    case 5: return cursor_key(PgUp, modifier);
    case 6: return cursor_key(PgDn, modifier);
    default: break;
  }
  if (number >= 11 && number <= 15) return function_key(number - 10, modifier);
  if (number >= 17 && number <= 21) return function_key(number - 11, modifier);
  if (number == 23 || number == 24) return function_key(number - 12, modifier);
  return 0;
}

// A parsed escape sequence: numeric parameters and its final byte.
struct Sequence {
  std::vector<int> params;
  int final_byte = 0;
  // xterm puts the modifier second (ESC [ 1 ; 5 D); older forms alone (ESC [ 5 D).
  [[nodiscard]] int modifier() const {
    if (params.size() >= 2) return params[1];
    return params.empty() ? 1 : params[0];
  }
  [[nodiscard]] int first(int fallback) const { return params.empty() ? fallback : params[0]; }
};

std::uint16_t csi_key(const Sequence& seq) {
  if (int scan = letter_key_scan(seq.final_byte)) return cursor_key(scan, seq.modifier());
  if (seq.final_byte >= 'P' && seq.final_byte <= 'S') return function_key(seq.final_byte - 'P' + 1, seq.modifier());
  int modifier = seq.params.size() >= 2 ? seq.params[1] : 1;
  switch (seq.final_byte) {
    case 'Z': return key(Tab);  // Shift-Tab
    case '~': return tilde_key(seq.first(0), modifier);
    case '^': return tilde_key(seq.first(0), 5);  // rxvt marks Ctrl with ^
    default: return 0;
  }
}

std::uint16_t ss3_key(const Sequence& seq) {
  if (int scan = letter_key_scan(seq.final_byte)) return cursor_key(scan, seq.modifier());
  if (seq.final_byte >= 'P' && seq.final_byte <= 'S') return function_key(seq.final_byte - 'P' + 1, seq.modifier());
  switch (seq.final_byte) {
    case 'a': return key(CtrlUp);  // rxvt
    case 'b': return key(CtrlDown);
    case 'c': return key(CtrlRight);
    case 'd': return key(CtrlLeft);
    case 'M': return key(Enter, 13);  // keypad Enter
    default: return 0;
  }
}

// A typed character from 128 up: its cp437 byte; the glyphs of the control
// bytes would read as control keys, so they drop. ForeignChar when cp437 has
// no byte for it.
std::uint16_t typed_char(char32_t code) {
  int cp437 = unicode_to_cp437(code);
  if (cp437 < 0) return key(ForeignChar);
  return cp437 >= 0x80 ? key(0, cp437) : 0;
}

}  // namespace

// ---- Decoder

int KeyDecoder::byte(int timeout_ms) {
  if (pending_ < 0) return reader_(timeout_ms);
  int held = pending_;
  pending_ = -1;
  return held;
}

std::uint16_t KeyDecoder::next() {
  int first = byte(-1);
  if (first < 0) return 0;
  if (first == 27) return after_escape();
  if (first >= 0x80) return charset_ == Charset::Utf8 ? utf8(first) : locale_char(first);
  return single_byte(first);
}

std::uint16_t KeyDecoder::after_escape() {
  int second = byte(KeySequenceWaitMs);
  if (second < 0) return key(Esc, 27);
  if (second == '[' || second == 'O') return control_sequence(second == 'O');
  if (second == 27) {
    unread(second);  // Esc pressed twice: the second one starts afresh
    return key(Esc, 27);
  }
  if (int scan = letter_scan(second)) return key(scan);  // Alt-letter
  if (second >= '0' && second <= '9') return key(AltDigit1 + digit_scan(second) - 2);
  return 0;
}

// After ESC [ or ESC O: parameters and intermediates up to the final byte.
// A sequence cut short, or one with private markers, makes no key.
std::uint16_t KeyDecoder::control_sequence(bool ss3) {
  int next_byte = byte(KeySequenceWaitMs);
  if (!ss3 && next_byte == '[') {  // Linux console F1 to F5: ESC [ [ A to E
    int letter = byte(KeySequenceWaitMs);
    return letter >= 'A' && letter <= 'E' ? function_key(letter - 'A' + 1, 1) : 0;
  }
  Sequence seq;
  bool plain = true, in_number = false;
  for (;; next_byte = byte(KeySequenceWaitMs)) {
    if (next_byte < 0x20 || next_byte > 0x7E) {
      if (next_byte >= 0) unread(next_byte);  // not part of a sequence: it is the next key
      return 0;
    }
    if (next_byte >= 0x40) break;
    if (next_byte >= '0' && next_byte <= '9') {
      if (!in_number) seq.params.push_back(0);
      in_number = true;
      seq.params.back() = std::min(seq.params.back() * 10 + (next_byte - '0'), 100000);
    } else if (next_byte == ';') {
      if (!in_number) seq.params.push_back(1);  // an empty parameter is the default
      in_number = false;
    } else {
      plain = false;  // private markers (< = > ?) and intermediates
    }
  }
  seq.final_byte = next_byte;
  if (!plain) return 0;
  return ss3 ? ss3_key(seq) : csi_key(seq);
}

// A UTF-8 character, as typed_char takes it; bytes that make no character
// drop.
std::uint16_t KeyDecoder::utf8(int lead) {
  std::size_t length = utf8_length(static_cast<unsigned char>(lead));
  if (length == 0) return 0;
  std::array<char, 4> bytes = {static_cast<char>(lead)};
  for (std::size_t i = 1; i < length; ++i) {
    int next_byte = byte(KeySequenceWaitMs);
    if (next_byte < 0 || (next_byte & 0xC0) != 0x80) {
      if (next_byte >= 0) unread(next_byte);
      return 0;
    }
    bytes[i] = static_cast<char>(next_byte);
  }
  Utf8Char character = decode_utf8({bytes.data(), length});
  if (character.length == 0) return 0;
  return typed_char(character.code);
}

// A character in the locale's character set, of as many bytes as it takes;
// those that make none drop, as in UTF-8.
std::uint16_t KeyDecoder::locale_char(int lead) {
  std::mbstate_t state{};
  wchar_t character = 0;
  for (int next_byte = lead, count = 0; count < MB_LEN_MAX; next_byte = byte(KeySequenceWaitMs), ++count) {
    if (next_byte < 0) return 0;
    char piece = static_cast<char>(next_byte);
    std::size_t result = std::mbrtowc(&character, &piece, 1, &state);
    if (result == static_cast<std::size_t>(-1)) return 0;
    if (result != static_cast<std::size_t>(-2)) return typed_char(static_cast<char32_t>(character));
  }
  return 0;
}
