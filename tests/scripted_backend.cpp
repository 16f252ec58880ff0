// The scripted backend: keys from a list, the screen kept as last shown.
#include "scripted_backend.h"

ScriptedBackend::ScriptedBackend(std::initializer_list<int> keys) { add_keys(keys); }

void ScriptedBackend::add_keys(std::initializer_list<int> keys) {
  for (int key : keys) add_key(key);
}

void ScriptedBackend::add_key(int key_code) {
  // Back to the keyboard's form: a character, or its scan code in the high byte.
  keys_.push_back(static_cast<std::uint16_t>(key_code >= 256 ? (key_code - 256) << 8 : key_code));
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
