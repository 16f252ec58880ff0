// Paths found one part at a time, with the rule of a shared directory
// applied to every link on the way whatever the kernel's own settings.
#pragma once

#include <sys/stat.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "file_ops.h"

// In a directory that is sticky and writable by others (/tmp), a link is
// followed, and a file written, only when it is the user's own or the
// directory owner's: the kernel's protected_symlinks and protected_regular
// rule, here for root too. True, with errno EACCES, when it refuses `entry`.
bool shared_directory_refuses(const struct stat& directory, const struct stat& entry);

// The directory that holds the last part of a path, open for lookups (and
// for reading when the process may read it), and that last part's name.
// Takes no memory from the heap: the recovery file walks paths too.
class WalkedPath {
 public:
  explicit WalkedPath(FileOps& ops) : ops_(ops) {}
  ~WalkedPath() { close_directory(); }
  WalkedPath(const WalkedPath&) = delete;
  WalkedPath& operator=(const WalkedPath&) = delete;

  // Walks `path` as open() would: every directory part and every link is
  // looked up from the directory reached so far, and a link is followed
  // only where shared_directory_refuses allows it. With `follow_last` a
  // link in the last place is followed too, so that name() is not a link
  // (a link that leads nowhere gives the name it leads to). False, with
  // errno set, when a part cannot be reached; ENOENT only for a missing
  // directory part.
  bool walk(std::string_view path, bool follow_last);

  [[nodiscard]] int directory() const { return directory_; }
  [[nodiscard]] const struct stat& directory_status() const { return directory_status_; }
  [[nodiscard]] const char* name() const { return name_; }

 private:
  enum class Step { Walked, Reached, Failed };
  bool start(std::string_view path);
  Step next(bool follow_last);
  bool enter(int fd, const struct stat& status);
  bool follow(int link, std::string_view rest);
  void close_directory();

  FileOps& ops_;
  int directory_ = -1;
  struct stat directory_status_ {};
  char name_[NAME_MAX + 1] = {};
  char pending_[PATH_MAX] = {};  // what is left of the path to walk
  int links_ = 0;
};

// Opens the existing file `path` with `flags` (without O_CREAT), its last
// part's links followed as every other's: under the shared-directory rule.
int open_by_rules(std::string_view path, int flags, FileOps& ops);
// The whole of the small existing file `path`, opened for reading as
// open_by_rules opens it; none, with errno set, when it cannot be opened or
// read.
std::optional<std::string> read_by_rules(std::string_view path, FileOps& ops);
// Opens `path` for writing with `flags`, and `mode` for a file that O_CREAT
// makes: the directory part walked as open_by_rules walks it, the
// last part never followed, and a file that another user planted in a
// shared directory refused (EACCES).
int open_own_file(std::string_view path, int flags, mode_t mode, FileOps& ops);
