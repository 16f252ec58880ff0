// Paging through the list one record at a time.
#include "editor.h"
#include "keyboard.h"
#include "keys.h"
#include "screens.h"
#include "window.h"

void browse(AddressList& list) {
  address* RecordBuffer = list.FirstRecord;
  // After an Up on the head the form stays as it is; the next key is read
  // without painting it again, and another Up rings the tone.
  bool up_at_head = false;
  clrscr();
  while (RecordBuffer) {
    int key;
    if (up_at_head) {
      key = getkey();
      if (key == Key::Up || key == Key::PgUp) Beep();
      up_at_head = false;
    } else {
      key = static_cast<int>(
          display(*RecordBuffer, "Browse List Mode", "PGUP=prior ESC=abort CR=next F10=edit", BoxText, BoxBackground));
    }
    switch (key) {
      case Key::Esc: return;
      case Key::F10: {
        address* edited = RecordBuffer;
        RecordBuffer = edited->Next;  // taken before the edit moves the record
        edit_record(list, *edited);
        break;
      }
      case Key::Up:
      case Key::PgUp:
        if (RecordBuffer->Prior)
          RecordBuffer = RecordBuffer->Prior;
        else
          up_at_head = true;
        break;
      default: RecordBuffer = RecordBuffer->Next; break;
    }
  }
}
