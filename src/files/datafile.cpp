// The file-name prompt, Save and Retrieve of the address data file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <optional>
#include <vector>

#include "console.h"
#include "cp437.h"
#include "editor.h"
#include "files.h"
#include "format.h"
#include "frame.h"

std::string FileName;
long count = 0;

// ---- The file last read or written

namespace {

// A file as the file system shows it: the same file, unchanged, looks the same.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;

  explicit FileIdentity(const struct stat& status)
      : device(status.st_dev), inode(status.st_ino), size(status.st_size), modified(status.st_mtim) {}
  bool same_file(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
  bool unchanged(const FileIdentity& other) const {
    return same_file(other) && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

struct KnownFile {
  std::string name;  // the FileName it was read or written under
  FileIdentity identity;
  bool part_record;  // its load left a part record out
};

std::optional<KnownFile> known_file;

void remember_file(const struct stat& status, bool part_record) {
  known_file.emplace(KnownFile{FileName, FileIdentity(status), part_record});
}

// Why a save over the existing file `status` must ask first; none when it
// is the file last read or written, as it was then.
enum class Doubt { None, ReadOnly, NotRead, ChangedOnDisk, PartRecord, OnlyInPlace };

// A file no one may write by its mode is asked about even where root may.
Doubt doubt_about(const struct stat& status) {
  if ((status.st_mode & 0222) == 0) return Doubt::ReadOnly;
  FileIdentity found(status);
  if (!known_file || (!found.same_file(known_file->identity) && FileName != known_file->name)) return Doubt::NotRead;
  if (!found.unchanged(known_file->identity)) return Doubt::ChangedOnDisk;
  return known_file->part_record ? Doubt::PartRecord : Doubt::None;
}

}  // namespace

void forget_file() { known_file.reset(); }

// ---- The file-name prompt

// The name goes to the system as the terminal typed it, in UTF-8; the box
// shows it in cp437 cells as they were typed.
void inputs(std::string& s, int capacity) {
  std::vector<char> buffer(static_cast<std::size_t>(capacity) + 2);
  buffer[0] = static_cast<char>(capacity);
  textbackground(BoxBackground);
  put_text(std::string(static_cast<std::size_t>(capacity), ' '));
  stdout_write(std::string(static_cast<std::size_t>(capacity), '\b'));
  s = utf8_from_cp437(cgets(buffer.data()));
  textbackground(Black);
  if (s.empty()) draw_main_screen();
}

// ---- Save

namespace {

bool report_cannot_save() {
  clrscr();
  gotoxy(2, 1);
  cprintf("cannot save file %s", cp437_from_utf8(FileName));
  getch();
  return false;
}

// Asks before a file is replaced that this program has not read, or that
// has changed since; true on Y or y, with the window cleared for the save.
bool confirm_overwrite(Doubt doubt) {
  clrscr();
  gotoxy(2, 1);
  if (doubt == Doubt::ReadOnly) cprintf("%s is read-only", cp437_from_utf8(FileName));
  if (doubt == Doubt::NotRead) cprintf("%s already exists", cp437_from_utf8(FileName));
  if (doubt == Doubt::ChangedOnDisk) cprintf("%s has changed on disk since it was read", cp437_from_utf8(FileName));
  if (doubt == Doubt::PartRecord) cprintf("%s ends in a part record", cp437_from_utf8(FileName));
  if (doubt == Doubt::OnlyInPlace) cprintf("%s can only be written in place", cp437_from_utf8(FileName));
  gotoxy(2, 2);
  cputs("Overwrite it? (Y/N)");
  int answer = getkey();
  if (answer == 'Y' || answer == 'y') {
    clrscr();
    return true;
  }
  gotoxy(2, 3);
  cputs("file not saved");
  gotoxy(2, 4);
  cputs("press <CR> to continue...");
  getch();
  return false;
}

// Whether the save may go on over what the name holds now: a file the user
// may not write is refused, as opening it for writing would be.
bool may_replace() {
  struct stat existing;
  if (::stat(FileName.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return true;
  if (::faccessat(AT_FDCWD, FileName.c_str(), W_OK, AT_EACCESS) != 0) return report_cannot_save();
  Doubt doubt = doubt_about(existing);
  return doubt == Doubt::None || confirm_overwrite(doubt);
}

// A save that runs out of memory fails like any other. `written` receives
// the status of the file as it was written.
SaveResult saved_whole(FileOps& ops, struct stat& written, bool without_copy) {
  try {
    return save_records(FileName, FirstRecord, ops, &written, without_copy);
  } catch (const std::bad_alloc&) {
    return SaveResult::Failed;
  }
}

// Writes the file, asking first when it could only be written in place
// without a copy of its old bytes to fall back on.
SaveResult save_asking(FileOps& ops, struct stat& written) {
  gotoxy(2, 2);
  cputs("saving file");
  SaveResult result = saved_whole(ops, written, false);
  if (result != SaveResult::OnlyInPlaceWithoutCopy || !confirm_overwrite(Doubt::OnlyInPlace)) return result;
  gotoxy(2, 2);
  cputs("saving file");
  return saved_whole(ops, written, true);
}

}  // namespace

bool save() {
  clrscr();
  gotoxy(2, 1);
  cputs("Enter name of file:  ");
  SetCursor(TallCursor);
  inputs(FileName, 15);
  SetCursor(NoCursor);
  return WriteFile();
}

bool WriteFile() {
  FileOps posix;
  return WriteFile(posix);
}

bool WriteFile(FileOps& ops) {
  if (!may_replace()) return false;
  struct stat written {};
  SaveResult result = save_asking(ops, written);
  if (result == SaveResult::OnlyInPlaceWithoutCopy) return false;  // declined: confirm_overwrite said so
  if (result != SaveResult::Saved) return report_cannot_save();
  ListChanged = false;
  remember_file(written, false);
  gotoxy(2, 3);
  cputs("file saved");
  gotoxy(2, 4);
  cputs("press <CR> to continue...");
  getch();
  return true;
}

// ---- Retrieve

namespace {

// The question before a list that a file holds, or that holds unsaved
// records, is replaced; true on Y or y.
bool confirm_new_file() {
  clrscr();
  gotoxy(2, 1);
  if (FileName.empty())
    cputs("Records not saved.  Load new file? (Y/N)");
  else
    cprintf("%s already loaded.  Load new file? (Y/N)\n", cp437_from_utf8(FileName));
  textattr(WarningAttribute);
  gotoxy(2, 2);
  cprintf("WARNING -- Current data will be lost if not saved!");
  textbackground(Black);
  textcolor(Yellow);
  int answer = getch();
  return answer == 'Y' || answer == 'y';
}

void report_failed_load(ReadResult result) {
  clrscr();
  FileName.clear();
  gotoxy(2, 1);
  if (result == ReadResult::OutOfMemory)
    cputs("Out of memory");
  else
    cprintf("cannot open file\n");
  gotoxy(2, 2);
  cputs("press <CR> to continue...");
  getch();
}

}  // namespace

void load() {
  clrscr();
  if ((!FileName.empty() || ListChanged) && !confirm_new_file()) return;
  clrscr();
  gotoxy(2, 1);
  SetCursor(TallCursor);
  cputs("File name:  ");
  inputs(FileName, 15);
  SetCursor(NoCursor);
  clrscr();
  open_file();
}

namespace {

// A load of millions of records gives way to a signal that ends the program.
struct InterruptibleFileOps : FileOps {
  void check_interrupt() override { check_signals(); }
};

// Reads FileName into `chain`; running out of memory is a result like any other.
ReadResult read_chain(FileOps& ops, RecordChain& chain, ReadReport& report) {
  try {
    return read_records(FileName, chain, ops, &report);
  } catch (const std::bad_alloc&) {
    return ReadResult::OutOfMemory;
  }
}

// A save of the file that did not end left the copy of its earlier bytes:
// the user is told where before the file, part new, is read.
void report_unfinished_save() {
  std::string copy = unfinished_save_copy(FileName);
  if (copy.empty()) return;
  gotoxy(2, 1);
  cprintf("%s was being saved when the program stopped", cp437_from_utf8(FileName));
  gotoxy(2, 2);
  cprintf("its earlier contents are in %s", cp437_from_utf8(copy));
  gotoxy(2, 3);
  cputs("press <CR> to continue...");
  getch();
  clrscr();
}

}  // namespace

// The whole file is read before the list is touched: a failure leaves the
// list as it was, and no name current that the exit could save it under.
void open_file(FileOps& ops) {
  report_unfinished_save();
  RecordChain chain;
  ReadReport report;
  ReadResult result = read_chain(ops, chain, report);
  if (result != ReadResult::Loaded) return report_failed_load(result);
  count = chain.size();
  chain.replace_list();
  ListChanged = false;
  remember_file(report.opened, report.part_record);
  gotoxy(2, 1);
  cputs("File loaded....");
  gotoxy(2, 2);
  cprintf("Total of %d records in file.", count);
  gotoxy(2, 3);
  cputs("press any key to continue...");
  getch();
}

void open_file() {
  InterruptibleFileOps ops;
  open_file(ops);
}
