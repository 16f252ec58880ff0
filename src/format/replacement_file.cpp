// Files that take their target's place only once they are complete.
#include "replacement_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <utility>

#include "record_image.h"
#include "split_path.h"
#include "state_directory.h"

namespace {

constexpr std::size_t WriteBufferBytes = 256 * 1024;
// Names tried for a file of its own before giving up.
constexpr int NameAttempts = 100;

mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A name no one can guess: ".addrlist-" and 16 random hexadecimal digits.
std::string random_name(std::string_view ending) {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    std::random_device device;
    bits = (std::uint64_t{device()} << 32) ^ device();
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string name = ".addrlist-";
  for (int shift = 60; shift >= 0; shift -= 4) name += digits[(bits >> shift) & 0xF];
  return name += ending;
}

// Links followed for one target before it counts as a loop, as the kernel counts.
constexpr int MaxLinks = 40;
// The copy of a file's old bytes while it is written in place.
constexpr std::string_view CopyEnding = ".addrlist-old";
constexpr mode_t CopyMode = 0600;

// What the link `name` in `directory` points to; empty when it cannot be read.
std::string read_link(int directory, const char* name) {
  char buffer[PATH_MAX];
  ssize_t length = ::readlinkat(directory, name, buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

// The path the kernel reached the file `fd` by; empty when it has none.
std::string real_path(int fd) {
  std::string path = read_link(AT_FDCWD, descriptor_path(fd).c_str());
  return path.starts_with('/') ? path : std::string();
}

// What the link `fd` (opened O_PATH | O_NOFOLLOW) points to; empty when it cannot be read.
std::string link_text(int fd) { return read_link(fd, ""); }

// Whether the directory `fd` is on disk: a file system that has nothing to
// flush (EINVAL) counts as flushed.
bool flushed(int fd, FileOps& ops) { return ops.fsync(fd) == 0 || errno == EINVAL; }

// Calls `make` (a file call that returns -1 with errno set when it fails)
// with random names ending in `ending` until one is free; `name` is then
// that name, or empty when there was none or `make` failed otherwise.
template <typename Make>
int make_under_free_name(std::string_view ending, std::string& name, Make make) {
  for (int attempt = 0; attempt < NameAttempts; ++attempt) {
    name = random_name(ending);
    int result = make(name.c_str());
    if (result >= 0) return result;
    if (errno != EEXIST) break;
  }
  name.clear();
  return -1;
}

void close_quietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Copies all of `from` over `to` from their first bytes on and cuts `to` to
// that length; false when any step failed.
bool copy_contents(int from, int to, FileOps& ops) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[WriteBufferBytes]);
  if (!buffer || ::lseek(from, 0, SEEK_SET) != 0 || ::lseek(to, 0, SEEK_SET) != 0) return false;
  off_t total = 0;
  for (;;) {
    ssize_t got = ops.read(from, buffer.get(), WriteBufferBytes);
    if (got < 0) return false;
    if (got == 0) break;
    if (!ops.write_all(to, buffer.get(), static_cast<std::size_t>(got))) return false;
    total += got;
  }
  return ::ftruncate(to, total) == 0 && ops.fsync(to) == 0;
}

// Where the copy of the file whose whole path is `real` goes: beside it,
// then in the state directory (made when `make`); empty when there is none.
enum class CopyPlace { Beside, StateDirectory };
constexpr CopyPlace copy_places[] = {CopyPlace::Beside, CopyPlace::StateDirectory};

std::string copy_path(const std::string& real, CopyPlace place, bool make) {
  if (real.empty()) return {};
  if (place == CopyPlace::Beside) return real + std::string(CopyEnding);
  PathText state = state_directory(make);
  if (state.empty()) return {};
  std::string escaped;
  for (char ch : real) escaped += ch == '/' ? "%2F" : ch == '%' ? "%25" : std::string(1, ch);
  return std::string(state.view()) + "/" + escaped + std::string(CopyEnding);
}

// The status of the copy at `path`; none when no regular file is there.
std::optional<struct stat> copy_at(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info;
}

}  // namespace

std::string unfinished_save_copy(const std::string& path) {
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return {};
  for (CopyPlace place : copy_places)
    if (std::string copy = copy_path(real, place, false); copy_at(copy)) return copy;
  return {};
}

bool sync_directory_of(std::string_view path, FileOps& ops) {
  PathText directory(split_path(path).directory);  // no heap: the recovery file calls this
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;  // as for the replaced file's own directory: nothing this process can flush
  bool synced = flushed(fd, ops);
  ::close(fd);
  return synced;
}

ReplacementFile::ReplacementFile(const std::string& target, FileOps& ops, bool without_copy)
    : ops_(ops), without_copy_(without_copy) {
  if (find_target(target)) create_new_file();
}

ReplacementFile::~ReplacementFile() {
  if (writing_in_place_ && !committed_ && copy_fd_ >= 0 && copy_contents(copy_fd_, old_fd_, ops_))
    ops_.unlink(copy_path_.c_str());
  close_quietly(copy_fd_);
  drop_new_file();
  close_quietly(old_fd_);
  close_quietly(directory_);
}

// The target as open() would reach it, but one link at a time, so that the
// rules of a shared directory hold for each; the directory part of each
// path is left to the kernel. A name that does not exist, a dangling link's
// target included, is made where it stands.
bool ReplacementFile::find_target(const std::string& target) {
  std::string path = target;
  for (int links = 0; links <= MaxLinks; ++links) {
    if (!open_directory_of(path)) return false;
    int found = ::openat(directory_, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (found < 0) return errno == ENOENT;
    struct stat info {};
    bool allowed = ::fstat(found, &info) == 0 && !shared_directory_refuses(info);
    if (allowed && S_ISLNK(info.st_mode)) {
      path = link_text(found);
      ::close(found);
      if (path.empty()) return false;
      continue;
    }
    // The kernel's own test of whether the file may be written to.
    if (allowed && S_ISREG(info.st_mode))
      old_fd_ = ::open(descriptor_path(found).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ::close(found);
    old_ = info;
    return old_fd_ >= 0;
  }
  errno = ELOOP;
  return false;
}

// Opens the directory part of `path`, from the directory of the link that
// named it when there was one, and keeps the last part as the name.
bool ReplacementFile::open_directory_of(const std::string& path) {
  PathParts parts = split_path(path);
  std::string directory(parts.directory);
  name_ = parts.name;
  if (name_.empty() || name_ == "." || name_ == "..") return false;
  int from = directory_ >= 0 ? directory_ : AT_FDCWD;
  int opened = ::openat(from, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  directory_syncable_ = opened >= 0;
  if (opened < 0 && errno == EACCES) opened = ::openat(from, directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  close_quietly(directory_);
  directory_ = opened;
  return directory_ >= 0 && ::fstat(directory_, &directory_status_) == 0;
}

// In a directory that is sticky and writable by others, only what is the
// user's own or the directory owner's is followed or written, root included.
bool ReplacementFile::shared_directory_refuses(const struct stat& entry) const {
  mode_t shared = S_ISVTX | S_IWOTH;
  bool refused = (directory_status_.st_mode & shared) == shared && entry.st_uid != ::geteuid() &&
                 entry.st_uid != directory_status_.st_uid;
  if (refused) errno = EACCES;
  return refused;
}

// The target's whole path, through the directory that really holds it.
std::string ReplacementFile::target_path() const {
  std::string directory = real_path(directory_);
  if (directory.empty()) return {};
  return directory == "/" ? "/" + name_ : directory + "/" + name_;
}

// A file without a name where the file system allows one, else one of an
// unguessable name made exclusively, with the replaced file's owner and
// group. Where there can be none of those, the target is written in place.
void ReplacementFile::create_new_file() {
  mode_t mode = replaces() ? old_.st_mode & 07777 : new_file_mode();
  in_place_ = replaces() && old_.st_nlink > 1;
  if (!in_place_) {
    fd_ = ops_.create_unnamed(directory_, mode);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      auto create = [&](const char* name) { return ops_.create_at(directory_, name, mode); };
      fd_ = make_under_free_name(".tmp", temporary_, create);
    }
    if (fd_ < 0)
      in_place_ = replaces() && (errno == EACCES || errno == EPERM);  // a directory the user may not write
    else if (replaces() && (old_.st_uid != ::geteuid() || old_.st_gid != ::getegid()))
      in_place_ = ops_.chown(fd_, old_.st_uid, old_.st_gid) != 0 || ::fchmod(fd_, mode) != 0;
    if (in_place_) drop_new_file();
  }
  if (in_place_ ? !begin_in_place() : fd_ < 0) return;
  buffer_.reset(new (std::nothrow) char[WriteBufferBytes]);
}

void ReplacementFile::drop_new_file() {
  if (fd_ >= 0) ops_.close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ops_.unlink_at(directory_, temporary_.c_str());
  temporary_.clear();
}

// The old bytes are copied, whole and on disk, to the first place that
// takes a new file; then the target is emptied for the new bytes. Without
// a copy that happens only when the caller allowed it.
bool ReplacementFile::begin_in_place() {
  int old_read = ::open(descriptor_path(old_fd_).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (old_read < 0) return false;
  std::string real = target_path();
  for (CopyPlace place : copy_places) {
    std::string path = copy_path(real, place, true);
    copy_fd_ = path.empty() ? -1 : ops_.create(path.c_str(), CopyMode);
    if (copy_fd_ < 0) continue;
    if (copy_contents(old_read, copy_fd_, ops_) && sync_directory_of(path, ops_)) {
      copy_path_ = path;
      break;
    }
    close_quietly(copy_fd_);
    ops_.unlink(path.c_str());
  }
  ::close(old_read);
  lacks_copy_ = copy_path_.empty() && !without_copy_;
  if (lacks_copy_) return false;
  writing_in_place_ = ::ftruncate(old_fd_, 0) == 0;
  return writing_in_place_;
}

void ReplacementFile::write(std::string_view bytes) {
  while (!bytes.empty() && buffer_) {
    if (used_ == WriteBufferBytes) {
      flush();
      continue;  // a failed flush has dropped the buffer
    }
    std::size_t part = std::min(bytes.size(), WriteBufferBytes - used_);
    std::memcpy(buffer_.get() + used_, bytes.data(), part);
    used_ += part;
    bytes.remove_prefix(part);
  }
}

// Writes out the buffer; after a failed write the buffer is dropped, which
// stops all further writing.
void ReplacementFile::flush() {
  if (buffer_ && !ops_.write_all(in_place_ ? old_fd_ : fd_, buffer_.get(), used_)) buffer_.reset();
  used_ = 0;
}

bool ReplacementFile::commit() {
  flush();
  if (!buffer_) return false;
  buffer_.reset();
  int written_fd = in_place_ ? old_fd_ : fd_;
  if (ops_.fsync(written_fd) != 0 || ::fstat(written_fd, &written_) != 0) return false;
  bool placed = in_place_ || (temporary_.empty() && !replaces() ? link_in() : rename_in());
  committed_ = placed && sync_directory();
  if (committed_) remove_copies();
  return committed_;
}

// A new name: the complete file is linked in under it, which fails rather
// than replace a file of that name made meanwhile.
bool ReplacementFile::link_in() {
  if (ops_.link_unnamed(fd_, directory_, name_.c_str()) != 0) return false;
  if (ops_.close(std::exchange(fd_, -1)) == 0) return true;
  ops_.unlink_at(directory_, name_.c_str());
  return false;
}

// The complete file is given a name of its own, then renamed over the target.
bool ReplacementFile::rename_in() {
  auto link = [&](const char* name) { return ops_.link_unnamed(fd_, directory_, name); };
  if (temporary_.empty() && make_under_free_name(".tmp", temporary_, link) < 0) return false;
  if (ops_.close(std::exchange(fd_, -1)) != 0) return false;
  if (ops_.rename_at(directory_, temporary_.c_str(), name_.c_str()) != 0) return false;
  temporary_.clear();
  return true;
}

// So that a save that reports success survives a power cut. A directory
// that cannot be opened for reading, or a file system that has nothing to
// flush, is taken as flushed.
bool ReplacementFile::sync_directory() {
  return !directory_syncable_ || flushed(directory_, ops_);
}

// The file is whole: its copy, and one an earlier save left, are no longer needed.
void ReplacementFile::remove_copies() {
  close_quietly(copy_fd_);
  std::string real = target_path();
  for (CopyPlace place : copy_places) {
    std::string path = copy_path(real, place, false);
    if (auto copy = copy_at(path); copy && copy->st_uid == ::geteuid()) ops_.unlink(path.c_str());
  }
}

SaveResult save_records(const std::string& path, const address* first, FileOps& ops, struct stat* written,
                        bool without_copy) {
  ReplacementFile file(path, ops, without_copy);
  if (file.lacks_copy()) return SaveResult::OnlyInPlaceWithoutCopy;
  char images[RecordBytes * RecordsPerImageRun];
  while (std::size_t count = put_record_images(first, images, RecordsPerImageRun))
    file.write({images, count * RecordBytes});
  if (!file.commit()) return SaveResult::Failed;
  if (written) *written = file.written();
  return SaveResult::Saved;
}
