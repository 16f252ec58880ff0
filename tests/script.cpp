/*
 * Turns readable key scripts into key codes and plays them to a console on a scripted backend.
 * keys() splits a script into quoted text, names and numbers, and quoted text passes through
 * KeyDecoder. type() queues the codes on the backend only after the whole script has parsed, so a
 * script that throws queues nothing. The screen readers take their cells from the console, not
 * from the backend's copy.
 */
#include "script.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <stdexcept>

#include "console_lifetime.h"
#include "keys.h"
#include "list_testing.h"
#include "read_back.h"
#include "shell.h"

namespace {

// Typed text, UTF-8, as the terminal backend's key decoder makes key codes
// of it: "é" is 130, a character that cp437 lacks is Key::ForeignChar.
void typed_codes(std::string_view text, std::vector<int>& codes) {
  std::size_t at = 0;
  KeyDecoder decoder([&](int) { return at < text.size() ? static_cast<unsigned char>(text[at++]) : -1; });
  // A zero low byte means a key without a character: 0x4800 becomes 256 + 72 = 328, which
  // ScriptedBackend::add_key turns back into 0x4800.
  auto add = [&](std::uint16_t keystroke) {
    int ch = keystroke & 0xFF;
    codes.push_back(ch != 0 ? ch : 256 + (keystroke >> 8));
  };
  while (at < text.size())
    if (std::uint16_t keystroke = decoder.next()) add(keystroke);
  while (std::uint16_t keystroke = decoder.next()) add(keystroke);  // a byte the decoder held back
}

// The transparent std::less<> lets find() take a string_view without building a string.
const std::map<std::string, int, std::less<>> key_names = {
    {"Backspace", Key::Backspace},
    {"Enter", Key::Enter},
    {"Esc", Key::Esc},
    {"F10", Key::F10},
    {"Home", Key::Home},
    {"Up", Key::Up},
    {"PgUp", Key::PgUp},
    {"Left", Key::Left},
    {"Right", Key::Right},
    {"End", Key::End},
    {"Down", Key::Down},
    {"PgDn", Key::PgDn},
    {"Del", Key::Del},
    {"CtrlLeft", Key::CtrlLeft},
    {"CtrlRight", Key::CtrlRight},
    {"Space", ' '},
};

}  // namespace

std::string key_name(int code) {
  for (const auto& [name, named_code] : key_names)
    if (named_code == code) return name;
  return std::to_string(code);
}

std::vector<int> keys(std::string_view script) {
  std::vector<int> codes;
  std::size_t i = 0;
  while (i < script.size()) {
    if (std::isspace(static_cast<unsigned char>(script[i]))) {
      ++i;
    } else if (script[i] == '"') {
      std::size_t close = script.find('"', i + 1);
      if (close == std::string_view::npos) throw std::invalid_argument("unclosed quote in key script");
      typed_codes(script.substr(i + 1, close - i - 1), codes);
      i = close + 1;
    } else {
      // Only a blank, tab or newline ends a word, so a quote directly after a name becomes part of
      // that name and the lookup throws.
      std::size_t stop = script.find_first_of(" \t\n", i);
      std::string_view word = script.substr(i, stop == std::string_view::npos ? std::string_view::npos : stop - i);
      i += word.size();
      if (std::isdigit(static_cast<unsigned char>(word[0]))) {
        codes.push_back(std::stoi(std::string(word)));
      } else {
        auto found = key_names.find(word);
        if (found == key_names.end()) throw std::invalid_argument("unknown key name: " + std::string(word));
        codes.push_back(found->second);
      }
    }
  }
  return codes;
}

ScriptedConsole::ScriptedConsole() { console_open(backend); }

// The list is released before the count, while the book still exists; a record still in use then
// fails the test that owns this console.
ScriptedConsole::~ScriptedConsole() {
  console_close();
  book.release_list();
  EXPECT_EQ(records_in_use(book), 0u) << "a record was never given back";
}

void ScriptedConsole::type(std::string_view script) {
  for (int code : keys(script)) backend.add_key(code);
}

void ScriptedConsole::main_screen() { start_up(book, {}, ops); }

std::string ScriptedConsole::row(int y) const { return text(1, y, ScreenWidth); }

std::string ScriptedConsole::text(int x, int y, int length) const {
  std::string out;
  // Columns beyond ScreenWidth are dropped, so the result can be shorter than length.
  for (int col = x; col < x + length && col <= ScreenWidth; ++col) out += static_cast<char>(console_cell(col, y).ch);
  return out;
}

std::uint8_t ScriptedConsole::attr(int x, int y) const { return console_cell(x, y).attr; }
