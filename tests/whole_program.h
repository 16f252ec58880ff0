// The whole program on a scripted backend, for key storms and fuzzing: run
// in a directory of its own, with a command shell that ends at once, and the
// list checked every time the main menu waits for a choice, that is after
// every command.
#pragma once

#include <cstdint>
#include <string>

#include "list.h"
#include "scripted_backend.h"

// What is wrong with the list, or empty when nothing is: Next and Prior
// agree, FirstRecord and Last are its ends, the count is the same both ways
// and, with `ordered`, the records are in order of their name key.
std::string list_fault(const AddressList& list, bool ordered);

// A fresh directory, the current one while it lives (on a memory file system
// where there is one, so that saves cost little), removed with what it holds;
// the directory that was current before is current again. SHELL is
// /bin/true meanwhile, so the command shell ends at once.
class WorkDirectory {
 public:
  WorkDirectory();
  ~WorkDirectory();
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

 private:
  std::string path_, old_cwd_, old_shell_;
  bool had_shell_ = false;
};

// Keys from a script; whenever the main menu waits for a choice, the list is
// checked and `on_fault` called with what is wrong.
struct MenuCounts {
  long menu_waits = 0;    // commands run, about: fresh menus seen
  long most_records = 0;  // the longest the list has been at a menu
  long keys_read = 0;
  const AddressList* book = nullptr;  // the book of the run under way, if any
};

class CheckingBackend : public ScriptedBackend, public MenuCounts {
 public:
  using FaultHandler = void (*)(const std::string& fault);
  CheckingBackend(bool ordered, FaultHandler on_fault) : ordered_(ordered), on_fault_(on_fault) {}
  std::uint16_t read_key() override;

 private:
  [[nodiscard]] bool at_fresh_menu() const;
  bool ordered_;
  FaultHandler on_fault_;
};

// Runs the program from start-up on the backend's keys, again each time it
// exits with a fresh address book, until the keys run out. With
// `data_file`, each start loads that file. Returns the number of starts.
long run_program(CheckingBackend& backend, const char* data_file = nullptr);
