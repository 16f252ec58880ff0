#include "say.h"

#include <unistd.h>

#include <cstdio>

namespace {

constexpr std::size_t ProgressFrom = 300;  // cards; fewer go by too fast to show

}  // namespace

void say(const std::string& line) { std::fputs(("addrlist: " + line + "\n").c_str(), stderr); }

Progress::Progress(std::size_t total) : total_(total), shown_(total >= ProgressFrom && isatty(STDERR_FILENO)) {}

Progress::~Progress() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

void Progress::show(std::size_t done) {
  if (shown_ && (done % 100 == 0 || done == total_)) std::fprintf(stderr, "\raddrlist: %zu of %zu cards", done, total_);
}
