// The full-screen program on a real terminal: opened, run, given back.
#include <unistd.h>

#include <csignal>
#include <string>
#include <utility>

#include "console_lifetime.h"
#include "failure.h"
#include "shell.h"
#include "terminal.h"

int run_full_screen(const Options& options, FileOps& ops) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    report("needs a terminal: standard input and output must be a terminal");
    return 1;
  }
  std::string error;
  auto terminal = open_terminal(error);
  if (!terminal) {
    report(error);
    return 1;
  }
  console_open(*terminal);
  AddressBook book;
  AbnormalEnd end;
  int status = run_addrlist(book, options, ops, end);
  console_close();
  if (end.out_of_memory)
    abandon_terminal(std::move(terminal));
  else
    terminal.reset();
  book.release_list();  // a long list takes a while: after the terminal is back
  report_abnormal_end(end);
  if (end.signal) {
    std::signal(end.signal, SIG_DFL);
    std::raise(end.signal);
  }
  return status;
}
