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
  pid_t child = fork();
  if (child == 0) exec_shell(shell);
  if (child < 0) return;
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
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
