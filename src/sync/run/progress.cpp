/*
 * Rewrites one counter line on standard error while a long step runs.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

#include "failure.h"

namespace {

constexpr std::size_t ProgressFrom = 300;  // cards; fewer go by too fast to show

}  // namespace

Progress::Progress(std::size_t total) : total_(total), shown_(total >= ProgressFrom && isatty(STDERR_FILENO)) {}

Progress::~Progress() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

void Progress::show(std::size_t done) {
  // With 350 cards, calls for 0, 100, 200, 300 and 350 print; the others are skipped.
  if (shown_ && (done % 100 == 0 || done == total_))
    std::fprintf(stderr, "\r%.*s%zu of %zu cards", static_cast<int>(ProgramName.size()), ProgramName.data(), done, total_);
}
