// Start-up, the main loop with its dispatch, and the exit sequence.
#include "console_lifetime.h"
#include "cp437.h"
#include "cursor.h"
#include "editor.h"
#include "files.h"
#include "keyboard.h"
#include "keys.h"
#include "main_screen.h"
#include "screens.h"
#include "shell.h"
#include "text_output.h"
#include "window.h"

namespace {

// Turns the selection box's text into a number: leading blanks, one
// optional sign, decimal digits up to the first other character.
int parse_selection(const char* text) {
  while (*text == ' ' || (*text >= 9 && *text <= 13)) ++text;
  bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  int value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
  return negative ? -value : value;
}

using Command = void (*)(AddressBook&, FileOps&);
constexpr Command dispatch[] = {
    [](AddressBook& book, FileOps&) { enter(book); },
    [](AddressBook& book, FileOps&) { delete_record(book); },
    [](AddressBook& book, FileOps& ops) { labels(book, ops); },
    [](AddressBook& book, FileOps&) { search(book); },
    [](AddressBook& book, FileOps&) { edit(book); },
    [](AddressBook& book, FileOps& ops) { save(book, ops); },
    load,
    [](AddressBook& book, FileOps&) { browse(book); },
    [](AddressBook&, FileOps&) { spawnit(); }};

}  // namespace

int menu_select() {
  char sel[3] = {};
  main_menu();
  SetCursor(TallCursor);
  int selection;
  do {
    edit_field(51, 22, sel, 2, BoxBackground, BoxText);
    selection = parse_selection(sel);
  } while (selection < 1 || selection > 10);
  SetCursor(NoCursor);
  return selection;
}

namespace {

// The rest of the exit question, the warning blinking, and its answer. Esc
// puts the colours back for the menu.
int exit_answer() {
  gotoxy(2, 2);
  cputs("(Press ESCAPE to return to program)");
  textattr(WarningAttribute);
  gotoxy(2, 3);
  cprintf("WARNING -- Current data will be lost if not saved!");
  int answer = getch();
  if (answer == Key::Esc) {
    textbackground(Black);
    textcolor(Yellow);
  }
  return answer;
}

// The exit question; true when the program may end. A save that fails
// keeps the program at the menu.
bool save_before_exit(AddressBook& book, FileOps& ops) {
  clrscr();
  gotoxy(2, 1);
  if (book.FileName.empty())
    cputs("Records not saved.  Save before exiting? (Y/N)");
  else
    cprintf("%s loaded.  Save before exiting? (Y/N)\n", cp437_from_utf8(book.FileName));
  int answer = exit_answer();
  if (answer == Key::Esc) return false;
  if (answer != 'Y' && answer != 'y') return true;
  clrscr();
  textbackground(Black);
  textcolor(Yellow);
  return book.FileName.empty() ? save(book, ops) : WriteFile(book, ops);
}

}  // namespace

bool exit_sequence(AddressBook& book, FileOps& ops) {
  if ((!book.FileName.empty() || book.ListChanged) && !save_before_exit(book, ops)) return false;
  textattr(start_state().textinfo.attribute);
  window(1, 1, 80, 25);
  SetCursor(start_state().OldCursor);
  clrscr();
  return true;
}

void start_up(AddressBook& book, const Options& options, FileOps& ops) {
  gettextinfo(&start_state().textinfo);
  textmode();
  textcolor(Yellow);
  initCursor();
  SetCursor(NoCursor);
  if (options.file) {
    clrscr();
    book.FileName = *options.file;
    open_file_at_start(book, ops);
  }
  charbox();
  window(2, 2, 79, 24);
}

int addrlist_main(AddressBook& book, const Options& options, FileOps& ops) {
  start_up(book, options, ops);
  for (;;) {
    int selection = menu_select();
    if (selection == 10) {
      if (exit_sequence(book, ops)) break;
      continue;
    }
    dispatch[selection - 1](book, ops);
  }
  console_present();
  return 0;
}
