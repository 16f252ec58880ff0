// Choice 9: the user's interactive shell on the whole terminal, then the
// main screen again.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console_lifetime.h"
#include "continue_prompt.h"
#include "cp437.h"
#include "cursor.h"
#include "interrupted.h"
#include "main_screen.h"
#include "shell.h"
#include "signal_scope.h"
#include "stdout_stream.h"
#include "text_output.h"
#include "window.h"

extern char** environ;

namespace {

// The signals of the keyboard: Ctrl-C, Ctrl-\ and Ctrl-Z.
constexpr std::array<int, 3> keyboard_signals = {SIGINT, SIGQUIT, SIGTSTP};
// SIGINT and SIGQUIT end the program only when they do not come from the
// terminal, whose keys are the shell's while it runs.
constexpr std::array<int, 4> ending_signals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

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

// The ending signal noted while the shell runs; 0 when none.
volatile sig_atomic_t ending_signal = 0;

// Ctrl-C and Ctrl-\ typed in the shell reach the program too when the shell
// shares its process group; the kernel sends those, and they are the shell's.
void note_ending(int signal_number, siginfo_t* info, void*) {
  bool from_terminal = (signal_number == SIGINT || signal_number == SIGQUIT) && info->si_code == SI_KERNEL;
  if (!from_terminal) ending_signal = signal_number;
}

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
    retry_interrupted([&] { return waitpid(child, nullptr, 0); });
  }
  reclaim_terminal(group);
}

// In the child: signals as a fresh program has them, then `shell`, or
// /bin/sh when there is none or it cannot be run. Async-signal-safe calls only.
[[noreturn]] void exec_shell(const char* shell) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal_number : keyboard_signals) sigaction(signal_number, &standard, nullptr);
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
  {
    SignalScope stopping(std::array{SIGTSTP}, SIG_DFL);
    raise(SIGTSTP);
  }
  if (holder > 0 && holder != tcgetpgrp(STDIN_FILENO)) give_terminal(holder);
  kill(child, SIGCONT);
}

void note_child(int) {}

// Waits for the shell to end, or ends it on an ending signal. The ending
// signals and SIGCHLD are held back but while the wait sleeps, so that one
// arriving just after a check still wakes it. Afterwards the terminal is the
// program's again, whatever the shell left it to.
void wait_for_shell(pid_t child) {
  SignalScope waking(std::array{SIGCHLD}, note_child);
  sigset_t held, open;
  sigemptyset(&held);
  for (int signal_number : ending_signals) sigaddset(&held, signal_number);
  sigaddset(&held, SIGCHLD);
  sigprocmask(SIG_BLOCK, &held, &open);
  bool ended = false;
  while (!ended && !ending_signal) {
    int status = 0;
    pid_t changed = waitpid(child, &status, WNOHANG | WUNTRACED);
    if (changed == 0)
      sigsuspend(&open);
    else if (changed < 0)
      ended = errno != EINTR;
    else if (WIFSTOPPED(status))
      stop_with(child);
    else
      ended = true;
  }
  sigprocmask(SIG_SETMASK, &open, nullptr);
  if (!ended) return hang_up(child);
  if (isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) != getpgrp()) give_terminal(getpgrp());
}

// Runs the shell with no arguments and the program's environment, and waits
// for it; a shell that cannot be run returns at once. An ending signal that
// came meanwhile is left in ending_signal. Returns 0, or the errno of the
// fork that failed.
int run_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell && !*shell) shell = nullptr;
  ending_signal = 0;
  SignalScope noting(ending_signals, note_ending);
  pid_t child = fork();
  if (child == 0) exec_shell(shell);
  if (child > 0) wait_for_shell(child);
  return child < 0 ? errno : 0;
}

}  // namespace

void spawnit() {
  textattr(start_state().textinfo.attribute);
  window(1, 1, 80, 25);
  SetCursor(ShortCursor);
  clrscr();
  stdout_write("Type \"EXIT\" to return to program.\r\n");
  int error = 0;
  {
    // While the shell has the terminal the program keeps out of its way:
    // Ctrl-C and Ctrl-\ go to the shell alone, and Ctrl-Z neither stops the
    // program nor runs the terminal's own stop handling, which would take the
    // terminal back while the shell still runs.
    SignalScope ignored(keyboard_signals, SIG_IGN);
    console_suspend();
    error = run_shell();
    console_resume();
  }
  // Raised again once the handlers found are back, so that the program ends
  // by it as from any key wait, with its records kept.
  if (ending_signal) raise(ending_signal);
  clrscr();
  SetCursor(NoCursor);
  textcolor(Yellow);
  charbox();
  window(2, 2, 79, 24);
  if (!error) return;
  gotoxy(2, 1);
  cprintf("cannot start the shell: %s", cp437_from_utf8(std::strerror(error)));
  press_cr_to_continue(2);
}
