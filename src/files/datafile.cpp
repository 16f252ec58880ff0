// The file-name prompt, Save and Retrieve of the address data file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <optional>
#include <vector>

#include "address_book.h"
#include "console_lifetime.h"
#include "continue_prompt.h"
#include "cp437.h"
#include "cursor.h"
#include "disk_merge.h"
#include "editor.h"
#include "failure.h"
#include "file_lock.h"
#include "file_ops.h"
#include "files.h"
#include "keyboard.h"
#include "main_screen.h"
#include "read_records.h"
#include "recovery_file.h"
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

// The design's row, and below it why.
bool report_cannot_save(const AddressBook& book, const Failure& failure) {
  clrscr();
  gotoxy(2, 1);
  cprintf("cannot save file %s", cp437_from_utf8(book.FileName));
  gotoxy(2, 2);
  put_text(cp437_from_utf8(failure.reason));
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

// The writers' lock on the file, waited for with a message while another
// program holds it; false, said on screen, when it held it too long.
bool take_lock(const AddressBook& book, FileOps& ops, FileLock& lock) {
  auto waiting = [&] {
    clrscr();
    gotoxy(2, 1);
    cprintf("%s is being written by another program", cp437_from_utf8(book.FileName));
    gotoxy(2, 2);
    cputs("waiting...");
    console_present();
  };
  if (lock.lock(book.FileName, ops, WriterPatience, waiting) != FileLock::Result::Busy) return true;
  gotoxy(2, 3);
  cputs("file not saved");
  press_cr_to_continue(4);
  return false;
}

// What another writer changed in the file since it was read, brought into
// the list; the message says so above the save's.
bool merged(AddressBook& book, FileOps& ops, const FileLock& lock) {
  Descriptor opened(lock.file() < 0 ? ops.open_read(book.FileName.c_str()) : -1);
  if (merge_disk_changes(book, lock.file() < 0 ? opened.get() : lock.file(), ops) != MergeResult::Merged)
    return false;
  clrscr();
  gotoxy(2, 1);
  cprintf("%s has changed on disk since it was read", cp437_from_utf8(book.FileName));
  return true;
}

// Whether the save may go on over what the name holds now, with `lock`
// held from here to the save's rename: a file the user may not write is
// refused, as opening it for writing would be; changes another writer made
// are merged; what cannot be merged is asked about, without the lock, and
// a file that changed while the user answered is looked at again.
// `agreed` is the file the user said Y about.
bool may_replace(AddressBook& book, FileOps& ops, FileLock& lock, std::optional<FileIdentity>& agreed) {
  for (;;) {
    if (!take_lock(book, ops, lock)) return false;
    struct stat existing;
    const char* name = book.FileName.c_str();
    if (::stat(name, &existing) != 0 || !S_ISREG(existing.st_mode)) return true;
    if (::faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0)
      return report_cannot_save(book, system_failure("cannot save file", book.FileName, errno));
    if (agreed && FileIdentity(existing).unchanged(*agreed)) return true;
    Doubt doubt = book.doubt_about(existing);
    if (doubt == Doubt::None || (doubt == Doubt::ChangedOnDisk && merged(book, ops, lock))) return true;
    lock.release();
    if (!confirm_overwrite(book.FileName, doubt)) return false;
    agreed.emplace(existing);
  }
}

}  // namespace

bool save(AddressBook& book, FileOps& ops) {
  clrscr();
  gotoxy(2, 1);
  cputs("Enter name of file:  ");
  prompt_for_file_name(book);
  return WriteFile(book, ops);
}

// A file that can only be written in place without a copy of its old bytes
// to fall back on is asked about, without the lock, and then saved that way.
bool WriteFile(AddressBook& book, FileOps& ops) {
  std::optional<FileIdentity> agreed;
  for (bool without_copy = false;; without_copy = true) {
    FileLock lock;
    if (!may_replace(book, ops, lock, agreed)) return false;
    gotoxy(2, 2);
    cputs("saving file");
    SaveOutcome saved = save_book(book, ops, without_copy);
    if (saved == SaveResult::Saved) break;
    if (saved == SaveResult::Failed || without_copy) return report_cannot_save(book, saved.failure);
    lock.release();
    if (!confirm_overwrite(book.FileName, Doubt::OnlyInPlace)) return false;
  }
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

// The design's row, and below it why the file could not be read.
void report_failed_load(AddressBook& book, const ReadOutcome& read) {
  clrscr();
  book.FileName.clear();
  gotoxy(2, 1);
  if (read == ReadResult::OutOfMemory) {
    cputs("Out of memory");
    press_cr_to_continue(2);
    return;
  }
  cprintf("cannot open file\n");
  gotoxy(2, 2);
  put_text(cp437_from_utf8(read.failure.reason));
  press_cr_to_continue(3);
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

// A save of the file that did not end left the copy `copy` of its earlier
// bytes: the user chooses which to load; true for the copy. The copy stays
// either way until a save of its records succeeds.
bool choose_earlier_contents(const std::string& name, const std::string& copy) {
  gotoxy(2, 1);
  cprintf("%s was being saved when the program stopped", cp437_from_utf8(name));
  gotoxy(2, 2);
  cprintf("its earlier contents are in %s", cp437_from_utf8(copy));
  gotoxy(2, 3);
  cputs("Load the earlier contents? (Y/N)");
  int answer = getkey();
  bool earlier = answer == 'Y' || answer == 'y';
  if (!earlier) {
    gotoxy(2, 4);
    cprintf("%s is loaded as it is", cp437_from_utf8(name));
    gotoxy(2, 5);
    cprintf("its earlier contents stay in %s", cp437_from_utf8(copy));
    press_cr_to_continue(6);
  }
  clrscr();
  return earlier;
}

void report_loaded(const AddressBook& book) {
  long count = static_cast<long>(book.size());
  gotoxy(2, 1);
  cputs("File loaded....");
  gotoxy(2, 2);
  cprintf("Total of %d records in file.", count);
  gotoxy(2, 3);
  cputs("press any key to continue...");
  getch();
}

// A recovery file newer than the file just loaded holds what an earlier
// run could not save: on Y its records become the list, unsaved, to be
// saved over the file; on N the file's records stay and so does it.
void offer_recovery_file(AddressBook& book, FileOps& ops) {
  std::string recovery = newer_recovery_file(book.FileName);
  if (recovery.empty()) return;
  gotoxy(2, 1);
  cprintf("%s has unsaved records in %s", cp437_from_utf8(book.FileName), cp437_from_utf8(recovery));
  gotoxy(2, 2);
  cputs("Load them? (Y/N)");
  int answer = getkey();
  clrscr();
  if (answer != 'Y' && answer != 'y') return;
  RecordChain chain(book);
  bool loaded;
  try {
    loaded = read_records(recovery, chain, ops) == ReadResult::Loaded;
  } catch (const std::bad_alloc&) {
    loaded = false;
  }
  if (!loaded) {
    gotoxy(2, 1);
    cprintf("cannot open file %s", cp437_from_utf8(recovery));
    press_cr_to_continue(2);
    clrscr();
    return;
  }
  book.replace_list(chain);
  book.ListChanged = true;
}

// The book's file, or, when the user chooses it, the copy that a save of
// it which did not end left.
ReadOutcome read_chosen(AddressBook& book, FileOps& ops) {
  std::string copy = unfinished_save_copy(book.FileName);
  return !copy.empty() && choose_earlier_contents(book.FileName, copy) ? read_earlier_contents(book, copy, ops)
                                                                      : read_book(book, ops);
}

}  // namespace

// A failure leaves the list as it was, and no name current that the exit
// could save it under.
void open_file(AddressBook& book, FileOps& ops) {
  ReadOutcome read = read_chosen(book, ops);
  if (read != ReadResult::Loaded) return report_failed_load(book, read);
  report_loaded(book);
}

void open_file_at_start(AddressBook& book, FileOps& ops) {
  ReadOutcome read = read_chosen(book, ops);
  if (read != ReadResult::Loaded) return report_failed_load(book, read);
  offer_recovery_file(book, ops);
  report_loaded(book);
}
