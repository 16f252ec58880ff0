// addrlist: the command line, the terminal, and the end of the process.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "console.h"
#include "list.h"
#include "shell.h"
#include "terminal.h"

namespace {

constexpr char usage[] =
    "Usage: addrlist [FILE]\n"
    "       addrlist -- FILE\n"
    "A full-screen address list. FILE, if given, is the data file loaded at start.\n"
    "\n"
    "Keys in the boxes: letters type, Left/Right/Home/End move, Ctrl-Left and\n"
    "Ctrl-Right move by word, Backspace/Del delete, Esc goes to the start,\n"
    "Enter/Down/PgDn go to the next box, Up/PgUp to the one before.\n"
    "Browse: Enter next, PgUp/Up prior, F10 edit, Esc leave.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  if (argc > 1) {
    std::string first = argv[1];
    if (first == "--help") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (first == "--version") {
      std::printf("addrlist %s\n", ADDRLIST_VERSION);
      return 0;
    }
    file = first == "--" ? (argc > 2 ? argv[2] : nullptr) : argv[1];
  }
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fputs("addrlist: needs a terminal: standard input and output must be a terminal\n", stderr);
    return 1;
  }
  std::string error;
  auto terminal = open_terminal(error);
  if (!terminal) {
    std::fprintf(stderr, "addrlist: %s\n", error.c_str());
    return 1;
  }
  console_open(*terminal);
  const char* args[] = {argv[0], file};
  AbnormalEnd end;
  int status = run_addrlist(file ? 2 : 1, args, end);
  console_close();
  terminal.reset();
  release_list();
  report_abnormal_end(end);
  if (end.signal) {
    std::signal(end.signal, SIG_DFL);
    std::raise(end.signal);
  }
  return status;
}
