// The one lock that every writer of a data file holds from its look at the
// file on disk to the rename that replaces it, so that two writers take turns
// and the second sees what the first wrote.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "file_ops.h"

// An flock on the data file itself, reached as open() reaches it; while
// there is no file, on the directory that is to hold it. It makes no file of
// its own, so nothing is left behind. A file replaced by rename while a
// writer waited is locked again under its new inode: once held, the lock is
// on the file that the path names.
class FileLock {
 public:
  enum class Result {
    Locked,
    Busy,        // another writer holds it
    Unlockable,  // nothing that can be locked: the path cannot be opened, or its directory
  };

  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  // One try, which never waits.
  Result try_lock(const std::string& path, FileOps& ops);
  // Tries until the lock is held or cannot be had, for at most `patience`;
  // Busy when it ran out. `waiting` is called once, before the first wait;
  // ops.check_interrupt() between tries, which may throw to give up.
  Result lock(const std::string& path, FileOps& ops, std::chrono::milliseconds patience,
              const std::function<void()>& waiting = {});
  void release();

  // For a holder that replaces the file itself: `replacement`, the new file
  // before it takes the file's place, is locked too, through a description
  // of its own, so that no other writer takes the file between the rename
  // and the holder's next step. False when it cannot be.
  bool lock_replacement(int replacement);
  // After the replacement: the lock is on what the path names now, the
  // replacement when it took the file's place, else the file as before.
  void replacement_placed();

  [[nodiscard]] bool held() const { return fd_ >= 0; }
  // The data file locked, open for reading; -1 when the directory is locked
  // because there is no file, or nothing is locked.
  [[nodiscard]] int file() const { return on_file_ ? fd_ : -1; }

 private:
  std::string path_;
  int fd_ = -1;
  bool on_file_ = false;
  int replacement_ = -1;
};

// How long a writer waits for another one before it gives up.
inline constexpr std::chrono::seconds WriterPatience{60};
