// The end of the program from outside or by a fatal error: the unsaved
// records kept in a recovery file, and the lines that say so.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "address_book.h"
#include "backend.h"
#include "failure.h"
#include "file_ops.h"
#include "recovery_file.h"
#include "shell.h"
#include "state_directory.h"

namespace {

// Appends as much of `text` as fits to the zero-ended `line`.
template <std::size_t N>
void append(char (&line)[N], std::string_view text) {
  std::size_t used = std::strlen(line);
  std::size_t part = std::min(text.size(), N - 1 - used);
  std::memcpy(line + used, text.data(), part);
  line[used + part] = '\0';
}

// Writes the list to a recovery file; `line` tells where, or why not.
template <std::size_t N>
void keep_unsaved_records(const AddressBook& book, char (&line)[N]) noexcept {
  FileOps posix;
  PathText path = write_recovery_file(book.FileName.c_str(), book.FirstRecord, posix);
  int error = errno;
  if (path.empty()) {
    append(line, ProgramName);
    append(line, "unsaved records could not be written: ");
    append(line, std::strerror(error));
  } else {
    append(line, ProgramName);
    append(line, "unsaved records written to ");
    std::string_view name = path.view();
    char escape[17];
    for (std::size_t at = 0, length = 0; at < name.size(); at += length)
      append(line, shown_character(name, at, length, escape));
  }
  append(line, "\n");
}

void note_fatal(AbnormalEnd& end, const char* what) noexcept {
  end.fatal = true;
  append(end.error, what);
}

void write_line(const char* line) {
  FileOps posix;
  (void)posix.write_all(STDERR_FILENO, line, std::strlen(line));  // a write error here is of no account
}

}  // namespace

// Nothing here needs memory from the heap: the end may come because it ran out.
int run_addrlist(AddressBook& book, const Options& options, FileOps& ops, AbnormalEnd& end) {
  int status;
  try {
    return addrlist_main(book, options, ops);
  } catch (const ConsoleClosed& closed) {
    end.signal = closed.signal ? closed.signal : SIGHUP;  // closed without a signal: the terminal went
    status = 128 + end.signal;
  } catch (const std::bad_alloc& error) {
    note_fatal(end, error.what());
    end.out_of_memory = true;
    status = FatalErrorStatus;
  } catch (const std::exception& error) {
    note_fatal(end, error.what());
    status = FatalErrorStatus;
  } catch (...) {
    note_fatal(end, "unknown exception");
    status = FatalErrorStatus;
  }
  if (book.ListChanged) keep_unsaved_records(book, end.unsaved);
  return status;
}

void report_abnormal_end(const AbnormalEnd& end) {
  std::signal(SIGPIPE, SIG_IGN);  // a write error here is of no account
  write_line(end.unsaved);
  if (!end.fatal) return;
  char line[sizeof end.error + 64] = {};
  append(line, ProgramName);
  append(line, "fatal error: ");
  append(line, end.error);
  append(line, "\n");
  write_line(line);
}
