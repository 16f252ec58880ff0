// addrlist as a terminal runs it, stopped at a known step of its file system
// calls, for the end-to-end tests that end it in the middle of a load or a
// save. ADDRLIST_STOP_AT="read BYTES SIGNAL" (or "write BYTES SIGNAL"): at
// the first read (write) once BYTES bytes have been read (written), the
// program raises SIGNAL before the call goes on. A read after that signal
// ends the process with StepMissed: the load did not give way to it.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "files.h"
#include "options.h"
#include "shell.h"

namespace {

constexpr int StepMissed = 99;

class SteppedFileOps : public ProgramFileOps {
 public:
  explicit SteppedFileOps(const char* step) {
    std::istringstream words(step ? step : "");
    words >> call_ >> bytes_ >> signal_;
    if (!words || (call_ != "read" && call_ != "write")) call_.clear();
  }

  ssize_t read(int fd, void* buffer, std::size_t size) override {
    if (call_ == "read" && raised_) {
      std::fputs("addrlist_stepped: the load read on after the signal\n", stderr);
      std::_Exit(StepMissed);
    }
    step("read");
    return count("read", ProgramFileOps::read(fd, buffer, size));
  }
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    step("write");
    return count("write", ProgramFileOps::write(fd, bytes, size));
  }

 private:
  void step(std::string_view call) {
    if (call == call_ && !raised_ && done_ >= bytes_) {
      raised_ = true;
      std::raise(signal_);
    }
  }
  // Only the bytes of the call stopped at count: a save reads as it writes.
  ssize_t count(std::string_view call, ssize_t got) {
    if (call == call_ && got > 0) done_ += got;
    return got;
  }

  std::string call_;  // empty: no step is stopped at
  long long bytes_ = 0;
  int signal_ = 0;
  long long done_ = 0;
  bool raised_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  if (options.mode != Options::Mode::FullScreen) {
    std::fputs("addrlist_stepped: runs the full-screen program only\n", stderr);
    return 2;
  }
  SteppedFileOps ops(std::getenv("ADDRLIST_STOP_AT"));
  return run_full_screen(options, ops);
}
