// addrlist: the command line, the terminal, and the end of the process.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "format.h"
#include "interchange.h"
#include "interrupted.h"
#include "list.h"
#include "options.h"
#include "shell.h"
#include "terminal.h"

namespace {

// Ends --help and --version: 1 when standard output could not take the text.
int print(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "addrlist: write error: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

bool read_all(int fd, std::string& bytes) {
  char buffer[65536];
  for (;;) {
    ssize_t got = retry_interrupted([&] { return ::read(fd, buffer, sizeof buffer); });
    if (got <= 0) return got == 0;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// --export and --import: no terminal, the data file and the standard streams.
int convert(const Options& options) {
  FileOps posix;
  std::string messages;
  int status;
  if (options.mode == Options::Mode::Export) {
    status = export_file(*options.format, options.file, stdout, messages, posix);
  } else {
    std::string input;
    if (!read_all(STDIN_FILENO, input)) {
      std::fprintf(stderr, "addrlist: cannot read standard input: %s\n", std::strerror(errno));
      return 1;
    }
    status = import_file(*options.format, input, options.file, messages, posix);
  }
  std::fputs(messages.c_str(), stderr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  switch (options.mode) {
    case Options::Mode::Error: std::fputs(options.error.c_str(), stderr); return 2;
    case Options::Mode::Help: return print(usage);
    case Options::Mode::Version: return print(std::string("addrlist ") + ADDRLIST_VERSION + "\n");
    case Options::Mode::Export:
    case Options::Mode::Import: return convert(options);
    case Options::Mode::FullScreen: break;
  }
  const char* file = options.file;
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
