// The scripted backend: keys from a list, the screen kept as last shown.
#include "scripted_backend.h"

#include "keys.h"

ScriptedBackend::ScriptedBackend(std::initializer_list<int> keys) { add_keys(keys); }

void ScriptedBackend::add_keys(std::initializer_list<int> keys) {
  for (int key : keys) add_key(key);
}

void ScriptedBackend::add_key(int key_code) {
  // Back to the keyboard's form: a character, or its scan code in the high byte.
  keys_.push_back(static_cast<std::uint16_t>(key_code >= 256 ? (key_code - 256) << 8 : key_code));
}

void ScriptedBackend::add_bytes(std::string_view bytes) {
  std::size_t at = 0;
  bool drained = false;  // a wait for a new key found no byte left
  KeyDecoder decoder([&](int timeout_ms) {
    if (at < bytes.size()) return static_cast<int>(static_cast<unsigned char>(bytes[at++]));
    if (timeout_ms < 0) drained = true;
    return -1;
  });
  while (!drained)
    if (std::uint16_t keystroke = decoder.next()) keys_.push_back(keystroke);
}

void ScriptedBackend::present(const Screen& screen, int x, int y, std::uint16_t cursor_shape) {
  shown = screen;
  cursor_x = x;
  cursor_y = y;
  shape = cursor_shape;
}

std::uint16_t ScriptedBackend::read_key() {
  if (next_ == keys_.size()) {
    if (at_end) at_end();
    throw ConsoleClosed{end_signal};
  }
  return keys_[next_++];
}

void ScriptedBackend::suspend(const Screen& screen, int x, int y) {
  ++suspends;
  shown_at_suspend = screen;
  cursor_x = x;
  cursor_y = y;
}
