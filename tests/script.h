// Test helpers: readable key scripts and a scripted console with a fresh
// address book.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "address_book.h"
#include "editor.h"
#include "file_ops.h"
#include "files.h"
#include "keys.h"
#include "read_back.h"
#include "scripted_backend.h"

// Key codes from a script such as R"("Smith" Enter Down F10 Esc)": quoted
// runs are typed text (UTF-8, decoded as the terminal's input is), words are
// key names, numbers are key codes.
std::vector<int> keys(std::string_view script);
// The script's name of a key code, or its number.
std::string key_name(int code);

class ScriptedConsole {
 public:
  // A fresh console on a scripted backend, and a fresh address book.
  ScriptedConsole();
  ~ScriptedConsole();
  ScriptedConsole(const ScriptedConsole&) = delete;
  ScriptedConsole& operator=(const ScriptedConsole&) = delete;

  void type(std::string_view script);
  // The main screen as the program's start-up leaves it with no data file:
  // frame drawn, working window current, yellow text, cursor shapes set.
  void main_screen();
  // Runs `action`, given the book (and the file system calls) when it takes
  // them, until it returns or the keys run out; true if it returned.
  template <typename Action>
  bool run(Action action) {
    try {
      if constexpr (std::is_invocable_v<Action, AddressBook&, FileOps&>)
        action(book, ops);
      else if constexpr (std::is_invocable_v<Action, AddressBook&>)
        action(book);
      else
        action();
      return true;
    } catch (const ConsoleClosed&) {
      return false;
    }
  }

  // Screen text and attributes, screen coordinates, 1-based.
  [[nodiscard]] std::string row(int y) const;
  [[nodiscard]] std::string text(int x, int y, int length) const;
  [[nodiscard]] std::uint8_t attr(int x, int y) const;
  // The cursor in window coordinates.
  [[nodiscard]] int x() const { return wherex(); }
  [[nodiscard]] int y() const { return wherey(); }

  ScriptedBackend backend;
  AddressBook book;
  ProgramFileOps ops;
};
