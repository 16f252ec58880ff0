// The file-name prompt, Save and Retrieve of the address data file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "address_book.h"
#include "continue_prompt.h"
#include "cp437.h"
#include "cursor.h"
#include "editor.h"
#include "file_ops.h"
#include "files.h"
#include "keyboard.h"
#include "main_screen.h"
#include "read_records.h"
#include "replacement_file.h"
#include "stdout_stream.h"
#include "text_output.h"
#include "window.h"

// ---- The file-name prompt

// The name goes to the system as the terminal typed it, in UTF-8; the box
// shows it in cp437 cells as they were typed.
std::string inputs(int capacity) {
  std::vector<char> buffer(static_cast<std::size_t>(capacity) + 2);
  buffer[0] = static_cast<char>(capacity);
  textbackground(BoxBackground);
  put_text(std::string(static_cast<std::size_t>(capacity), ' '));
  stdout_write(std::string(static_cast<std::size_t>(capacity), '\b'));
  std::string name = utf8_from_cp437(cgets(buffer.data()));
  textbackground(Black);
  return name;
}

namespace {

// The name for a save or a load; the main screen is painted again when
// none was typed, before the command goes on to fail on it.
void prompt_for_file_name(AddressBook& book) {
  SetCursor(TallCursor);
  book.FileName = inputs(15);
  if (book.FileName.empty()) draw_main_screen();
  SetCursor(NoCursor);
}

}  // namespace

// ---- Save

namespace {

bool report_cannot_save(const AddressBook& book) {
  clrscr();
  gotoxy(2, 1);
  cprintf("cannot save file %s", cp437_from_utf8(book.FileName));
  getch();
  return false;
}

// Asks before a file is replaced that this program has not read, or that
// has changed since; true on Y or y, with the window cleared for the save.
bool confirm_overwrite(const std::string& name, Doubt doubt) {
  clrscr();
  gotoxy(2, 1);
  if (doubt == Doubt::ReadOnly) cprintf("%s is read-only", cp437_from_utf8(name));
  if (doubt == Doubt::NotRead) cprintf("%s already exists", cp437_from_utf8(name));
  if (doubt == Doubt::ChangedOnDisk) cprintf("%s has changed on disk since it was read", cp437_from_utf8(name));
  if (doubt == Doubt::PartRecord) cprintf("%s ends in a part record", cp437_from_utf8(name));
  if (doubt == Doubt::OnlyInPlace) cprintf("%s can only be written in place", cp437_from_utf8(name));
  gotoxy(2, 2);
  cputs("Overwrite it? (Y/N)");
  int answer = getkey();
  if (answer == 'Y' || answer == 'y') {
    clrscr();
    return true;
  }
  gotoxy(2, 3);
  cputs("file not saved");
  press_cr_to_continue(4);
  return false;
}

// Whether the save may go on over what the name holds now: a file the user
// may not write is refused, as opening it for writing would be.
bool may_replace(const AddressBook& book) {
  struct stat existing;
  const char* name = book.FileName.c_str();
  if (::stat(name, &existing) != 0 || !S_ISREG(existing.st_mode)) return true;
  if (::faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0) return report_cannot_save(book);
  Doubt doubt = book.doubt_about(existing);
  return doubt == Doubt::None || confirm_overwrite(book.FileName, doubt);
}

// Writes the file, asking first when it could only be written in place
// without a copy of its old bytes to fall back on.
SaveResult save_asking(AddressBook& book, FileOps& ops) {
  gotoxy(2, 2);
  cputs("saving file");
  SaveResult result = save_book(book, ops);
  if (result != SaveResult::OnlyInPlaceWithoutCopy || !confirm_overwrite(book.FileName, Doubt::OnlyInPlace))
    return result;
  gotoxy(2, 2);
  cputs("saving file");
  return save_book(book, ops, true);
}

}  // namespace

bool save(AddressBook& book, FileOps& ops) {
  clrscr();
  gotoxy(2, 1);
  cputs("Enter name of file:  ");
  prompt_for_file_name(book);
  return WriteFile(book, ops);
}

bool WriteFile(AddressBook& book, FileOps& ops) {
  if (!may_replace(book)) return false;
  SaveResult result = save_asking(book, ops);
  if (result == SaveResult::OnlyInPlaceWithoutCopy) return false;  // declined: confirm_overwrite said so
  if (result != SaveResult::Saved) return report_cannot_save(book);
  gotoxy(2, 3);
  cputs("file saved");
  press_cr_to_continue(4);
  return true;
}

// ---- Retrieve

namespace {

// The question before a list that a file holds, or that holds unsaved
// records, is replaced; true on Y or y.
bool confirm_new_file(const std::string& name) {
  clrscr();
  gotoxy(2, 1);
  if (name.empty())
    cputs("Records not saved.  Load new file? (Y/N)");
  else
    cprintf("%s already loaded.  Load new file? (Y/N)\n", cp437_from_utf8(name));
  textattr(WarningAttribute);
  gotoxy(2, 2);
  cprintf("WARNING -- Current data will be lost if not saved!");
  textbackground(Black);
  textcolor(Yellow);
  int answer = getch();
  return answer == 'Y' || answer == 'y';
}

void report_failed_load(AddressBook& book, ReadResult result) {
  clrscr();
  book.FileName.clear();
  gotoxy(2, 1);
  if (result == ReadResult::OutOfMemory)
    cputs("Out of memory");
  else
    cprintf("cannot open file\n");
  press_cr_to_continue(2);
}

}  // namespace

void load(AddressBook& book, FileOps& ops) {
  clrscr();
  if ((!book.FileName.empty() || book.ListChanged) && !confirm_new_file(book.FileName)) return;
  clrscr();
  gotoxy(2, 1);
  cputs("File name:  ");
  prompt_for_file_name(book);
  clrscr();
  open_file(book, ops);
}

void ProgramFileOps::check_interrupt() { check_signals(); }

namespace {

// A save of the file that did not end left the copy of its earlier bytes:
// the user is told where before the file, part new, is read.
void report_unfinished_save(const std::string& name) {
  std::string copy = unfinished_save_copy(name);
  if (copy.empty()) return;
  gotoxy(2, 1);
  cprintf("%s was being saved when the program stopped", cp437_from_utf8(name));
  gotoxy(2, 2);
  cprintf("its earlier contents are in %s", cp437_from_utf8(copy));
  press_cr_to_continue(3);
  clrscr();
}

}  // namespace

// A failure leaves the list as it was, and no name current that the exit
// could save it under.
void open_file(AddressBook& book, FileOps& ops) {
  report_unfinished_save(book.FileName);
  ReadResult result = read_book(book, ops);
  if (result != ReadResult::Loaded) return report_failed_load(book, result);
  long count = static_cast<long>(book.size());
  gotoxy(2, 1);
  cputs("File loaded....");
  gotoxy(2, 2);
  cprintf("Total of %d records in file.", count);
  gotoxy(2, 3);
  cputs("press any key to continue...");
  getch();
}
