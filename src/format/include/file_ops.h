// The file system calls of a load, a save and a label run, one each so that
// a test can make any of them fail.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

// The defaults are the POSIX calls, with EINTR retried; a failure returns -1
// with errno set. A `directory` is a descriptor of an open directory.
class FileOps {
 public:
  virtual ~FileOps() = default;
  // An existing file, found one part of the path at a time under the rule
  // of a shared directory (see open_by_rules). Never waits: a pipe or a
  // device opens at once (and is then refused).
  virtual int open_read(const char* path);
  // openat; creation goes through create_at.
  virtual int open_at(int directory, const char* name, int flags);
  // A new file, which must not exist yet, with exactly these permission
  // bits; the directory part of `path` is walked as open_read walks it.
  virtual int create(const char* path, mode_t mode);
  virtual int create_at(int directory, const char* name, mode_t mode);
  // A new file without a name in `directory` (O_TMPFILE), open for reading
  // and writing; fails with EOPNOTSUPP, EISDIR or EINVAL where the file
  // system cannot make one.
  virtual int create_unnamed(int directory, mode_t mode);
  // Gives the unnamed file `fd` the name `name`, which must not exist yet.
  virtual int link_unnamed(int fd, int directory, const char* name);
  virtual int chown(int fd, uid_t owner, gid_t group);
  virtual int chmod(int fd, mode_t mode);
  virtual int fstat(int fd, struct stat* status);
  // What the link `name` in `directory` says ("" with the link's own O_PATH
  // descriptor); not zero-terminated.
  virtual ssize_t read_link(int directory, const char* name, char* buffer, std::size_t size);
  // Takes O_NONBLOCK off the open file `fd`.
  virtual int set_blocking(int fd);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t write(int fd, const void* bytes, std::size_t size);
  // All of `bytes`, in as many writes as it takes; false, with errno set,
  // when one fails or writes nothing.
  bool write_all(int fd, const char* bytes, std::size_t size);
  virtual off_t seek(int fd, off_t offset);  // from the start of the file
  virtual int truncate(int fd, off_t length);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename_at(int directory, const char* from, const char* to);
  // As rename_at, but fails with EEXIST rather than replace `to`.
  virtual int rename_new(int directory, const char* from, const char* to);
  virtual int unlink(const char* path);  // walked as create walks it
  virtual int unlink_at(int directory, const char* name);
  // Called between the blocks of a load; may throw to abandon it, which
  // closes the file and leaves the records read so far to the chain.
  virtual void check_interrupt() {}
};

// "/proc/self/fd/N": the kernel's own name for what `fd` is open on.
std::string descriptor_path(int fd);
