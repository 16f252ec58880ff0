// The POSIX calls of the file seam.
#include "file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "interrupted.h"
#include "path_walk.h"

// O_NONBLOCK keeps the open of a pipe from waiting for a writer; set_blocking() takes it off
// again.
int FileOps::open_read(const char* path) {
  return open_by_rules(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, *this);
}

// No mode is passed on, so `flags` must not hold O_CREAT or O_TMPFILE.
int FileOps::open_at(int directory, const char* name, int flags) {
  return retry_interrupted([&] { return ::openat(directory, name, flags); });
}

int FileOps::create(const char* path, mode_t mode) {
  WalkedPath place(*this);
  return place.walk(path, false) ? create_at(place.directory(), place.name(), mode) : -1;
}

// Made 0600 and given `mode` once it is the process's own: the umask never
// widens or narrows it, and no one else can open it in between.
int FileOps::create_at(int directory, const char* name, mode_t mode) {
  int fd = retry_interrupted(
      [&] { return ::openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
  if (fd < 0 || ::fchmod(fd, mode) == 0) return fd;
  // Kept because the clean-up calls may change errno, and the caller needs the reason fchmod
  // failed.
  int error = errno;
  ::close(fd);
  ::unlinkat(directory, name, 0);
  errno = error;
  return -1;
}

// The file has no name and goes with its last descriptor unless link_unnamed() names it, so a
// failure here has nothing to unlink.
int FileOps::create_unnamed(int directory, mode_t mode) {
  int fd = retry_interrupted([&] { return ::openat(directory, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600); });
  if (fd < 0 || ::fchmod(fd, mode) == 0) return fd;
  int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

// AT_SYMLINK_FOLLOW makes linkat go through the /proc link to the open file itself. A name already
// taken fails with EEXIST.
int FileOps::link_unnamed(int fd, int directory, const char* name) {
  return ::linkat(AT_FDCWD, descriptor_path(fd).c_str(), directory, name, AT_SYMLINK_FOLLOW);
}

int FileOps::chown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

int FileOps::chmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int FileOps::fstat(int fd, struct stat* status) { return ::fstat(fd, status); }

// The text is not ended with a null, and a result equal to `size` may be cut short.
ssize_t FileOps::read_link(int directory, const char* name, char* buffer, std::size_t size) {
  return ::readlinkat(directory, name, buffer, size);
}

// Clears only O_NONBLOCK and keeps the other flags. Duplicates of `fd` share the change.
int FileOps::set_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags < 0 ? -1 : ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

ssize_t FileOps::read(int fd, void* buffer, std::size_t size) {
  return retry_interrupted([&] { return ::read(fd, buffer, size); });
}

ssize_t FileOps::write(int fd, const void* bytes, std::size_t size) {
  return retry_interrupted([&] { return ::write(fd, bytes, size); });
}

// A write may take only a part: of 10 bytes, if 4 go out, the next round starts at byte 4 with 6
// left. A size of 0 succeeds without a write.
bool FileOps::write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    // A write of 0 bytes sets no errno and could repeat for ever, so it is made a failure with a
    // reason.
    if (written == 0) errno = EIO;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

off_t FileOps::seek(int fd, off_t offset) { return ::lseek(fd, offset, SEEK_SET); }

int FileOps::truncate(int fd, off_t length) {
  return retry_interrupted([&] { return ::ftruncate(fd, length); });
}

int FileOps::fsync(int fd) {
  return retry_interrupted([&] { return ::fsync(fd); });
}

// Not retried: Linux has closed the descriptor even when close reports EINTR.
int FileOps::close(int fd) { return ::close(fd); }

int FileOps::rename_at(int directory, const char* from, const char* to) {
  return ::renameat(directory, from, directory, to);
}

// Fails with EEXIST where rename_at() would replace the file named `to`.
int FileOps::rename_new(int directory, const char* from, const char* to) {
  return ::renameat2(directory, from, directory, to, RENAME_NOREPLACE);
}

int FileOps::unlink(const char* path) {
  WalkedPath place(*this);
  return place.walk(path, false) ? unlink_at(place.directory(), place.name()) : -1;
}

int FileOps::unlink_at(int directory, const char* name) { return ::unlinkat(directory, name, 0); }

// Opening this path gives a new open file with its own offset and flags; `fd` must stay open until
// then.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
