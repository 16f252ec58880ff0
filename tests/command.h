// Test helper: a plain run of a command without a terminal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A command run to its end: exit status (128 + the signal when one ended
// it) and what it wrote.
struct CommandResult {
  int status = -1;
  std::string out, err;
};
inline constexpr std::chrono::seconds CommandTimeLimit{30};
// Runs `argv` (searched in PATH) with standard input from /dev/null; throws
// std::runtime_error, the command killed, when it runs past `limit`.
CommandResult run_command(const std::vector<std::string>& argv, std::chrono::seconds limit = CommandTimeLimit);

// The user and group that tests of permissions run the other side as.
inline constexpr uid_t Nobody = 65534;
inline constexpr gid_t NoGroup = 65534;
// Runs `argv` as run_command does, as the user nobody: what another user
// plants.
CommandResult run_as_nobody(std::vector<std::string> argv);
// Runs `body` in a child process, as the user nobody when asked: its exit
// status, or nullopt when it had not ended after `deadline` (it is then killed).
std::optional<int> in_child(const std::function<int()>& body, bool as_nobody = false,
                            std::chrono::milliseconds deadline = std::chrono::seconds(5));
