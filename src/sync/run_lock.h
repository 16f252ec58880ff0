// The lock one sync of a data file holds for the whole run.
#pragma once

#include <string>

class RunLock {
 public:
  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();
  // Takes the flock of `path`, made if need be; false, with errno set and
  // `busy` when another holds it, when it cannot be taken at once.
  bool take(const std::string& path, bool& busy);

 private:
  int fd_ = -1;
};
