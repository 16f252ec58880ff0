// Mailing labels: the whole list written to "label.txt".
#include "continue_prompt.h"
#include "cp437.h"
#include "file_ops.h"
#include "files.h"
#include "keyboard.h"
#include "label_file.h"
#include "stdout_stream.h"
#include "text_output.h"
#include "window.h"

// Writes the file before reporting, then waits for a key either way; an empty list still gives a
// file, of zero bytes.
void labels(const AddressList& list, FileOps& ops) {
  const address* head = list.FirstRecord;
  clrscr();
  SaveOutcome saved = save_labels("label.txt", head, ops);
  if (saved != SaveResult::Saved) {
    gotoxy(2, 1);
    stdout_write("Unable to open file \"label.txt\"\n");
    gotoxy(2, 2);
    // The reason is UTF-8 text, so it is converted to code page 437 for the screen.
    put_text(cp437_from_utf8(saved.failure.reason));
    press_cr_to_continue(3);
    return;
  }
  gotoxy(2, 1);
  cputs("Labels sent to file \"label.txt\"");
  gotoxy(2, 2);
  cputs("Press any key to continue...");
  getch();
}
