// End-to-end test helpers: the real program in a real terminal (a tmux pane
// of its own server), driven by keys and read back as screen text.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"

struct TmuxOptions {
  std::string term = "tmux-256color";
  std::string directory = ".";   // the program's working directory
  // "NAME=value" added to the program's environment, whose locale is
  // C.UTF-8 unless LC_ALL is given here.
  std::vector<std::string> env;
  int width = 80, height = 25;
};

// The program runs in a pane of its own tmux server; when it ends, the pane
// stays open showing the terminal as the program left it. The pane, and with
// it the server, ends by itself after PaneLifetime, so that no server
// outlives a test that was killed. Throws std::runtime_error when tmux is
// missing or will not start, so a test fails instead of passing unseen.
// Waits that must succeed throw too, with the screen in the message; the
// test asserts on what the others return.
class Tmux {
 public:
  explicit Tmux(const std::vector<std::string>& command, const TmuxOptions& options = {});
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Keys by tmux name ("Enter", "C-Left", "Home", "F10", "Escape", "BSpace",
  // "a"), each sent on its own. After an Escape it waits for the screen or
  // the cursor to change, so that the next key is not read as the rest of an
  // escape sequence; it throws when neither changes.
  void keys(std::initializer_list<std::string_view> names);
  // Text typed as it is, in one burst.
  void type(std::string_view text);
  // Raw bytes as the terminal would send them, in one burst.
  void send_bytes(std::string_view bytes);

  // The screen as UTF-8 text rows, trailing blanks removed; row(1) is the top.
  [[nodiscard]] std::vector<std::string> rows() const;
  [[nodiscard]] std::string row(int y) const;
  // All rows joined with line feeds: for failure messages.
  [[nodiscard]] std::string screen() const;
  // The rows with their SGR sequences (capture-pane -e).
  [[nodiscard]] std::string screen_with_attributes() const;

  // Polls until `condition` holds; false when `timeout` ran out first.
  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  [[nodiscard]] bool wait_for(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // As wait_for, but throws when the text has not come.
  void await(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // 1-based, like the console's screen coordinates.
  struct Cursor {
    int x, y;
    bool visible;
    bool operator==(const Cursor&) const = default;
  };
  [[nodiscard]] Cursor cursor() const;
  [[nodiscard]] bool alternate_screen() const;
  // Bells rung so far (bells close together may count once).
  [[nodiscard]] int bells() const;
  // A tmux format of the pane, e.g. "#{pane_width}".
  [[nodiscard]] std::string query(std::string_view format) const;

  // Waits for the program to end: its exit status, or 128 + the signal that
  // ended it; nullopt if it is still running after `timeout`.
  [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  [[nodiscard]] pid_t pid() const;
  void resize(int width, int height);
  // Closes the terminal under the program, as closing its window would:
  // the pane and its server go, so wait_exit can no longer tell anything.
  void hang_up();
  // From now on, every byte the program writes to the terminal is appended
  // to the file `path` as well.
  void record_output(const std::string& path);

  // The terminal's modes (stty -g) just before the program started and just
  // after it ended; throws while it is still running.
  struct Modes {
    std::string before, after;
  };
  [[nodiscard]] Modes terminal_modes() const;

 private:
  // Runs tmux on the pane's server; what it printed, which most calls ignore.
  std::string tmux(std::vector<std::string> args) const;  // NOLINT(modernize-use-nodiscard)
  // The screen with its attributes and the cursor, to see that they changed.
  [[nodiscard]] std::string screen_and_cursor() const;

  std::string socket_;
  std::string socket_path_;
  std::string directory_;  // the exit status and the terminal modes
};

// How long a pane lives at most: as long as ctest lets a test run.
inline constexpr std::chrono::seconds PaneLifetime{120};
