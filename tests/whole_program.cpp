/*
 * Runs the whole program inside the test process on a scripted console and checks its state while
 * it runs. run_program starts the program again each time it returns, until the scripted keys run
 * out, and lends the current address book to the backend. CheckingBackend uses each key read as
 * its checkpoint: it inspects the last screen row, and at a freshly painted menu also the links
 * and order of the list. WorkDirectory gives a test a temporary current directory and a harmless
 * SHELL, then restores both.
 */
#include "whole_program.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "console_lifetime.h"
#include "files.h"
#include "list_testing.h"
#include "shell.h"

// ---- The list's invariants

std::string list_fault(const AddressList& list, bool ordered) {
  // The negations compare only whether each pointer is null. An empty list, with both null, passes
  // this and all later checks.
  if (!list.FirstRecord != !list.Last) return "only one of FirstRecord and Last is set";
  if (list.FirstRecord && list.FirstRecord->Prior) return "FirstRecord has a Prior";
  if (list.Last && list.Last->Next) return "Last has a Next";
  constexpr long bound = 50'000'000;  // more records than memory holds: a loop
  long forward = 0;
  const address* prior = nullptr;
  for (const address* record = list.FirstRecord; record; prior = record, record = record->Next) {
    if (record->Prior != prior) return "Prior of record " + std::to_string(forward) + " is not the one before it";
    // Only a strictly greater name before a smaller one is a fault, so records with equal names
    // may stand side by side.
    if (ordered && prior && compare_names(name_key(*prior), name_key(*record)) > 0)
      return "record " + std::to_string(forward) + " sorts before the one before it";
    if (++forward > bound) return "Next runs in a loop";
  }
  if (prior != list.Last) return "Last is not the record the Next links end at";
  long backward = 0;
  // The count stops one past the forward count, so a loop in the Prior links still ends: with 3
  // records forward it stops at 4 and is reported as a mismatch.
  for (const address* record = list.Last; record && backward <= forward; record = record->Prior) ++backward;
  if (backward != forward)
    return "count " + std::to_string(forward) + " forward but " + std::to_string(backward) + " backward";
  return "";
}

// ---- The directory

WorkDirectory::WorkDirectory() {
  std::filesystem::path base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path();
  std::string pattern = (base / "addrlist-program-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a work directory");
  path_ = pattern;
  old_cwd_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
  // The value is copied because setenv below may invalidate the pointer from getenv. The flag
  // tells an unset SHELL from an empty one, so the destructor can restore either.
  if (const char* shell = std::getenv("SHELL")) {
    had_shell_ = true;
    old_shell_ = shell;
  }
  setenv("SHELL", "/bin/true", 1);
}

WorkDirectory::~WorkDirectory() {
  if (had_shell_)
    setenv("SHELL", old_shell_.c_str(), 1);
  else
    unsetenv("SHELL");
  std::error_code ignored;
  // The process leaves the directory before it is removed, so that it does not stay in a deleted
  // one.
  std::filesystem::current_path(old_cwd_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// ---- The checking backend

// The menu just painted: its prompt on row 23, the choice box empty and the
// cursor on its first cell.
bool CheckingBackend::at_fresh_menu() const {
  // The cursor is 1-based while shown is indexed from 0: row 23 starts at 22 * ScreenWidth, and
  // column 52 is offset 51, the first of the three box cells. A choice already typed there makes
  // the menu no longer fresh.
  constexpr std::string_view prompt = "Select Number of Choice:";
  if (cursor_x != 52 || cursor_y != 23) return false;
  for (std::size_t i = 0; i < prompt.size(); ++i)
    if (shown[22 * ScreenWidth + 25 + i].ch != static_cast<unsigned char>(prompt[i])) return false;
  for (int col = 51; col < 54; ++col)
    if (shown[22 * ScreenWidth + col].ch != ' ') return false;
  return true;
}

// A terminal of 24 rows leaves the last row out, so it may hold the frame's
// bottom line or nothing.
namespace {
std::string last_row_fault(const Screen& shown) {
  const Cell* row = &shown[(ScreenHeight - 1) * ScreenWidth];
  bool blank = std::all_of(row, row + ScreenWidth, [](const Cell& cell) { return cell.ch == ' '; });
  bool frame = row[0].ch == 0xC8 && row[ScreenWidth - 1].ch == 0xBC &&
               std::all_of(row + 1, row + ScreenWidth - 1, [](const Cell& cell) { return cell.ch == 0xCD; });
  if (blank || frame) return "";
  std::string text;
  for (const Cell* cell = row; cell != row + ScreenWidth; ++cell) text += static_cast<char>(cell->ch);
  return "row 25 holds more than the frame: " + text;
}
}  // namespace

// The checks come before the key is taken, so they see what the program left while waiting. A read
// that throws is not counted in keys_read.
std::uint16_t CheckingBackend::read_key() {
  if (std::string fault = last_row_fault(shown); !fault.empty()) on_fault_(fault);
  if (book && at_fresh_menu()) {
    ++menu_waits;
    std::string fault = list_fault(*book, ordered_);
    if (!fault.empty()) on_fault_(fault);
    long records = 0;
    for (const address* record = book->FirstRecord; record; record = record->Next) ++records;
    if (records > most_records) most_records = records;
  }
  std::uint16_t key = ScriptedBackend::read_key();
  ++keys_read;
  return key;
}

// ---- The program

long run_program(CheckingBackend& backend, const char* data_file) {
  Options options;
  if (data_file) options.file = data_file;
  ProgramFileOps ops;
  long starts = 0;
  console_open(backend);
  try {
    for (;;) {
      ++starts;
      AddressBook book;
      backend.book = &book;
      addrlist_main(book, options, ops);
      backend.book = nullptr;
    }
  } catch (const ConsoleClosed&) {
    // The keys have run out.
  }
  // When the keys run out, the exception skips the reset inside the loop and destroys the book, so
  // the backend's pointer is cleared here too. Leaving the program once and running out of keys in
  // the second run returns 2.
  backend.book = nullptr;
  console_close();
  return starts;
}
