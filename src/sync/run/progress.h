// The progress of a step of the sync that takes long, on standard error.
#pragma once

#include <cstddef>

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
