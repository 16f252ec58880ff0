// Key codes, input boxes and the line editor.
#include <cstring>
#include <optional>

#include "editor.h"
#include "keyboard.h"
#include "keys.h"
#include "stdout_stream.h"
#include "text_output.h"
#include "window.h"

namespace {

// A keystroke's key code: its character, else 256 + its scan code.
int key_code(int keystroke) {
  int lo = keystroke & 0xFF;
  int hi = (keystroke >> 8) & 0xFF;
  return lo != 0 ? lo : 256 + hi;
}

}  // namespace

int getkey() { return key_code(bioskey()); }

void field(std::string_view text, int max) {
  for (int loop = 0; loop < max; ++loop) cputs(" ");
  for (int loop = 0; loop < max; ++loop) cprintf("\b");
  cprintf("%s", text);
  for (std::size_t loop = 0; loop < text.size(); ++loop) cprintf("\b");
}

namespace {

// ---- The line editor's steps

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

// The characters that go into a text: ASCII's printable ones and cp437's
// letters and signs from 128 up (255, a blank, excepted).
bool insertable(int character) {
  return (character >= 32 && character <= 126) || (character >= 128 && character <= 254);
}

// The row a key leaves the box for, if it is one that ends the edit.
std::optional<unsigned> leaving_row(int character, unsigned row) {
  switch (character) {
    case Key::Enter:
    case Key::Down:
    case Key::PgDn: return row + 2;
    case Key::Up:
    case Key::PgUp: return row - 2;
    default: return std::nullopt;
  }
}

// One edit of the text in `s`, the caller's buffer, in the box at (col, row):
// the cursor column `pos` and the column `end` just after the text. A key's
// step (move, remove, insert) gives false when the key cannot be honoured at
// the cursor, and then changes nothing.
class LineEdit {
 public:
  LineEdit(unsigned col, unsigned row, char* s, unsigned max)
      : col_(col), row_(row), s_(s), max_(max), pos_(col), end_(col + static_cast<unsigned>(strnlen(s, max))) {
    terminate();  // a text that filled its buffer is cut to what the box holds
  }

  void paint() const {
    at(col_);
    field(shown(), static_cast<int>(max_ + 1));
  }

  bool apply(int character) {
    switch (character) {
      case Key::Home:
      case Key::Esc: return move_to(col_);
      case Key::End: return move_to(end_);
      case Key::Left: return pos_ > col_ && move_to(pos_ - 1);
      case Key::Right: return pos_ < end_ && move_to(pos_ + 1);
      case Key::CtrlLeft: return pos_ > col_ && move_to(col_ + word_left(s_, pos_ - col_));
      case Key::CtrlRight: return pos_ < end_ && move_to(col_ + word_right(s_, pos_ - col_, end_ - col_));
      case Key::Backspace: return pos_ > col_ && move_to(pos_ - 1) && remove();
      case Key::Del: return pos_ < end_ && remove();
      case Key::ForeignChar: return false;
      default: return !insertable(character) || insert(static_cast<char>(character));
    }
  }

  // Between two keys: the text terminated, the cursor at `pos`.
  void settle() const {
    terminate();
    at(pos_);
  }

 private:
  bool move_to(unsigned column) {
    pos_ = column;
    return true;
  }

  // Takes out the character under the cursor; the freed cell turns blank.
  bool remove() {
    unsigned Index = pos_ - col_;
    std::memmove(s_ + Index, s_ + Index + 1, end_ - col_ - Index);
    --end_;
    at(col_);
    put_text(shown());
    const char Space[] = " ";
    stdout_write(Space);
    return true;
  }

  // Puts `character` in at the cursor, which stays on the character it was on.
  bool insert(char character) {
    if (end_ >= col_ + max_) return false;
    unsigned Index = pos_ - col_;
    std::memmove(s_ + Index + 1, s_ + Index, end_ - col_ - Index);
    s_[Index] = character;
    ++end_;
    at(col_);
    put_text(shown());
    ++pos_;
    return true;
  }

  void terminate() const { s_[end_ - col_] = '\0'; }
  [[nodiscard]] std::string_view shown() const { return {s_, end_ - col_}; }
  void at(unsigned column) const { gotoxy(static_cast<int>(column), static_cast<int>(row_)); }

  unsigned col_, row_;
  char* s_;
  unsigned max_;
  unsigned pos_, end_;
};

}  // namespace

unsigned edit_field(unsigned col, unsigned row, char* text, unsigned max, unsigned background, unsigned foreground) {
  LineEdit edit(col, row, text, max);
  text_info textinfo;
  gettextinfo(&textinfo);
  textbackground(static_cast<int>(background));
  textcolor(static_cast<int>(foreground));
  edit.paint();
  for (;;) {
    int character = key_code(typed_keystroke());
    if (std::optional<unsigned> next_row = leaving_row(character, row)) {
      textattr(textinfo.attribute);
      return *next_row;
    }
    if (!edit.apply(character)) Beep();
    edit.settle();
  }
}
