// Files that take their target's place only once they are complete.
#include "replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "random_bits.h"
#include "record_image.h"
#include "state_directory.h"

namespace {

constexpr std::size_t WriteBufferBytes = 256 * 1024;
// Names tried for a file of its own before giving up.
constexpr int NameAttempts = 100;
// The copy of a file's old bytes while it is written in place.
constexpr std::string_view CopyEnding = ".addrlist-old";
constexpr mode_t CopyMode = 0600;

mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A name no one can guess: ".addrlist-" and 16 random hexadecimal digits.
std::string random_name(std::string_view ending) {
  std::uint64_t bits = random_bits();
  static constexpr char digits[] = "0123456789abcdef";
  std::string name = ".addrlist-";
  for (int shift = 60; shift >= 0; shift -= 4) name += digits[(bits >> shift) & 0xF];
  return name += ending;
}

// The path the kernel reached the file `fd` by; empty when it has none.
std::string real_path(int fd, FileOps& ops) {
  char buffer[PATH_MAX];
  ssize_t length = ops.read_link(AT_FDCWD, descriptor_path(fd).c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof buffer || buffer[0] != '/') return {};
  return {buffer, static_cast<std::size_t>(length)};
}

std::string joined(const std::string& directory, std::string_view name) {
  return (directory == "/" ? directory : directory + "/") + std::string(name);
}

// Whether the directory `fd` is on disk: a file system that has nothing to
// flush (EINVAL), or a directory the process could not open for reading
// (EBADF: open for lookups only), counts as flushed.
bool flushed(int fd, FileOps& ops) { return ops.fsync(fd) == 0 || errno == EINVAL || errno == EBADF; }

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

// A file of its own in `directory`: unnamed where the file system allows,
// else under an unguessable name, made exclusively, which `name` receives.
int create_anonymous(int directory, mode_t mode, std::string& name, FileOps& ops) {
  name.clear();
  int fd = ops.create_unnamed(directory, mode);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  auto create = [&](const char* candidate) { return ops.create_at(directory, candidate, mode); };
  return make_under_free_name(".tmp", name, create);
}

// Copies all of `from` over `to` from their first bytes on, cuts `to` to
// that length and flushes it; false when any step failed.
bool copy_contents(int from, int to, FileOps& ops) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[WriteBufferBytes]);
  if (!buffer) return errno = ENOMEM, false;
  if (ops.seek(from, 0) != 0 || ops.seek(to, 0) != 0) return false;
  off_t total = 0;
  for (;;) {
    ssize_t got = ops.read(from, buffer.get(), WriteBufferBytes);
    if (got < 0) return false;
    if (got == 0) break;
    if (!ops.write_all(to, buffer.get(), static_cast<std::size_t>(got))) return false;
    total += got;
  }
  return ops.truncate(to, total) == 0 && ops.fsync(to) == 0;
}

std::string state_copy_name(const std::string& real) {
  std::string escaped;
  for (char ch : real) escaped += ch == '/' ? "%2F" : ch == '%' ? "%25" : std::string(1, ch);
  return escaped + std::string(CopyEnding);
}

// The status of what `name` in `directory` is, links not followed.
std::optional<struct stat> status_at(int directory, const char* name, FileOps& ops) {
  int fd = ops.open_at(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  bool got = ops.fstat(fd, &status) == 0;
  ::close(fd);
  return got ? std::optional(status) : std::nullopt;
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// A copy this program could have made of `data` in `directory`: made by
// its owner or the user, where the shared-directory rule lets it stand,
// never linked elsewhere, and not changed since the data file last was
// (a copy is complete before the file is touched).
bool trusted_copy(const struct stat& copy, const struct stat& directory, const struct stat& data) {
  return S_ISREG(copy.st_mode) && copy.st_nlink == 1 && (copy.st_uid == data.st_uid || copy.st_uid == ::geteuid()) &&
         !shared_directory_refuses(directory, copy) && !later(copy.st_ctim, data.st_mtim);
}

}  // namespace

std::string unfinished_save_copy(const std::string& path) {
  FileOps posix;
  WalkedPath place(posix);
  if (!place.walk(path, true)) return {};
  std::optional<struct stat> data = status_at(place.directory(), place.name(), posix);
  std::string directory = real_path(place.directory(), posix);
  if (!data || !S_ISREG(data->st_mode) || directory.empty()) return {};
  std::string beside = std::string(place.name()) + std::string(CopyEnding);
  if (auto copy = status_at(place.directory(), beside.c_str(), posix);
      copy && trusted_copy(*copy, place.directory_status(), *data))
    return joined(directory, beside);
  PathText state = state_directory(false);
  std::string name = state_copy_name(joined(directory, place.name()));
  WalkedPath in_state(posix);
  if (state.empty() || !in_state.walk(joined(std::string(state.view()), name), false)) return {};
  std::string state_path = real_path(in_state.directory(), posix);
  if (auto copy = status_at(in_state.directory(), in_state.name(), posix);
      !state_path.empty() && copy && trusted_copy(*copy, in_state.directory_status(), *data))
    return joined(state_path, name);
  return {};
}

ReplacementFile::ReplacementFile(const std::string& target, FileOps& ops, bool without_copy)
    : ops_(ops), target_(target), place_(ops), copy_place_(ops) {
  Way way = find_target(target) ? create_new_file() : Way::None;
  if (way == Way::None) {
    fail();
    return;
  }
  state_ = State::NewFile;
  if (way == Way::InPlace) begin_in_place(without_copy);
  if (state_ != State::NewFile && state_ != State::InPlace) return;
  buffer_.reset(new (std::nothrow) char[WriteBufferBytes]);
  if (!buffer_) {
    errno = ENOMEM;
    fail();
  }
}

ReplacementFile::~ReplacementFile() {
  if (state_ == State::InPlace) restore();  // abandoned before commit()
  if (copy_fd_ >= 0) ::close(copy_fd_);
  drop_new_file();
  if (old_fd_ >= 0) ::close(old_fd_);
}

// Keeps the first failure's errno; a target written over gets its old bytes back.
void ReplacementFile::fail() {
  if (state_ == State::Failed) return;
  error_ = errno;
  if (state_ == State::InPlace) restore();
  state_ = State::Failed;
  buffer_.reset();
  errno = error_;
}

// The target as open() would reach it, each link under the shared-directory
// rule; a name that does not exist, a dangling link's target included, is
// made where it stands.
bool ReplacementFile::find_target(const std::string& target) {
  if (!place_.walk(target, true)) return false;
  std::string_view name = place_.name();
  if (name == "." || name == "..") return errno = EISDIR, false;
  int found = ops_.open_at(place_.directory(), place_.name(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (found < 0) return errno == ENOENT;
  struct stat info {};
  bool allowed = ops_.fstat(found, &info) == 0 && !shared_directory_refuses(place_.directory_status(), info);
  if (allowed && !S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : S_ISLNK(info.st_mode) ? ELOOP : EINVAL;
    allowed = false;
  }
  // The kernel's own test of whether the file may be written to.
  if (allowed)
    old_fd_ = ops_.open_at(AT_FDCWD, descriptor_path(found).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  int error = errno;
  ::close(found);
  errno = error;
  old_ = info;
  return old_fd_ >= 0;
}

// A file of its own with the replaced file's owner and group, where there
// can be one; else the target is written in place.
ReplacementFile::Way ReplacementFile::create_new_file() {
  if (replaces() && old_.st_nlink > 1) return Way::InPlace;
  mode_t mode = replaces() ? old_.st_mode & 07777 : new_file_mode();
  fd_ = create_anonymous(place_.directory(), mode, temporary_, ops_);
  if (fd_ < 0) return replaces() && (errno == EACCES || errno == EPERM) ? Way::InPlace : Way::None;  // a closed directory
  bool owned = !replaces() || (old_.st_uid == ::geteuid() && old_.st_gid == ::getegid()) ||
               (ops_.chown(fd_, old_.st_uid, old_.st_gid) == 0 && ops_.chmod(fd_, mode) == 0);
  if (owned) return Way::OwnFile;
  drop_new_file();
  return Way::InPlace;
}

void ReplacementFile::drop_new_file() {
  if (fd_ >= 0) ops_.close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ops_.unlink_at(place_.directory(), temporary_.c_str());
  temporary_.clear();
}

// The old bytes are kept before any of them is written over: in a copy on
// disk, else, where the caller allowed it, in memory.
void ReplacementFile::begin_in_place(bool without_copy) {
  int old_read = ops_.open_at(AT_FDCWD, descriptor_path(old_fd_).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (old_read < 0) return fail();
  bool kept = make_copy(old_read) || (without_copy && keep_in_memory(old_read));
  int error = errno;
  ::close(old_read);
  errno = error;
  if (kept)
    state_ = State::InPlace;
  else if (without_copy)
    fail();
  else
    state_ = State::LacksCopy;
}

// The first place that takes the copy: beside the target, then the state directory.
bool ReplacementFile::make_copy(int old_read) {
  std::string beside = std::string(place_.name()) + std::string(CopyEnding);
  if (make_copy_in(place_.directory(), beside, old_read)) return true;
  std::string real = target_path();
  PathText state = state_directory(true);
  if (real.empty() || state.empty()) return false;
  return copy_place_.walk(joined(std::string(state.view()), state_copy_name(real)), false) &&
         make_copy_in(copy_place_.directory(), copy_place_.name(), old_read);
}

// The copy is written without a name of its own, flushed, and only then
// named, so that a copy that has a name is whole; a name taken already is
// never replaced.
bool ReplacementFile::make_copy_in(int directory, const std::string& name, int old_read) {
  if (status_at(directory, name.c_str(), ops_)) return errno = EEXIST, false;  // one already: try the next place
  std::string temporary;
  int fd = create_anonymous(directory, CopyMode, temporary, ops_);
  if (fd < 0) return false;
  bool named = copy_contents(old_read, fd, ops_) &&
               (temporary.empty() ? ops_.link_unnamed(fd, directory, name.c_str())
                                  : ops_.rename_new(directory, temporary.c_str(), name.c_str())) == 0;
  if (named) temporary.clear();
  if (named && flushed(directory, ops_)) {
    copy_fd_ = fd;
    copy_directory_ = directory;
    copy_name_ = name;
    return true;
  }
  int error = errno;
  ::close(fd);
  if (named) ops_.unlink_at(directory, name.c_str());
  if (!temporary.empty()) ops_.unlink_at(directory, temporary.c_str());
  errno = error;
  return false;
}

bool ReplacementFile::keep_in_memory(int old_read) {
  try {
    old_bytes_.resize(static_cast<std::size_t>(old_.st_size));
  } catch (const std::bad_alloc&) {
    return errno = ENOMEM, false;
  }
  if (ops_.seek(old_read, 0) != 0) return false;  // a copy tried before may have read it
  std::size_t filled = 0;
  while (filled < old_bytes_.size()) {
    ssize_t got = ops_.read(old_read, old_bytes_.data() + filled, old_bytes_.size() - filled);
    if (got < 0) return false;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  old_bytes_.resize(filled);
  return true;
}

// Puts the old bytes back over the new ones; the copy goes once they are.
// The blocks they take are the file's already, so a full disk cannot stop it.
void ReplacementFile::restore() {
  int error = errno;
  bool restored = copy_fd_ >= 0 ? copy_contents(copy_fd_, old_fd_, ops_)
                                : ops_.seek(old_fd_, 0) == 0 &&
                                      ops_.write_all(old_fd_, old_bytes_.data(), old_bytes_.size()) &&
                                      ops_.truncate(old_fd_, static_cast<off_t>(old_bytes_.size())) == 0 &&
                                      ops_.fsync(old_fd_) == 0;
  if (restored) remove_copy();
  state_ = State::Failed;
  errno = error;
}

void ReplacementFile::remove_copy() {
  if (copy_fd_ < 0) return;
  ::close(std::exchange(copy_fd_, -1));
  ops_.unlink_at(copy_directory_, copy_name_.c_str());
}

// The target's whole path, through the directory that really holds it.
std::string ReplacementFile::target_path() const {
  std::string directory = real_path(place_.directory(), ops_);
  return directory.empty() ? directory : joined(directory, place_.name());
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

// Writes out the buffer; a failed write stops all further writing.
void ReplacementFile::flush() {
  if (!buffer_) return;
  bool in_place = state_ == State::InPlace;
  if (!ops_.write_all(in_place ? old_fd_ : fd_, buffer_.get(), used_)) return fail();
  if (in_place) placed_ += static_cast<off_t>(used_);
  used_ = 0;
}

SaveOutcome ReplacementFile::commit() {
  flush();
  if (state_ == State::LacksCopy)
    return {SaveResult::OnlyInPlaceWithoutCopy,
            {"cannot save file", target_, "it can only be written in place, and no copy of it can be made", 0}};
  if (state_ == State::NewFile || state_ == State::InPlace) {
    buffer_.reset();
    if (state_ == State::InPlace ? commit_in_place() : commit_new_file()) {
      state_ = State::Committed;
      remove_copy();
      return {};
    }
    fail();
  }
  return {SaveResult::Failed, system_failure("cannot save file", target_, error_)};
}

// Cut to the new length once every new byte is in, then flushed.
bool ReplacementFile::commit_in_place() {
  return ops_.truncate(old_fd_, placed_) == 0 && ops_.fsync(old_fd_) == 0 && ops_.fstat(old_fd_, &written_) == 0;
}

bool ReplacementFile::commit_new_file() {
  if (ops_.fsync(fd_) != 0 || ops_.fstat(fd_, &written_) != 0) return false;
  bool placed = temporary_.empty() && !replaces() ? link_in() : rename_in();
  // So that a save that reports success survives a power cut.
  return placed && flushed(place_.directory(), ops_);
}

// A new name: the complete file is linked in under it, which fails rather
// than replace a file of that name made meanwhile.
bool ReplacementFile::link_in() {
  if (ops_.link_unnamed(fd_, place_.directory(), place_.name()) != 0) return false;
  if (ops_.close(std::exchange(fd_, -1)) == 0) return true;
  int error = errno;
  ops_.unlink_at(place_.directory(), place_.name());
  errno = error;
  return false;
}

// The complete file is given a name of its own, then renamed over the target.
bool ReplacementFile::rename_in() {
  auto link = [&](const char* name) { return ops_.link_unnamed(fd_, place_.directory(), name); };
  if (temporary_.empty() && make_under_free_name(".tmp", temporary_, link) < 0) return false;
  if (ops_.close(std::exchange(fd_, -1)) != 0) return false;
  if (ops_.rename_at(place_.directory(), temporary_.c_str(), place_.name()) != 0) return false;
  temporary_.clear();
  return true;
}

SaveOutcome save_records(const std::string& path, const address* first, FileOps& ops, struct stat* written,
                         bool without_copy, FileLock* lock) {
  try {
    ReplacementFile file(path, ops, without_copy);
    if (file.lacks_copy()) return file.commit();  // which says why nothing is written
    char images[RecordBytes * RecordsPerImageRun];
    while (std::size_t count = put_record_images(first, images, RecordsPerImageRun))
      file.write({images, count * RecordBytes});
    bool follows = lock && file.new_file() >= 0 && lock->lock_replacement(file.new_file());
    SaveOutcome outcome = file.commit();
    if (follows) lock->replacement_placed();
    if (outcome == SaveResult::Saved && written) *written = file.written();
    return outcome;
  } catch (const std::bad_alloc&) {
    return {SaveResult::Failed, system_failure("cannot save file", path, ENOMEM)};
  }
}
