// Text written in the window at the cursor, in the current attribute: the
// program's own (cputs, cprintf's format) and what comes from a record, a
// file or the user (put_text, cprintf's arguments). The cursor wraps at the
// window's right edge and the window scrolls at its bottom.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

// Text the program itself wrote: only a string literal can be one. Its
// control characters act as the console's (line feed, carriage return,
// back-step, bell); text from a record, a file or the user can never be one.
class Literal {
 public:
  template <std::size_t N>
  consteval Literal(const char (&text)[N]) : text_(text, N - 1) {}
  [[nodiscard]] std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

void cputs(Literal text);
// Text from a record, a file or the user: every byte is shown as its glyph,
// a control byte too, and nothing in it acts.
void put_text(std::string_view text);

// One argument of cprintf: text for "%s", drawn as put_text draws it, or a
// number for "%d".
class PrintArg {
 public:
  PrintArg(std::string_view text) : text_(text), is_text_(true) {}
  PrintArg(const char* text) : text_(text), is_text_(true) {}
  PrintArg(long number) : number_(number) {}
  PrintArg(int number) : number_(number) {}
  [[nodiscard]] std::string render(char conversion) const;

 private:
  std::string_view text_;
  long number_ = 0;
  bool is_text_ = false;
};

void cprintf(Literal format, std::initializer_list<PrintArg> args = {});
template <typename... Args>
void cprintf(Literal format, const Args&... args) {
  cprintf(format, {PrintArg(args)...});
}
