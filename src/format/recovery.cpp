// The recovery file: the list written to a file of its own when the program
// is ended with records unsaved. It runs after an allocation failure as well,
// so it takes no memory from the heap but for the file's name.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "format.h"

namespace {

// Numbered names tried after NAME.save before another place is tried.
constexpr int MaxNumberedNames = 999;
// Records written a call, from a buffer on the stack.
constexpr std::size_t RecordsPerWrite = 64;
// The records are the user's own: readable by the user alone.
constexpr mode_t RecoveryMode = 0600;

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

bool write_records(int fd, const address* first, FileOps& ops) {
  char buffer[RecordBytes * RecordsPerWrite] = {};  // the link words stay zero
  std::size_t used = 0;
  for (const address* record = first; record; record = record->Next) {
    std::memcpy(buffer + used * RecordBytes, reinterpret_cast<const char*>(record), RecordTextBytes);
    if (++used == RecordsPerWrite) {
      if (!ops.write_all(fd, buffer, sizeof buffer)) return false;
      used = 0;
    }
  }
  return ops.write_all(fd, buffer, used * RecordBytes);
}

// The name only counts once it is on disk: the directory is flushed too.
// A failure there leaves the file, which is whole, where it is.
void sync_directory(const std::string& path, FileOps& ops) {
  int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ops.fsync(fd);
  ::close(fd);
}

// Writes the records as the new file `path`, whole and flushed to disk, or
// leaves nothing of it behind.
bool write_new_file(const std::string& path, const address* first, FileOps& ops) {
  int fd = ops.create(path.c_str(), RecoveryMode);
  if (fd < 0) return false;
  bool whole = write_records(fd, first, ops) && ops.fsync(fd) == 0;
  int error = errno;
  if (ops.close(fd) != 0 && whole) {
    whole = false;
    error = errno;
  }
  if (whole) {
    sync_directory(path, ops);
    return true;
  }
  ops.unlink(path.c_str());
  errno = error;
  return false;
}

// The first free name of `stem`, `stem`.1, `stem`.2, ... that can be written.
std::string write_beside(const std::string& stem, const address* first, FileOps& ops) {
  for (int number = 0; number <= MaxNumberedNames; ++number) {
    std::string path = number == 0 ? stem : stem + "." + std::to_string(number);
    if (write_new_file(path, first, ops)) return path;
    if (errno != EEXIST) break;
  }
  return {};
}

}  // namespace

std::string write_recovery_file(const std::string& name, const address* first, FileOps& ops) {
  if (!name.empty() && name.back() != '/') {
    std::string path = write_beside(name + ".save", first, ops);
    if (!path.empty()) return path;
  }
  return write_beside("addrlist.save", first, ops);
}
