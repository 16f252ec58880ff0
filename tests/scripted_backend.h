// The scripted backend, for tests: keys from a list, the tone counted, the
// screen as last presented readable cell by cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "backend.h"

// What the scripted backend saw and what a test sets up of it: plain data
// for the test to read and write.
struct ScriptedState {
  Screen shown{};
  int cursor_x = 1, cursor_y = 1;
  std::uint16_t shape = ModeCursorShape;
  int tones = 0, suspends = 0, resumes = 0;
  int pending_signal = 0;
  Screen shown_at_suspend{};
  // When the keys have run out: called first (it may throw), then
  // ConsoleClosed{end_signal} is thrown.
  std::function<void()> at_end;
  int end_signal = 0;
};

class ScriptedBackend : public Backend, public ScriptedState {
 public:
  explicit ScriptedBackend(std::initializer_list<int> keys = {});
  void add_keys(std::initializer_list<int> keys);
  void add_key(int key_code);  // a key code of getkey: char, or 256 + scan
  // Terminal input bytes, made keystrokes by the terminal's own key decoder.
  void add_bytes(std::string_view bytes);

  void present(const Screen& screen, int x, int y, std::uint16_t shape) override;
  std::uint16_t read_key() override;
  void tone() override { ++tones; }
  void suspend(const Screen& screen, int x, int y) override;
  void resume() override { ++resumes; }
  // A signal noted as the terminal notes one: the next check ends by it.
  void check_signals() override {
    if (pending_signal) throw ConsoleClosed{pending_signal};
  }

  [[nodiscard]] std::size_t keys_left() const { return keys_.size() - next_; }

 private:
  std::vector<std::uint16_t> keys_;
  std::size_t next_ = 0;
};
