// The recovery file. It is written after an allocation failure as well, so
// writing it takes no memory from the heap; it is looked for at start-up.
#include "recovery_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "record_image.h"
#include "path_walk.h"
#include "split_path.h"

namespace {

// Numbered names tried after NAME.save before another place is tried.
constexpr int MaxNumberedNames = 999;
// The records are the user's own: readable by the user alone.
constexpr mode_t RecoveryMode = 0600;

bool write_records(int fd, const address* first, FileOps& ops) {
  char images[RecordBytes * RecordsPerImageRun];
  while (std::size_t count = put_record_images(first, images, RecordsPerImageRun))
    if (!ops.write_all(fd, images, count * RecordBytes)) return false;
  return true;
}

// Writes the records as the new file `path`, whole and flushed to disk, or
// leaves nothing of it behind. The name only counts once it is on disk: the
// directory is flushed too; a failure there leaves the file, which is whole,
// where it is.
bool write_new_file(const char* path, const address* first, FileOps& ops) {
  int fd = ops.create(path, RecoveryMode);
  if (fd < 0) return false;
  bool whole = write_records(fd, first, ops) && ops.fsync(fd) == 0;
  int error = errno;
  if (ops.close(fd) != 0 && whole) {
    whole = false;
    error = errno;
  }
  if (whole) {
    WalkedPath place(ops);
    if (place.walk(path, false)) ops.fsync(place.directory());
    return true;
  }
  ops.unlink(path);
  errno = error;
  return false;
}

// The first free name of `stem`, `stem`.1, `stem`.2, ... that can be written.
PathText write_beside(const PathText& stem, const address* first, FileOps& ops) {
  for (int number = 0; number <= MaxNumberedNames && !stem.empty(); ++number) {
    PathText path = stem;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%d", number);
    if (number > 0 && !path.append(suffix)) break;
    if (write_new_file(path.c_str(), first, ops)) return path;
    if (errno != EEXIST) break;
  }
  return {};
}

}  // namespace

PathText write_recovery_file(const char* name, const address* first, FileOps& ops) {
  std::string_view given(name);
  std::string_view stem = "addrlist";
  if (!given.empty() && given.back() != '/') {
    PathText beside(given);
    PathText path = beside.append(".save") ? write_beside(beside, first, ops) : PathText();
    if (!path.empty()) return path;
    stem = split_path(given).name;
  }
  PathText path = write_beside(PathText("addrlist.save"), first, ops);
  if (!path.empty()) return path;
  PathText state = state_directory(true);
  if (state.empty() || !state.append("/") || !state.append(stem) || !state.append(".save")) return {};
  return write_beside(state, first, ops);
}

namespace {

// Whether a recovery file of this status (links not followed) may be trusted.
bool own_recovery_file(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == ::geteuid();
}

bool newer(const timespec& a, const timespec& b) { return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec; }

}  // namespace

std::string newer_recovery_file(const std::string& name) {
  struct stat data {};
  if (name.empty() || name.back() == '/' || ::stat(name.c_str(), &data) != 0) return {};
  std::string stem = name + ".save", newest;
  timespec newest_time = data.st_mtim;
  for (int number = 0; number <= MaxNumberedNames; ++number) {
    std::string path = number == 0 ? stem : stem + "." + std::to_string(number);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) break;  // numbers are taken in turn: the first free one ends them
    if (own_recovery_file(status) && newer(status.st_mtim, newest_time)) {
      newest = path;
      newest_time = status.st_mtim;
    }
  }
  return newest;
}
