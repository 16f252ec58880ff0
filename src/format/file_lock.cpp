// The writers' lock on a data file.
#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "interrupted.h"
#include "split_path.h"

namespace {

// Tries before a lock that keeps finding its file replaced gives up.
constexpr int MostReplacements = 1000;
constexpr std::chrono::milliseconds PollInterval{20};

// Whether the path still names what `fd` is open on: the file, or, for a
// locked directory, still no file at all.
bool still_named(const std::string& path, int fd, bool on_file) {
  struct stat named {}, locked {};
  // A directory's lock counts only while the path is still missing. Once a file is there, the next
  // line says no and try_lock() goes on to lock that file.
  if (::stat(path.c_str(), &named) != 0) return !on_file && errno == ENOENT;
  return on_file && ::fstat(fd, &locked) == 0 && named.st_dev == locked.st_dev && named.st_ino == locked.st_ino;
}

}  // namespace

FileLock::Result FileLock::try_lock(const std::string& path, FileOps& ops) {
  // An earlier lock goes first: flock belongs to the open file, so a second open of the same file
  // would find the first one Busy.
  release();
  for (int attempt = 0; attempt < MostReplacements; ++attempt) {
    int fd = ops.open_read(path.c_str());
    bool on_file = fd >= 0;
    if (!on_file && errno == ENOENT) {
      std::string directory(split_path(path).directory);
      fd = retry_interrupted([&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    }
    if (fd < 0) return Result::Unlockable;
    if (retry_interrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
      int error = errno;
      ::close(fd);
      return error == EWOULDBLOCK ? Result::Busy : Result::Unlockable;
    }
    // Checked only once the lock is held: a rename between the open and the flock leaves the lock
    // on a file the path no longer names.
    if (still_named(path, fd, on_file)) {
      path_ = path;
      fd_ = fd;
      on_file_ = on_file;
      return Result::Locked;
    }
    ::close(fd);  // replaced, made or removed meanwhile: lock what is there now
  }
  return Result::Unlockable;
}

FileLock::Result FileLock::lock(const std::string& path, FileOps& ops, std::chrono::milliseconds patience,
                                const std::function<void()>& waiting) {
  // With a patience of 0 ms there is one try and no sleep, though `waiting` is still called if
  // that try was Busy.
  auto deadline = std::chrono::steady_clock::now() + patience;
  Result result = try_lock(path, ops);
  if (result == Result::Busy && waiting) waiting();
  while (result == Result::Busy && std::chrono::steady_clock::now() < deadline) {
    ops.check_interrupt();
    std::this_thread::sleep_for(PollInterval);
    result = try_lock(path, ops);
  }
  return result;
}

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);
  if (replacement_ >= 0) ::close(replacement_);
  fd_ = replacement_ = -1;
  on_file_ = false;
}

bool FileLock::lock_replacement(int replacement) {
  if (fd_ < 0 || replacement_ >= 0) return false;
  // A descriptor of its own, so the writer can close `replacement` and the lock stays.
  int fd = retry_interrupted(
      [&] { return ::open(descriptor_path(replacement).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  replacement_ = fd;
  return true;
}

// Belongs after the rename. The new file's lock is already held when the old one is closed, so no
// other writer gets in between; if the path names something else, the old lock stays.
void FileLock::replacement_placed() {
  if (replacement_ < 0) return;
  if (still_named(path_, replacement_, true)) {
    ::close(fd_);
    fd_ = replacement_;
    on_file_ = true;
  } else {
    ::close(replacement_);
  }
  replacement_ = -1;
}
