// The built program started on a data file in a pseudo-terminal of 80x25:
// the time from its start to the first screen, its peak memory, and the time
// from the "n" that declines the save at the exit to the end of the process.
// In the same run: its start on an empty file plus one read of the file into
// new memory (the limit), and abook started on the same people. The slowest
// single start is told beside the mean, and against the abook start after it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "startup_bench: %s\n", what.c_str());
  std::abort();
}

// The program measured: the build's own, or ADDRLIST_BINARY.
std::string program() {
  const char* chosen = std::getenv("ADDRLIST_BINARY");
  return chosen && *chosen ? chosen : ADDRLIST_BINARY;
}

constexpr const char* Abook = "/usr/bin/abook";

// A program on the slave side of a new pseudo-terminal, started without a
// fork of this large process (posix_spawn), in a session of its own.
class PtyRun {
 public:
  PtyRun(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) fail("no pseudo-terminal");
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ioctl(master_, TIOCSWINSZ, &size);
    std::string slave = ptsname(master_);

    std::vector<std::string> environment = env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const std::string& mine : env) replaced = replaced || mine.compare(0, name.size() + 1, name + "=") == 0;
      if (!replaced) environment.push_back(entry);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR, 0);  // the session's terminal
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    started_ = Clock::now();
    if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data()) != 0)
      fail("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) fail("no pidfd");
  }
  ~PtyRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(pidfd_);
    close(master_);
  }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  // Reads the terminal until `text` has come; the time since the start.
  double wait_for(std::string_view text) {
    std::size_t from = 0;
    while (output_.find(text, from) == std::string::npos) {
      from = output_.size() > text.size() ? output_.size() - text.size() : 0;
      if (!read_some()) fail("no \"" + std::string(text) + "\" within the deadline; the terminal got:\n" + output_);
    }
    return seconds(started_, Clock::now());
  }
  void type(std::string_view keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) fail("cannot type");
    typed_ = Clock::now();
  }
  // Waits for the end of the process: seconds since the last keys typed.
  double wait_exit() {
    while (pid_ > 0) read_some();
    return seconds(typed_, ended_);
  }
  // The peak resident memory of the process so far, in MiB.
  [[nodiscard]] double peak_mib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    fail("no VmHWM");
  }

 private:
  // Takes what the terminal has, or notes the end of the process; false
  // when nothing happened within the deadline.
  bool read_some() {
    pollfd waits[2] = {{master_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    if (poll(waits, pid_ > 0 ? 2 : 1, 30'000) <= 0) return false;
    if (waits[1].revents) {
      ended_ = Clock::now();
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (waits[0].revents & POLLIN) {
      char buffer[65536];
      ssize_t got = read(master_, buffer, sizeof buffer);
      if (got > 0) output_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  int master_ = -1, pidfd_ = -1;
  pid_t pid_ = -1;
  Clock::time_point started_, typed_, ended_;
  std::string output_;
};

const std::vector<std::string> Terminal = {"TERM=xterm-256color"};

// The program's start on `file` to its first screen, which tells the count.
double first_screen(const std::string& file) {
  PtyRun run({program(), file}, Terminal);
  return run.wait_for("records in file.");
}

double block_read(const std::string& file) {
  std::size_t size = std::filesystem::file_size(file);
  auto start = Clock::now();
  auto buffer = std::make_unique_for_overwrite<char[]>(size);
  read_block(file, buffer.get(), size);
  benchmark::DoNotOptimize(buffer.get());
  return seconds(start, Clock::now());
}

struct AbookRun {
  double first_screen, peak_mib;
};
AbookRun abook(const std::string& file) {
  std::string home = bench_files().directory + "/home";
  std::filesystem::create_directories(home);
  PtyRun run({Abook, "--datafile", file}, {"TERM=xterm-256color", "HOME=" + home});
  double shown = run.wait_for("Last000000");
  return {shown, run.peak_mib()};
}

void BM_StartUp(benchmark::State& state) {
  const long records = state.range(0);
  const BenchFiles& files = bench_files();
  const std::string& file = files.data(records);
  bool with_abook = records == HundredThousandRecords && access(Abook, X_OK) == 0;
  double start_up = 0, empty = 0, block = 0, exit = 0, peak = 0, abook_start = 0, abook_peak = 0;
  double slowest = 0, slowest_vs_abook = 0;  // of single iterations
  for ([[maybe_unused]] auto _ : state) {
    empty += first_screen(files.empty);
    block += block_read(file);
    PtyRun run({program(), file}, Terminal);
    double shown = run.wait_for("records in file.");
    peak = std::max(peak, run.peak_mib());
    run.type(" ");
    run.wait_for("Choice:");
    run.type("10\r");
    run.wait_for("Save before exiting?");
    run.type("n");
    exit += run.wait_exit();
    start_up += shown;
    slowest = std::max(slowest, shown);
    state.SetIterationTime(shown);
    if (with_abook) {
      AbookRun other = abook(files.abook_hundred_thousand);
      abook_start += other.first_screen;
      abook_peak = std::max(abook_peak, other.peak_mib);
      slowest_vs_abook = std::max(slowest_vs_abook, shown / other.first_screen);
    }
  }
  auto per_run_ms = [&](double total) { return total * 1000 / static_cast<double>(state.iterations()); };
  state.counters["limit_ms"] = per_run_ms(empty + block);
  state.counters["empty_file_ms"] = per_run_ms(empty);
  state.counters["block_read_ms"] = per_run_ms(block);
  state.counters["vs_limit"] = start_up / (empty + block);
  state.counters["slowest_ms"] = slowest * 1000;
  state.counters["exit_ms"] = per_run_ms(exit);
  state.counters["peak_MiB"] = peak;
  if (with_abook) {
    state.counters["abook_ms"] = per_run_ms(abook_start);
    state.counters["vs_abook"] = start_up / abook_start;
    state.counters["slowest_vs_abook"] = slowest_vs_abook;
    state.counters["abook_peak_MiB"] = abook_peak;
  }
}
BENCHMARK(BM_StartUp)
    ->ArgName("records")
    ->Arg(HundredThousandRecords)
    ->Arg(MillionRecords)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
