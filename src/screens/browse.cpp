// Paging through the list one record at a time.
#include "console.h"
#include "editor.h"
#include "keys.h"
#include "screens.h"

void browse() {
  address* RecordBuffer = FirstRecord;
  int startflag = 0;
  clrscr();
  while (RecordBuffer) {
    int ans;
    if (startflag == 1) {
      ans = getkey();
      if (ans == Key::Up || ans == Key::PgUp) Beep();
      startflag = 0;
    } else {
      ans =
          static_cast<int>(display(*RecordBuffer, "Browse List Mode", "PGUP=prior ESC=abort CR=next F10=edit", 14, 7));
    }
    switch (ans) {
      case Key::Esc: return;
      case Key::F10: {
        address* InfoBuffer = RecordBuffer;
        RecordBuffer = InfoBuffer->Next;  // taken before the edit moves the record
        edit_record(*InfoBuffer);
        break;
      }
      case Key::Up:
      case Key::PgUp:
        if (RecordBuffer->Prior)
          RecordBuffer = RecordBuffer->Prior;
        else
          startflag = 1;
        break;
      default: RecordBuffer = RecordBuffer->Next; break;
    }
  }
}
