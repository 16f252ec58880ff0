// The end of the program from outside or by a fatal error: the unsaved
// records kept in a recovery file, and the lines that say so.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

#include "files.h"
#include "format.h"
#include "shell.h"

namespace {

// Writes the list to a recovery file; the line that tells where, or why not.
std::string keep_unsaved_records() noexcept {
  try {
    FileOps posix;
    PathText path = write_recovery_file(FileName.c_str(), FirstRecord, posix);
    int error = errno;
    if (path.empty())
      return std::string("addrlist: unsaved records could not be written: ") + std::strerror(error) + "\n";
    return "addrlist: unsaved records written to " + printable(std::string(path.view())) + "\n";
  } catch (...) {
    return {};
  }
}

// Notes a fatal error; allocating its text may fail in its turn.
void note_fatal(AbnormalEnd& end, const char* what) noexcept {
  end.fatal = true;
  try {
    end.error = what;
  } catch (...) {
    // The status and the recovery file matter more than the words.
  }
}

}  // namespace

std::string printable(const std::string& name) {
  std::string shown;
  for (unsigned char ch : name) {
    if (ch >= 0x20 && ch != 0x7F && ch != '\\') {
      shown += static_cast<char>(ch);
      continue;
    }
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\%03o", ch);
    shown += escape;
  }
  return shown;
}

int run_addrlist(int argc, const char* const* argv, AbnormalEnd& end) {
  int status;
  try {
    return addrlist_main(argc, argv);
  } catch (const ConsoleClosed& closed) {
    end.signal = closed.signal ? closed.signal : SIGHUP;  // closed without a signal: the terminal went
    status = 128 + end.signal;
  } catch (const std::exception& error) {
    note_fatal(end, error.what());
    status = FatalErrorStatus;
  } catch (...) {
    note_fatal(end, "unknown exception");
    status = FatalErrorStatus;
  }
  if (ListChanged) end.unsaved = keep_unsaved_records();
  return status;
}

void report_abnormal_end(const AbnormalEnd& end) {
  std::signal(SIGPIPE, SIG_IGN);  // a write error here is of no account
  std::fputs(end.unsaved.c_str(), stderr);
  if (end.fatal) std::fprintf(stderr, "addrlist: fatal error: %s\n", end.error.c_str());
}
