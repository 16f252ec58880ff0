#include "script.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <stdexcept>

#include "files.h"
#include "frame.h"
#include "keys.h"
#include "list.h"

std::vector<int> keys(std::string_view script) {
  static const std::map<std::string, int, std::less<>> names = {
      {"Backspace", Key::Backspace},
      {"Tab", Key::Tab},
      {"Enter", Key::Enter},
      {"Esc", Key::Esc},
      {"F1", Key::F1},
      {"F10", Key::F10},
      {"Home", Key::Home},
      {"Up", Key::Up},
      {"PgUp", Key::PgUp},
      {"Left", Key::Left},
      {"Right", Key::Right},
      {"End", Key::End},
      {"Down", Key::Down},
      {"PgDn", Key::PgDn},
      {"Ins", Key::Ins},
      {"Del", Key::Del},
      {"CtrlLeft", Key::CtrlLeft},
      {"CtrlRight", Key::CtrlRight},
      {"Space", ' '},
  };
  std::vector<int> codes;
  std::size_t i = 0;
  while (i < script.size()) {
    if (std::isspace(static_cast<unsigned char>(script[i]))) {
      ++i;
    } else if (script[i] == '"') {
      std::size_t close = script.find('"', i + 1);
      if (close == std::string_view::npos) throw std::invalid_argument("unclosed quote in key script");
      for (std::size_t k = i + 1; k < close; ++k) codes.push_back(static_cast<unsigned char>(script[k]));
      i = close + 1;
    } else {
      std::size_t stop = script.find_first_of(" \t\n", i);
      std::string_view word = script.substr(i, stop == std::string_view::npos ? std::string_view::npos : stop - i);
      i += word.size();
      if (std::isdigit(static_cast<unsigned char>(word[0]))) {
        codes.push_back(std::stoi(std::string(word)));
      } else {
        auto found = names.find(word);
        if (found == names.end()) throw std::invalid_argument("unknown key name: " + std::string(word));
        codes.push_back(found->second);
      }
    }
  }
  return codes;
}

ScriptedConsole::ScriptedConsole() {
  console_open(backend);
  release_list();
  limit_record_allocations(-1);
  FileName.clear();
  count = 0;
}

ScriptedConsole::~ScriptedConsole() {
  console_close();
  release_list();
  EXPECT_EQ(records_in_use(), 0u) << "a record was never given back";
  limit_record_allocations(-1);
}

void ScriptedConsole::type(std::string_view script) {
  for (int code : keys(script)) backend.add_key(code);
}

void ScriptedConsole::main_screen() {
  gettextinfo(&textinfo);
  textmode(3);
  textcolor(14);
  initCursor();
  SetCursor(NoCursor);
  charbox();
  window(2, 2, 79, 24);
}

std::string ScriptedConsole::row(int y) const { return text(1, y, ScreenWidth); }

std::string ScriptedConsole::text(int x, int y, int length) const {
  std::string out;
  for (int col = x; col < x + length && col <= ScreenWidth; ++col) out += static_cast<char>(console_cell(col, y).ch);
  return out;
}

std::uint8_t ScriptedConsole::attr(int x, int y) const { return console_cell(x, y).attr; }
