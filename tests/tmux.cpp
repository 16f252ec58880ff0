// The tmux harness: one tmux server per Tmux, the program as its only pane.
#include "tmux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// ---- The tmux server

namespace {

// The process id keeps apart test programs that run at once, and the counter keeps apart the
// servers within one: process 4242 gets addrlist-test-4242-0, then addrlist-test-4242-1.
std::string unique_socket() {
  static std::atomic<int> counter{0};
  return "addrlist-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

// Runs one tmux client against this object's own server and returns what it prints; a non-zero
// status becomes an exception. The five words put in front keep the user's server and
// configuration out of it, so args[5] is the first word the caller gave, which the error names.
std::string Tmux::tmux(std::vector<std::string> args) const {
  args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
  CommandResult result = run_command(args);
  if (result.status != 0) throw std::runtime_error("tmux " + args[5] + " failed: " + result.err);
  return result.out;
}

Tmux::Tmux(const std::vector<std::string>& command, const TmuxOptions& options) : socket_(unique_socket()) {
  if (run_command({"tmux", "-V"}).status != 0)
    throw std::runtime_error("tmux is not installed; the end-to-end tests need it (apt-get install tmux)");
  // mkdtemp writes the finished name over the X's, so this has to be a writable array.
  char directory[] = "/tmp/addrlist-tmux-XXXXXX";
  if (!mkdtemp(directory)) throw std::runtime_error("cannot make a directory for the exit status");
  directory_ = directory;
  // The program runs under a shell that notes the terminal's modes and the
  // exit status and then keeps the pane open, so the terminal stays as the
  // program left it; timeout ends them all after the pane's lifetime.
  std::string wrapper =
      "stty -g > \"$0/before\"; \"$@\"; status=$?; stty -g > \"$0/after\"; echo $status > \"$0/status\"; "
      "exec sleep 100000";
  std::string lifetime = std::to_string(PaneLifetime.count());
  // One tmux call carries the whole chain, each ";" ending a command, so the settings hold before
  // the program starts: with the status line off it has every row of the height asked for, and
  // even its first bell is counted. The hook adds 1 to @bells at each alert, 0 to 1 to 2.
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
                                    "TERM=" + options.term,
                                    "LC_ALL=C.UTF-8"};
  // env takes assignments only ahead of the command it runs, so these go before timeout; standing
  // after TERM and LC_ALL, they can override both.
  start.insert(start.end(), options.env.begin(), options.env.end());
  // The word after the script becomes the shell's $0, here the directory, and the command's words
  // become "$@", so their spaces and quotes need no escaping.
  start.insert(start.end(), {"timeout", "-k", "5", lifetime, "sh", "-c", wrapper, directory_});
  start.insert(start.end(), command.begin(), command.end());
  tmux(start);
  // Asked while the server is up, since the destructor needs the path after the server has gone.
  socket_path_ = query("#{socket_path}");
}

Tmux::~Tmux() {
  try {
    tmux({"kill-server"});
  } catch (const std::runtime_error&) {
    // The server has already gone.
  }
  // The calls that take an error code do not throw, which matters in a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
  if (!socket_path_.empty()) std::filesystem::remove(socket_path_, ignored);  // tmux leaves it behind
}

// ---- Input

void Tmux::keys(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (name != "Escape") {
      tmux({"send-keys", std::string(name)});
      continue;
    }
    // The program takes an Esc alone only when no byte follows it for a
    // while; it has once the screen shows what the Esc did.
    std::string before = screen_and_cursor();
    tmux({"send-keys", "Escape"});
    if (!wait_until([&] { return screen_and_cursor() != before; }))
      throw std::runtime_error("the screen did not change after Escape:\n" + screen());
  }
}

// With -l tmux takes the text literally: "Enter" types five letters here, where keys() would press
// the key.
void Tmux::type(std::string_view text) { tmux({"send-keys", "-l", std::string(text)}); }

void Tmux::send_bytes(std::string_view bytes) {
  std::vector<std::string> args = {"send-keys", "-H"};
  // Read as unsigned, a byte above 0x7f stays two hex digits: "é" is sent as c3 a9. A negative
  // char would print as ffffffc3 and be cut short by the buffer.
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

// Rows count from 1, as in cursor(); a row outside the screen reads as empty.
std::string Tmux::row(int y) const {
  std::vector<std::string> lines = rows();
  return y >= 1 && y <= static_cast<int>(lines.size()) ? lines[y - 1] : std::string();
}

std::string Tmux::screen() const { return tmux({"capture-pane", "-p"}); }

std::string Tmux::screen_with_attributes() const { return tmux({"capture-pane", "-p", "-e"}); }

// Attributes and cursor are included so that a change of colour alone, or a mere cursor move,
// still counts as a change for keys().
std::string Tmux::screen_and_cursor() const {
  return screen_with_attributes() + query("#{cursor_x} #{cursor_y} #{cursor_flag}");
}

// The condition is tested before the deadline, so a timeout of 0 still tests it once;
// terminal_modes() relies on that.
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

void Tmux::await(std::string_view text, std::chrono::milliseconds timeout) const {
  if (!wait_for(text, timeout))
    throw std::runtime_error("no \"" + std::string(text) + "\" on the screen:\n" + screen());
}

std::string Tmux::query(std::string_view format) const {
  std::string out = tmux({"display-message", "-p", std::string(format)});
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// tmux counts from 0 and callers from 1: "0 4 1" becomes x 1, y 5, visible.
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

namespace {

// A file that does not exist yet reads as empty, which wait_exit() takes as not finished.
std::string file_text(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

}  // namespace

// Gives the program's exit status, or nothing if it is still running at the timeout. The shell's
// redirection creates the file before echo fills it, hence the wait for the newline. A program
// killed by a signal shows as 128 plus its number, such as 139 for signal 11.
std::optional<int> Tmux::wait_exit(std::chrono::milliseconds timeout) const {
  std::string status;
  auto noted = [&] {
    status = file_text(directory_ + "/status");
    return !status.empty() && status.back() == '\n';  // the whole line is written
  };
  if (!wait_until(noted, timeout)) return std::nullopt;
  return std::stoi(status);
}

namespace {

// The first child of `parent`; 0 when it has none.
pid_t first_child(pid_t parent) {
  std::string id = std::to_string(parent);
  std::ifstream children("/proc/" + id + "/task/" + id + "/children");
  pid_t child = 0;
  return children >> child ? child : 0;
}

}  // namespace

// The pane runs timeout, which runs the shell, whose only child is the program.
pid_t Tmux::pid() const {
  // After the program ends, the shell turns into sleep, which has no child, so this throws.
  pid_t shell = first_child(std::stoi(query("#{pane_pid}")));
  pid_t program = shell ? first_child(shell) : 0;
  if (!program) throw std::runtime_error("the program is not running");
  return program;
}

// The wrapper writes the status last, so once it can be read both records of the modes are
// complete.
Tmux::Modes Tmux::terminal_modes() const {
  if (!wait_exit(std::chrono::milliseconds(0))) throw std::runtime_error("the program is still running");
  return {file_text(directory_ + "/before"), file_text(directory_ + "/after")};
}

void Tmux::resize(int width, int height) {
  tmux({"resize-window", "-x", std::to_string(width), "-y", std::to_string(height)});
}

// The terminal goes away with the server, under a program still running; the destructor's own
// kill-server then fails and is ignored.
void Tmux::hang_up() { tmux({"kill-server"}); }

// Copies what the program writes, raw escape sequences included, from this call on; earlier output
// is not in the file.
void Tmux::record_output(const std::string& path) {
  tmux({"pipe-pane", "-O", "cat > '" + path + "'"});
}
