// The POSIX calls of the file seam.
#include "file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "interrupted.h"

namespace {

// Gives a file just made the permission bits `mode`; on failure closes it
// (and removes `name` from `directory` when it has one).
int with_mode(int fd, mode_t mode, int directory = -1, const char* name = nullptr) {
  // A failed open passes through with its errno, so callers need not test first. The umask does
  // not apply to fchmod, as it would to the mode given to open.
  if (fd < 0 || ::fchmod(fd, mode) == 0) return fd;
  // The close and unlinkat below may overwrite the reason fchmod failed.
  int error = errno;
  ::close(fd);
  if (name) ::unlinkat(directory, name, 0);
  errno = error;
  return -1;
}

}  // namespace

int FileOps::open_read(const char* path) {
  return retry_interrupted([&] { return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
}

int FileOps::create(const char* path, mode_t mode) { return create_at(AT_FDCWD, path, mode); }

int FileOps::create_at(int directory, const char* name, mode_t mode) {
  // Mode 0600 keeps the file private until with_mode sets the real bits. O_EXCL makes a taken name
  // fail with EEXIST, on which make_under_free_name tries another.
  int fd = retry_interrupted(
      [&] { return ::openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
  return with_mode(fd, mode, directory, name);
}

int FileOps::create_unnamed(int directory, mode_t mode) {
  int fd = retry_interrupted([&] { return ::openat(directory, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600); });
  // No name to remove: closing the only descriptor frees an unnamed file.
  return with_mode(fd, mode);
}

int FileOps::link_unnamed(int fd, int directory, const char* name) {
  // The /proc entry is a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the open file and
  // not the entry itself.
  return ::linkat(AT_FDCWD, descriptor_path(fd).c_str(), directory, name, AT_SYMLINK_FOLLOW);
}

int FileOps::chown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

ssize_t FileOps::read(int fd, void* buffer, std::size_t size) {
  return retry_interrupted([&] { return ::read(fd, buffer, size); });
}

ssize_t FileOps::write(int fd, const void* bytes, std::size_t size) {
  return retry_interrupted([&] { return ::write(fd, bytes, size); });
}

bool FileOps::write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    // Goes through the virtual write, so an override sees each piece. If 10 bytes are asked for
    // and 6 taken, the next turn offers the last 4.
    ssize_t written = write(fd, bytes, size);
    // A write of nothing sets no errno, and trying again could loop for ever.
    if (written == 0) errno = EIO;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

int FileOps::fsync(int fd) {
  return retry_interrupted([&] { return ::fsync(fd); });
}

// Not retried: Linux has closed the descriptor even when close reports EINTR.
int FileOps::close(int fd) { return ::close(fd); }

int FileOps::rename_at(int directory, const char* from, const char* to) {
  // An existing `to` is replaced in one step: other processes find the old file or the new one
  // under that name.
  return ::renameat(directory, from, directory, to);
}

int FileOps::unlink(const char* path) { return ::unlink(path); }

int FileOps::unlink_at(int directory, const char* name) { return ::unlinkat(directory, name, 0); }

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
