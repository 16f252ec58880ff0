// Choice 9: the user's interactive shell on the whole terminal, then the
// main screen again.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "frame.h"
#include "shell.h"

extern char** environ;

namespace {

// While the shell has the terminal the program keeps out of its way: Ctrl-C
// and Ctrl-\ go to the shell alone, and Ctrl-Z neither stops the program nor
// runs the terminal's own stop handling, which would take the terminal back
// while the shell still runs. What was set before comes back afterwards.
class ShellSignals {
 public:
  ShellSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &ignore, &old_[i]);
  }
  ~ShellSignals() {
    for (std::size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &old_[i], nullptr);
  }
  ShellSignals(const ShellSignals&) = delete;
  ShellSignals& operator=(const ShellSignals&) = delete;

 private:
  static constexpr std::array<int, 3> signals_ = {SIGINT, SIGQUIT, SIGTSTP};
  std::array<struct sigaction, signals_.size()> old_{};
};

// Makes `group` the terminal's foreground, as a background process may
// when it holds SIGTTOU back.
void give_terminal(pid_t group) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(STDIN_FILENO, group);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Takes the terminal's foreground back from the group of the shell that
// was ended, without being stopped for asking from the background.
void reclaim_terminal(pid_t group) {
  if (tcgetpgrp(STDIN_FILENO) == group) give_terminal(getpgrp());
}

// SIGTERM and SIGHUP while the shell runs end the wait for it. Once the
// handlers found are back, the signal is raised again for them, so that the
// program ends by it as from any key wait, with its records kept.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    noted_ = 0;
    struct sigaction note {};
    note.sa_handler = [](int signal_number) { noted_ = signal_number; };
    sigemptyset(&note.sa_mask);  // no SA_RESTART: the wait must end
    sigaction(SIGTERM, &note, &old_terminate_);
    sigaction(SIGHUP, &note, &old_hang_up_);
  }
  ~EndingSignalsHeld() {
    sigaction(SIGTERM, &old_terminate_, nullptr);
    sigaction(SIGHUP, &old_hang_up_, nullptr);
    if (noted_) raise(noted_);
  }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

  static bool noted() { return noted_ != 0; }

 private:
  static inline volatile sig_atomic_t noted_ = 0;
  struct sigaction old_terminate_ {};
  struct sigaction old_hang_up_ {};
};

// Ends the shell as a closing terminal would: SIGHUP to it, and to the
// group it leads, if any; SIGKILL when it is still there after a grace time.
void hang_up(pid_t child) {
  constexpr int GraceSteps = 200;  // 10 ms each
  pid_t group = getpgid(child);
  pid_t target = group == child ? -child : child;
  kill(target, SIGHUP);
  kill(target, SIGCONT);
  bool ended = false;
  for (int step = 0; step < GraceSteps && !ended; ++step) {
    ended = waitpid(child, nullptr, WNOHANG) != 0;
    if (!ended) usleep(10000);
  }
  if (!ended) {
    kill(target, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
  }
  reclaim_terminal(group);
}

// In the child: signals as a fresh program has them, then `shell`, or
// /bin/sh when there is none or it cannot be run. Async-signal-safe calls only.
[[noreturn]] void exec_shell(const char* shell) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal_number : {SIGINT, SIGQUIT, SIGTSTP}) sigaction(signal_number, &standard, nullptr);
  sigprocmask(SIG_SETMASK, &standard.sa_mask, nullptr);
  if (shell) {
    char* const argv[] = {const_cast<char*>(shell), nullptr};
    execve(shell, argv, environ);
  }
  char* const argv[] = {const_cast<char*>("/bin/sh"), nullptr};
  execve("/bin/sh", argv, environ);
  _exit(127);
}

// The shell has stopped (Ctrl-Z in a shell without job control, or its own
// suspend): the program stops with it, so that the shell it was started
// from gets the terminal. When continued, it hands the terminal back to
// whoever had it and continues the shell. Where nobody could continue the
// program, the stop is dropped and the shell goes on at once.
void stop_with(pid_t child) {
  pid_t holder = tcgetpgrp(STDIN_FILENO);
  struct sigaction standard {
  }, ignore{};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(SIGTSTP, &standard, &ignore);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ignore, nullptr);
  if (holder > 0 && holder != tcgetpgrp(STDIN_FILENO)) give_terminal(holder);
  kill(child, SIGCONT);
}

// Runs the shell with no arguments and the program's environment, and waits
// for it to end; a shell that cannot start returns at once. Afterwards the
// terminal is the program's again, whatever the shell left it to.
void run_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell && !*shell) shell = nullptr;
  EndingSignalsHeld held;
  pid_t child = fork();
  if (child == 0) exec_shell(shell);
  if (child < 0) return;
  for (;;) {
    if (EndingSignalsHeld::noted()) return hang_up(child);
    int status = 0;
    if (waitpid(child, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!WIFSTOPPED(status)) break;
    stop_with(child);
  }
  if (isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) != getpgrp()) give_terminal(getpgrp());
}

}  // namespace

void spawnit() {
  textattr(textinfo.attribute);
  window(1, 1, 80, 25);
  SetCursor(ShortCursor);
  clrscr();
  stdout_write("Type \"EXIT\" to return to program.\r\n");
  {
    ShellSignals signals;
    console_suspend();
    run_shell();
    console_resume();
  }
  clrscr();
  SetCursor(NoCursor);
  textcolor(Yellow);
  charbox();
  window(2, 2, 79, 24);
}
