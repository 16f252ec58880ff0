// The tmux harness: one tmux server per Tmux, the program as its only pane.
#include "tmux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// ---- Running a command

namespace {

int exit_status(int wait_status) {
  return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
}

// Reads both pipes to their end, so that neither writer can block.
void drain(int out_fd, int err_fd, CommandResult& result) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv) {
  std::vector<char*> args;  // built before the fork: the child only calls what is safe there
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int out[2], err[2];
  // Close-on-exec, so that no pipe end outlives the command in a daemon it starts.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  CommandResult result;
  drain(out[0], err[0], result);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  result.status = exit_status(status);
  return result;
}

// ---- The tmux server

namespace {

std::string unique_socket() {
  static std::atomic<int> counter{0};
  return "addrlist-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

std::string Tmux::tmux(std::vector<std::string> args) const {
  args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
  CommandResult result = run_command(args);
  if (result.status != 0) throw std::runtime_error("tmux " + args[5] + " failed: " + result.err);
  return result.out;
}

Tmux::Tmux(const std::vector<std::string>& command, const TmuxOptions& options) : socket_(unique_socket()) {
  if (run_command({"tmux", "-V"}).status != 0)
    throw std::runtime_error("tmux is not installed; the end-to-end tests need it (apt-get install tmux)");
  char directory[] = "/tmp/addrlist-tmux-XXXXXX";
  if (!mkdtemp(directory)) throw std::runtime_error("cannot make a directory for the exit status");
  status_file_ = std::string(directory) + "/status";
  // The program runs under a shell that notes its exit status and then keeps
  // the pane open, so the terminal stays as the program left it.
  std::string wrapper = "\"$@\"; echo $? > '" + status_file_ + "'; exec sleep 100000";
  std::vector<std::string> start = {"set",
                                    "-g",
                                    "status",
                                    "off",
                                    ";",
                                    "set",
                                    "-g",
                                    "@bells",
                                    "0",
                                    ";",
                                    "set-hook",
                                    "-g",
                                    "alert-bell",
                                    "set -gF @bells '#{e|+:#{@bells},1}'",
                                    ";",
                                    "new-session",
                                    "-d",
                                    "-x",
                                    std::to_string(options.width),
                                    "-y",
                                    std::to_string(options.height),
                                    "-c",
                                    std::filesystem::absolute(options.directory).string(),
                                    "env",
                                    "TERM=" + options.term};
  start.insert(start.end(), options.env.begin(), options.env.end());
  start.insert(start.end(), {"sh", "-c", wrapper, "sh"});
  start.insert(start.end(), command.begin(), command.end());
  tmux(start);
  socket_path_ = query("#{socket_path}");
}

Tmux::~Tmux() {
  try {
    tmux({"kill-server"});
  } catch (const std::runtime_error&) {
    // The server has already gone.
  }
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(status_file_).parent_path(), ignored);
  if (!socket_path_.empty()) std::filesystem::remove(socket_path_, ignored);  // tmux leaves it behind
}

// ---- Input

void Tmux::keys(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    tmux({"send-keys", std::string(name)});
    if (name == "Escape") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void Tmux::type(std::string_view text) { tmux({"send-keys", "-l", std::string(text)}); }

void Tmux::send_bytes(std::string_view bytes) {
  std::vector<std::string> args = {"send-keys", "-H"};
  for (unsigned char byte : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    args.emplace_back(hex);
  }
  tmux(args);
}

// ---- Reading the pane

std::vector<std::string> Tmux::rows() const {
  std::vector<std::string> lines;
  std::istringstream text(tmux({"capture-pane", "-p"}));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::string Tmux::row(int y) const {
  std::vector<std::string> lines = rows();
  return y >= 1 && y <= static_cast<int>(lines.size()) ? lines[y - 1] : std::string();
}

std::string Tmux::screen() const { return tmux({"capture-pane", "-p"}); }

std::string Tmux::screen_with_attributes() const { return tmux({"capture-pane", "-p", "-e"}); }

bool Tmux::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Tmux::wait_for(std::string_view text, std::chrono::milliseconds timeout) const {
  return wait_until([&] { return screen().find(text) != std::string::npos; }, timeout);
}

std::string Tmux::query(std::string_view format) const {
  std::string out = tmux({"display-message", "-p", std::string(format)});
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Tmux::Cursor Tmux::cursor() const {
  std::istringstream fields(query("#{cursor_x} #{cursor_y} #{cursor_flag}"));
  Cursor at{};
  fields >> at.x >> at.y >> at.visible;
  ++at.x;
  ++at.y;
  return at;
}

bool Tmux::alternate_screen() const { return query("#{alternate_on}") == "1"; }

int Tmux::bells() const { return std::stoi(query("#{@bells}")); }

std::optional<int> Tmux::wait_exit(std::chrono::milliseconds timeout) const {
  std::string status;
  auto noted = [&] {
    std::ostringstream text;
    text << std::ifstream(status_file_).rdbuf();
    status = text.str();
    return !status.empty() && status.back() == '\n';  // the whole line is written
  };
  if (!wait_until(noted, timeout)) return std::nullopt;
  return std::stoi(status);
}

// The program is the only child of the shell in the pane.
pid_t Tmux::pid() const {
  std::string shell = query("#{pane_pid}");
  std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
  pid_t child = 0;
  if (!(children >> child)) throw std::runtime_error("the program is not running");
  return child;
}

void Tmux::resize(int width, int height) {
  tmux({"resize-window", "-x", std::to_string(width), "-y", std::to_string(height)});
}

void Tmux::hang_up() { tmux({"kill-server"}); }
