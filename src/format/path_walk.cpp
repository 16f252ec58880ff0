// Paths walked one part at a time under the rule of a shared directory.
#include "path_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "interrupted.h"

namespace {

// Links followed for one path before it counts as a loop, as the kernel counts.
constexpr int MaxLinks = 40;

// The next part of `path` from `at` on, past any slashes; empty at the end.
std::string_view next_part(std::string_view path, std::size_t& at) {
  while (at < path.size() && path[at] == '/') ++at;
  std::size_t end = path.find('/', at);
  if (end == std::string_view::npos) end = path.size();
  std::string_view part = path.substr(at, end - at);
  at = end;
  return part;
}

bool only_slashes(std::string_view rest) { return rest.find_first_not_of('/') == std::string_view::npos; }

}  // namespace

bool shared_directory_refuses(const struct stat& directory, const struct stat& entry) {
  mode_t shared = S_ISVTX | S_IWOTH;
  bool refused = (directory.st_mode & shared) == shared && entry.st_uid != ::geteuid() &&
                 entry.st_uid != directory.st_uid;
  if (refused) errno = EACCES;
  return refused;
}

// Descriptors opened for lookups only are closed directly: nothing of a
// file's bytes hangs on their closing.
void WalkedPath::close_directory() {
  if (directory_ >= 0) ::close(directory_);
  directory_ = -1;
}

// The directory `fd` becomes the one reached so far.
bool WalkedPath::enter(int fd, const struct stat& status) {
  close_directory();
  directory_ = fd;
  directory_status_ = status;
  return true;
}

// Replaces what is left to walk by the text of `link` and then `rest`; an
// absolute text starts again from the root.
bool WalkedPath::follow(int link, std::string_view rest) {
  char text[PATH_MAX];
  ssize_t length = ops_.read_link(link, "", text, sizeof text);
  if (length <= 0 || static_cast<std::size_t>(length) + 1 + rest.size() >= sizeof pending_) {
    if (length >= 0) errno = length == 0 ? ENOENT : ENAMETOOLONG;
    return false;
  }
  std::size_t size = static_cast<std::size_t>(length);
  std::memmove(pending_ + size + 1, rest.data(), rest.size());  // rest may lie in pending_
  std::memcpy(pending_, text, size);
  pending_[size] = '/';
  pending_[size + 1 + rest.size()] = '\0';
  if (text[0] != '/') return true;
  int root = ops_.open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat status {};
  if (root < 0 || ops_.fstat(root, &status) != 0) {
    if (root >= 0) ::close(root);
    return false;
  }
  return enter(root, status);
}

// Opens where `path` starts from and takes the whole of it as left to walk.
bool WalkedPath::start(std::string_view path) {
  if (path.empty() || path.size() >= sizeof pending_) return errno = path.empty() ? ENOENT : ENAMETOOLONG, false;
  int from = ops_.open_at(AT_FDCWD, path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat status {};
  if (from < 0 || ops_.fstat(from, &status) != 0) {
    if (from >= 0) ::close(from);
    return false;
  }
  enter(from, status);
  std::memcpy(pending_, path.data(), path.size());
  pending_[path.size()] = '\0';
  links_ = 0;
  return true;
}

// Walks the next part of what is left: into a directory, along a link, or,
// at the last part, to the name.
WalkedPath::Step WalkedPath::next(bool follow_last) {
  std::string_view left(pending_);
  std::size_t at = 0;
  std::string_view part = next_part(left, at);
  std::string_view rest = left.substr(at);
  bool last = only_slashes(rest);
  if (part.empty()) part = ".";  // the path ends in a slash: its directory itself
  if (part.size() >= sizeof name_) return errno = ENAMETOOLONG, Step::Failed;
  std::memcpy(name_, part.data(), part.size());
  name_[part.size()] = '\0';
  if (last && (!follow_last || part == "." || part == "..")) return Step::Reached;
  int found = ops_.open_at(directory_, name_, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (found < 0) return last && errno == ENOENT ? Step::Reached : Step::Failed;  // a name yet to be made
  struct stat status {};
  if (ops_.fstat(found, &status) != 0) {
    ::close(found);
    return Step::Failed;
  }
  if (S_ISLNK(status.st_mode)) {
    bool followed = !shared_directory_refuses(directory_status_, status) &&
                    (++links_ <= MaxLinks || (errno = ELOOP, false)) && follow(found, rest);
    ::close(found);
    return followed ? Step::Walked : Step::Failed;
  }
  if (last || !S_ISDIR(status.st_mode)) {
    ::close(found);
    if (last) return Step::Reached;
    return errno = ENOTDIR, Step::Failed;
  }
  enter(found, status);
  std::memmove(pending_, rest.data(), rest.size());
  pending_[rest.size()] = '\0';
  return Step::Walked;
}

bool WalkedPath::walk(std::string_view path, bool follow_last) {
  if (!start(path)) return false;
  for (Step step = Step::Walked; step != Step::Reached;)
    if ((step = next(follow_last)) == Step::Failed) return false;
  // Readable where the process may read it, so that it can be flushed.
  int readable = ops_.open_at(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable >= 0) enter(readable, directory_status_);
  return true;
}

int open_by_rules(std::string_view path, int flags, FileOps& ops) {
  WalkedPath walked(ops);
  if (!walked.walk(path, true)) return -1;
  return ops.open_at(walked.directory(), walked.name(), flags | O_NOFOLLOW);
}

std::optional<std::string> read_by_rules(std::string_view path, FileOps& ops) {
  int fd = open_by_rules(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, ops);
  if (fd < 0) return std::nullopt;
  std::string text;
  char piece[65536];
  ssize_t got = 0;
  while ((got = ops.read(fd, piece, sizeof piece)) > 0) text.append(piece, static_cast<std::size_t>(got));
  int error = errno;
  ops.close(fd);
  if (got < 0) return errno = error, std::nullopt;
  return text;
}

int open_own_file(std::string_view path, int flags, mode_t mode, FileOps& ops) {
  WalkedPath walked(ops);
  if (!walked.walk(path, false)) return -1;
  int fd = retry_interrupted(
      [&] { return ::openat(walked.directory(), walked.name(), flags | O_NOFOLLOW | O_CLOEXEC, mode); });
  struct stat status {};
  if (fd < 0 || (ops.fstat(fd, &status) == 0 && !shared_directory_refuses(walked.directory_status(), status)))
    return fd;
  int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}
