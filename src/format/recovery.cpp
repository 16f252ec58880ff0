// The recovery file: the list written to a file of its own when the program
// is ended with records unsaved, and the state directory it falls back to.
// It runs after an allocation failure as well, so it takes no memory from
// the heap.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format.h"

namespace {

// Numbered names tried after NAME.save before another place is tried.
constexpr int MaxNumberedNames = 999;
// The records are the user's own: readable by the user alone.
constexpr mode_t RecoveryMode = 0600;
constexpr mode_t StateMode = 0700;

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
    sync_directory_of(path, ops);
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

// The last part of `path`: a name without a directory.
std::string_view last_part(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Makes each missing directory of `path`, the last included, with mode 0700.
void make_directories(const PathText& path) {
  std::string_view whole = path.view();
  for (std::size_t slash = whole.find('/', 1); slash != std::string_view::npos; slash = whole.find('/', slash + 1)) {
    PathText parent(whole.substr(0, slash));
    ::mkdir(parent.c_str(), StateMode);
  }
  ::mkdir(path.c_str(), StateMode);
}

}  // namespace

// ---- The state directory

bool PathText::append(std::string_view part) {
  if (spoiled_ || part.size() >= sizeof text_ - length_) {
    spoiled_ = true;
    length_ = 0;
    text_[0] = '\0';
    return false;
  }
  std::memcpy(text_ + length_, part.data(), part.size());
  length_ += part.size();
  text_[length_] = '\0';
  return true;
}

PathText state_directory(bool make) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  PathText path;
  if (state && state[0] == '/')
    path.append(state);
  else if (home && home[0] == '/' && path.append(home))
    path.append("/.local/state");
  if (path.empty() || !path.append("/addrlist")) {
    errno = ENOENT;
    return {};
  }
  if (make) make_directories(path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  if (S_ISDIR(info.st_mode)) return path;
  errno = ENOTDIR;
  return {};
}

// ---- Recovery

PathText write_recovery_file(const char* name, const address* first, FileOps& ops) {
  std::string_view given(name);
  std::string_view stem = "addrlist";
  if (!given.empty() && given.back() != '/') {
    PathText beside(given);
    PathText path = beside.append(".save") ? write_beside(beside, first, ops) : PathText();
    if (!path.empty()) return path;
    stem = last_part(given);
  }
  PathText path = write_beside(PathText("addrlist.save"), first, ops);
  if (!path.empty()) return path;
  PathText state = state_directory(true);
  if (state.empty() || !state.append("/") || !state.append(stem) || !state.append(".save")) return {};
  return write_beside(state, first, ops);
}
