// Running a command to its end, with a time limit.
#include "command.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "interrupted.h"

namespace {

// A killed command is reported the way a shell does it: SIGKILL, signal 9, gives 128 + 9 = 137,
// while a plain exit(3) gives 3.
int exit_status(int wait_status) {
  return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
}

// Reads both pipes to their end, so that neither writer can block; false
// when `deadline` came first. Both pipes are closed either way.
bool drain(int out_fd, int err_fd, CommandResult& result, std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    // Worked out afresh on each turn, so a command that keeps writing cannot stretch its limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait for ever, so a deadline already passed is treated as
    // a poll that timed out.
    int ready = left.count() > 0 ? poll(fds, 2, static_cast<int>(left.count())) : 0;
    if (ready == 0) {
      for (pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
      return false;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a writer that hangs up may raise only POLLHUP, and the
      // read below then returns 0 and ends that pipe.
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buffer[4096];
      ssize_t got = retry_interrupted([&] { return read(fds[i].fd, buffer, sizeof buffer); });
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, and the timeout path above does not close this one
        // twice.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return true;
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  std::vector<char*> args;  // built before the fork: the child only calls what is safe there
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int out[2], err[2];
  // Close-on-exec, so that no pipe end outlives the command in a daemon it starts.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // dup2 clears close-on-exec on the copies, so the command keeps descriptors 0 to 2 while the
    // originals vanish at the exec.
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execvp(args[0], args.data());
    // Reached only when execvp fails; 127 is the shell's status for a command not found.
    _exit(127);
  }
  // While the parent held a write end, the reads in drain would never see end of file.
  close(out[1]);
  close(err[1]);
  CommandResult result;
  bool ended = drain(out[0], err[0], result, std::chrono::steady_clock::now() + limit);
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  // Reaped before the throw below, so a timeout leaves no zombie.
  retry_interrupted([&] { return waitpid(child, &status, 0); });
  if (!ended) throw std::runtime_error(argv[0] + " did not end within its time limit");
  result.status = exit_status(status);
  return result;
}

CommandResult run_as_nobody(std::vector<std::string> argv) {
  // The "--" keeps runuser from taking the command's own options as its own.
  argv.insert(argv.begin(), {"runuser", "-u", "nobody", "--"});
  return run_command(argv);
}

std::optional<int> in_child(const std::function<int()>& body, bool as_nobody, std::chrono::milliseconds deadline) {
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // The user id goes last: once root is given up, the groups could no longer be changed.
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(NoGroup) != 0 || setuid(Nobody) != 0)) _exit(99);
    // Only the low eight bits reach the parent, so a body returning 256 reads as 0.
    _exit(body());
  }
  auto give_up = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      kill(child, SIGKILL);
      retry_interrupted([&] { return waitpid(child, &status, 0); });
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exit_status(status);
}
