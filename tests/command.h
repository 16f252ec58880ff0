// Test helper: a plain run of a command without a terminal.
#pragma once

#include <chrono>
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
