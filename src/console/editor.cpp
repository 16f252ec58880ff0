// Key codes, the refusal tone, input boxes and the line editor.
#include <cstring>

#include "console.h"
#include "editor.h"
#include "keys.h"

int getkey() {
  int key = bioskey(0);
  int lo = key & 0xFF;
  int hi = (key >> 8) & 0xFF;
  return lo != 0 ? lo : 256 + hi;
}

void field(std::string_view text, int max) {
  for (int loop = 0; loop < max; ++loop) cputs(" ");
  for (int loop = 0; loop < max; ++loop) cprintf("\b");
  cprintf("%s", text);
  for (std::size_t loop = 0; loop < text.size(); ++loop) cprintf("\b");
}

namespace {

// Where Ctrl-Left lands: just after the nearest space at index i-2 or further
// left (index 0 excepted), else the first cell.
unsigned word_left(const char* s, unsigned i) {
  for (unsigned k = i - 1; k-- > 1;)
    if (s[k] == ' ') return k + 1;
  return 0;
}

// Where Ctrl-Right lands: just after the first space at or after the cursor,
// else just after the text.
unsigned word_right(const char* s, unsigned i, unsigned length) {
  if (s[i] == ' ') return i + 1;
  for (unsigned k = i + 1; k < length; ++k)
    if (s[k] == ' ') return k + 1;
  return length;
}

}  // namespace

unsigned edit_field(unsigned col, unsigned row, char* s, unsigned max, unsigned back, unsigned fore) {
  unsigned end = col + static_cast<unsigned>(strnlen(s, max));
  s[end - col] = '\0';  // a text that filled its buffer is cut to what the box holds
  unsigned pos = col;
  const char Space[] = " ";
  text_info textinfo;
  gettextinfo(&textinfo);
  textbackground(static_cast<int>(back));
  textcolor(static_cast<int>(fore));
  auto at = [row](unsigned column) { gotoxy(static_cast<int>(column), static_cast<int>(row)); };
  auto text = [&] { return std::string_view(s, end - col); };
  at(col);
  field(text(), static_cast<int>(max + 1));
  for (;;) {
    int character = getkey();
    switch (character) {
      case Key::Home:
      case Key::Esc: pos = col; break;
      case Key::End: pos = end; break;
      case Key::Left:
        if (pos > col)
          --pos;
        else
          Beep();
        break;
      case Key::Right:
        if (pos < end)
          ++pos;
        else
          Beep();
        break;
      case Key::Backspace:
      case Key::Del: {
        if (character == Key::Backspace ? pos == col : pos == end) {
          Beep();
          break;
        }
        if (character == Key::Backspace) --pos;
        unsigned Index = pos - col;
        std::memmove(s + Index, s + Index + 1, end - col - Index);
        --end;
        at(col);
        put_text(text());
        stdout_write(Space);
        break;
      }
      case Key::CtrlLeft:
        if (pos > col)
          pos = col + word_left(s, pos - col);
        else
          Beep();
        break;
      case Key::CtrlRight:
        if (pos < end)
          pos = col + word_right(s, pos - col, end - col);
        else
          Beep();
        break;
      case Key::Enter:
      case Key::Down:
      case Key::PgDn: textattr(textinfo.attribute); return row + 2;
      case Key::Up:
      case Key::PgUp: textattr(textinfo.attribute); return row - 2;
      default:
        if (character < 32 || character > 126) break;
        if (end >= col + max) {
          Beep();
          break;
        }
        unsigned Index = pos - col;
        std::memmove(s + Index + 1, s + Index, end - col - Index);
        s[Index] = static_cast<char>(character);
        ++end;
        at(col);
        put_text(text());
        ++pos;
        break;
    }
    s[end - col] = '\0';
    at(pos);
  }
}
