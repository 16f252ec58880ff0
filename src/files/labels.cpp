// Mailing labels: the whole list written to "label.txt".
#include "console.h"
#include "files.h"
#include "format.h"

void labels() {
  FileOps posix;
  labels(posix);
}

void labels(FileOps& ops) {
  const address* head = FirstRecord;
  clrscr();
  if (!save_labels("label.txt", head, ops)) {
    gotoxy(2, 1);
    stdout_write("Unable to open file \"label.txt\"\n");
    gotoxy(2, 2);
    cputs("press <CR> to continue...");
    getch();
    return;
  }
  gotoxy(2, 1);
  cputs("Labels sent to file \"label.txt\"");
  gotoxy(2, 2);
  cputs("Press any key to continue...");
  getch();
}
