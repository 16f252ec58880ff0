// What the sync tells its user on standard error: its lines, and the
// progress of a step that takes long.
#pragma once

#include <cstddef>
#include <string>

// One line, after the program's name.
void say(const std::string& line);

// Shown on a terminal only, rewritten in place, and wiped at the end.
class Progress {
 public:
  explicit Progress(std::size_t total);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();
  void show(std::size_t done);

 private:
  std::size_t total_;
  bool shown_;
};
