// Mailing labels: the whole list written to "label.txt".
#include <new>

#include "continue_prompt.h"
#include "file_ops.h"
#include "files.h"
#include "keyboard.h"
#include "label_file.h"
#include "stdout_stream.h"
#include "text_output.h"
#include "window.h"

void labels(const AddressList& list, FileOps& ops) {
  const address* head = list.FirstRecord;
  clrscr();
  bool written;
  try {
    written = save_labels("label.txt", head, ops);
  } catch (const std::bad_alloc&) {
    written = false;  // a label's text could not be made
  }
  if (!written) {
    gotoxy(2, 1);
    stdout_write("Unable to open file \"label.txt\"\n");
    press_cr_to_continue(2);
    return;
  }
  gotoxy(2, 1);
  cputs("Labels sent to file \"label.txt\"");
  gotoxy(2, 2);
  cputs("Press any key to continue...");
  getch();
}
