// Choice 9: the user's interactive shell on the whole terminal, then the
// main screen again.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "frame.h"
#include "shell.h"

extern char** environ;

namespace {

// Ctrl-C and Ctrl-\ go to the shell alone while the program waits for it.
class KeyboardSignalsIgnored {
 public:
  KeyboardSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_interrupt_);
    sigaction(SIGQUIT, &ignore, &old_quit_);
  }
  ~KeyboardSignalsIgnored() {
    sigaction(SIGINT, &old_interrupt_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  KeyboardSignalsIgnored(const KeyboardSignalsIgnored&) = delete;
  KeyboardSignalsIgnored& operator=(const KeyboardSignalsIgnored&) = delete;

 private:
  struct sigaction old_interrupt_ {};
  struct sigaction old_quit_ {};
};

// Takes the terminal's foreground back from the group of the shell that
// was ended, without being stopped for asking from the background.
void reclaim_terminal(pid_t group) {
  if (tcgetpgrp(STDIN_FILENO) != group) return;
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTTOU, &ignore, &old);
  tcsetpgrp(STDIN_FILENO, getpgrp());
  sigaction(SIGTTOU, &old, nullptr);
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
  sigaction(SIGINT, &standard, nullptr);
  sigaction(SIGQUIT, &standard, nullptr);
  sigprocmask(SIG_SETMASK, &standard.sa_mask, nullptr);
  if (shell) {
    char* const argv[] = {const_cast<char*>(shell), nullptr};
    execve(shell, argv, environ);
  }
  char* const argv[] = {const_cast<char*>("/bin/sh"), nullptr};
  execve("/bin/sh", argv, environ);
  _exit(127);
}

// Runs the shell with no arguments and the program's environment, and waits
// for it to end; a shell that cannot start returns at once.
void run_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell && !*shell) shell = nullptr;
  KeyboardSignalsIgnored ignored;
  EndingSignalsHeld held;
  pid_t child = fork();
  if (child == 0) exec_shell(shell);
  if (child < 0) return;
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR)
    if (EndingSignalsHeld::noted()) return hang_up(child);
}

}  // namespace

void spawnit() {
  textattr(textinfo.attribute);
  window(1, 1, 80, 25);
  SetCursor(ShortCursor);
  clrscr();
  stdout_write("Type \"EXIT\" to return to program.\r\n");
  console_suspend();
  run_shell();
  console_resume();
  clrscr();
  SetCursor(NoCursor);
  textcolor(Yellow);
  charbox();
  window(2, 2, 79, 24);
}
