// The file-name prompt, Save and Retrieve of the address data file.
#include <memory>
#include <vector>

#include "console.h"
#include "files.h"
#include "format.h"
#include "frame.h"

std::string FileName;
long count = 0;

// ---- The file-name prompt

void inputs(std::string& s, int capacity) {
  std::vector<char> buffer(static_cast<std::size_t>(capacity) + 2);
  buffer[0] = static_cast<char>(capacity);
  textbackground(BoxBackground);
  cputs(std::string(static_cast<std::size_t>(capacity), ' '));
  stdout_write(std::string(static_cast<std::size_t>(capacity), '\b'));
  s = cgets(buffer.data());
  textbackground(Black);
  if (s.empty()) draw_main_screen();
}

// ---- Save

namespace {

void report_cannot_save() {
  clrscr();
  gotoxy(2, 1);
  cprintf("cannot save file %s", FileName);
  getch();
}

}  // namespace

void save() {
  clrscr();
  gotoxy(2, 1);
  cputs("Enter name of file:  ");
  SetCursor(TallCursor);
  inputs(FileName, 15);
  SetCursor(NoCursor);
  WriteFile();
}

void WriteFile() {
  FileOps posix;
  WriteFile(posix);
}

void WriteFile(FileOps& ops) {
  gotoxy(2, 2);
  cputs("saving file");
  if (!save_records(FileName, FirstRecord, ops)) return report_cannot_save();
  gotoxy(2, 3);
  cputs("file saved");
  gotoxy(2, 4);
  cputs("press <CR> to continue...");
  getch();
}

// ---- Retrieve

namespace {

// A name whose first byte, as a signed byte, is above 1 counts as loaded.
bool file_is_current() { return !FileName.empty() && static_cast<signed char>(FileName[0]) > 1; }

// The question before a current file's list is replaced; true on Y or y.
bool confirm_new_file() {
  clrscr();
  gotoxy(2, 1);
  cprintf("%s already loaded.  Load new file? (Y/N)\n", FileName);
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
  if (file_is_current() && !confirm_new_file()) return;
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

// Reads FileName into a new chain. The records of a load that a signal cut
// short are left to the end of the process, which takes them at once, where
// releasing millions of them one by one would hold the end back.
std::unique_ptr<RecordChain> read_chain(FileOps& ops, ReadResult& result) {
  auto chain = std::make_unique<RecordChain>();
  try {
    result = read_records(FileName, *chain, ops);
  } catch (const ConsoleClosed&) {
    static std::unique_ptr<RecordChain> abandoned;
    abandoned = std::move(chain);
    throw;
  }
  return chain;
}

}  // namespace

void open_file() {
  InterruptibleFileOps ops;
  open_file(ops);
}

// The whole file is read before the list is touched: a failure leaves the
// list as it was, and no name current that the exit could save it under.
void open_file(FileOps& ops) {
  ReadResult result;
  std::unique_ptr<RecordChain> chain = read_chain(ops, result);
  if (result != ReadResult::Loaded) return report_failed_load(result);
  count = chain->size();
  chain->replace_list();
  gotoxy(2, 1);
  cputs("File loaded....");
  gotoxy(2, 2);
  cprintf("Total of %d records in file.", count);
  gotoxy(2, 3);
  cputs("press any key to continue...");
  getch();
}
