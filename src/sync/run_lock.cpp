/*
 * Holds an exclusive flock through a descriptor kept open until destruction.
 */
#include "run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool RunLock::take(const std::string& path, bool& busy) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  busy = false;
  if (fd_ < 0) return false;
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  // Another holder gives EWOULDBLOCK; any other error leaves `busy` false.
  busy = errno == EWOULDBLOCK;
  return false;
}
