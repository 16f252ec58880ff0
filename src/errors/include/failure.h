// What went wrong, as the layer that met it knows it, and the one way the
// programs say it: a line on standard error after the program's name, each
// name in it shown so that none of its bytes works the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A step that failed: what it was, what it was done to, and why. The layers
// that read and write files, cards and servers return it; they never print.
struct Failure {
  std::string what;    // the step, as the user would say it: "cannot read file", "cannot save file"
  std::string name;    // what it was done to as the system names it (a path, a URL, a card); may be empty
  std::string reason;  // why, in words: the system's text, the server's answer; may be empty
  int code = 0;        // the errno or HTTP status behind it, for a caller that acts on it; 0 when none

  // "what NAME: reason", the name shown as shown_name() shows it; without
  // a step, "NAME reason" ("x.dat is read-only"); with neither, the reason.
  [[nodiscard]] std::string text() const;
};

// The failure of a system call on `name`, with errno's text as the reason.
Failure system_failure(std::string what, std::string_view name, int error);

// What the programs put before each line they write to standard error.
inline constexpr std::string_view ProgramName = "addrlist: ";

// The text that shows byte `at` of `name` and the bytes after it that make
// one character with it, which it says through `length`: the character
// itself, or an octal escape ("\\033") for each byte of a control character,
// of a byte that is not UTF-8, and of the backslash. Needs no heap, for the
// end of the program by a signal. `escape` holds what is returned.
std::string_view shown_character(std::string_view name, std::size_t at, std::size_t& length, char (&escape)[17]);
// `name` (of a file, a URL, a card), shown as shown_character() shows it.
std::string shown_name(std::string_view name);

// Writes ProgramName, `line` and a line end to standard error: the one
// reporter of both programs.
void report(std::string_view line);
inline void report(const Failure& failure) { report(failure.text()); }
