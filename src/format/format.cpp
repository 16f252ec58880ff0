// The data file's records, the label text, and files that take their
// target's place only once they are complete.
#include "format.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <span>
#include <utility>

#include "interrupted.h"

// ---- The POSIX calls

namespace {

// "/proc/self/fd/N": the kernel's own name for what `fd` is open on.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives a file just made the permission bits `mode`; on failure closes it
// (and removes `name` from `directory` when it has one).
int with_mode(int fd, mode_t mode, int directory = -1, const char* name = nullptr) {
  if (fd < 0 || ::fchmod(fd, mode) == 0) return fd;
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
  int fd = retry_interrupted(
      [&] { return ::openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
  return with_mode(fd, mode, directory, name);
}

int FileOps::create_unnamed(int directory, mode_t mode) {
  int fd = retry_interrupted([&] { return ::openat(directory, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600); });
  return with_mode(fd, mode);
}

int FileOps::link_unnamed(int fd, int directory, const char* name) {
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
    ssize_t written = write(fd, bytes, size);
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
  return ::renameat(directory, from, directory, to);
}

int FileOps::unlink(const char* path) { return ::unlink(path); }

int FileOps::unlink_at(int directory, const char* name) { return ::unlinkat(directory, name, 0); }

// ---- Record images

void put_record_image(const address& record, char* image) {
  std::memcpy(image, reinterpret_cast<const char*>(&record), RecordTextBytes);
  for (std::size_t i = 0; i < sizeof record.Id; ++i)
    image[RecordTextBytes + i] = static_cast<char>((record.Id >> (8 * i)) & 0xFF);
}

void take_record_image(const unsigned char* image, address& record) {
  std::memcpy(reinterpret_cast<char*>(&record), image, RecordTextBytes);
  record.Id = 0;
  for (std::size_t i = 0; i < sizeof record.Id; ++i)
    record.Id |= static_cast<std::uint32_t>(image[RecordTextBytes + i]) << (8 * i);
}

// ---- Reading

namespace {

// Records taken from the read buffer at a time: about 16 KB, little beside
// the records at the peak of a load, and warm in the cache for the copy.
constexpr std::size_t ReadBufferRecords = 128;

// A descriptor closed through `ops` however the scope is left.
class OpenFile {
 public:
  OpenFile(int fd, FileOps& ops) : fd_(fd), ops_(ops) {}
  ~OpenFile() {  // keeps the errno of a failure that ended the scope
    int error = errno;
    ops_.close(fd_);
    errno = error;
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

 private:
  int fd_;
  FileOps& ops_;
};

// Appends `records` record images from `bytes`, filling the chain's new
// records a run at a time; false when memory ran out.
bool append_records(const unsigned char* bytes, std::size_t records, RecordChain& chain) {
  while (records > 0) {
    std::span<address> run = chain.extend(records);
    if (run.empty()) return false;
    for (address& record : run) {
      take_record_image(bytes, record);
      bytes += RecordBytes;
    }
    records -= run.size();
  }
  return true;
}

ReadResult read_open_file(int fd, RecordChain& chain, FileOps& ops, bool& part_record) {
  constexpr std::size_t capacity = RecordBytes * ReadBufferRecords;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[capacity]);
  if (!buffer) return ReadResult::OutOfMemory;
  std::size_t filled = 0;
  for (;;) {
    ops.check_interrupt();
    ssize_t got = ops.read(fd, buffer.get() + filled, capacity - filled);
    if (got < 0) return ReadResult::ReadFailed;
    if (got == 0) {
      part_record = filled > 0;
      return ReadResult::Loaded;
    }
    filled += static_cast<std::size_t>(got);
    std::size_t whole = filled / RecordBytes;
    if (!append_records(buffer.get(), whole, chain)) return ReadResult::OutOfMemory;
    filled -= whole * RecordBytes;
    std::memmove(buffer.get(), buffer.get() + whole * RecordBytes, filled);
  }
}

}  // namespace

// Opened without waiting, so that a pipe or a device is refused at once
// instead of hanging or being read for ever; then read with waiting as usual.
ReadResult read_records(const std::string& path, RecordChain& chain, FileOps& ops, ReadReport* report) {
  int fd = ops.open_read(path.c_str());
  if (fd < 0) return ReadResult::CannotOpen;
  OpenFile open_file(fd, ops);
  ReadReport seen;
  if (::fstat(fd, &seen.opened) != 0) return ReadResult::CannotOpen;
  if (!S_ISREG(seen.opened.st_mode)) return ReadResult::NotRegular;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return ReadResult::CannotOpen;
  chain.expect(static_cast<std::size_t>(seen.opened.st_size) / RecordBytes);
  ReadResult result = read_open_file(fd, chain, ops, seen.part_record);
  if (report) *report = seen;
  return result;
}

// ---- Replacing a file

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

// The path the kernel reached the file `fd` by; empty when it has none.
std::string real_path(int fd) {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink(descriptor_path(fd).c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof buffer || buffer[0] != '/') return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

// What the link `fd` (opened O_PATH | O_NOFOLLOW) points to; empty when it cannot be read.
std::string link_text(int fd) {
  char buffer[PATH_MAX];
  ssize_t length = ::readlinkat(fd, "", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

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
  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string_view::npos ? "." : std::string(path.substr(0, slash + 1));
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;  // as for the replaced file's own directory: nothing this process can flush
  bool synced = ops.fsync(fd) == 0 || errno == EINVAL;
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
  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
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
  return !directory_syncable_ || ops_.fsync(directory_) == 0 || errno == EINVAL;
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

std::size_t put_record_images(const address*& record, char* images, std::size_t most) {
  std::size_t count = 0;
  for (; record && count < most; record = record->Next) put_record_image(*record, images + count++ * RecordBytes);
  return count;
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

// ---- The address book

bool FileIdentity::unchanged(const FileIdentity& other) const {
  return same_file(other) && size == other.size && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec;
}

Doubt AddressBook::doubt_about(const struct stat& status) const {
  if ((status.st_mode & 0222) == 0) return Doubt::ReadOnly;
  FileIdentity found(status);
  if (!known_file || (!found.same_file(known_file->identity) && FileName != known_file->name)) return Doubt::NotRead;
  if (!found.unchanged(known_file->identity)) return Doubt::ChangedOnDisk;
  return known_file->part_record ? Doubt::PartRecord : Doubt::None;
}

// The whole file is read before the list is touched: a failure leaves the
// list as it was.
ReadResult read_book(AddressBook& book, FileOps& ops, ReadReport* report) {
  ReadReport seen;
  ReadResult result;
  int error;
  {
    RecordChain chain(book);
    try {
      result = read_records(book.FileName, chain, ops, &seen);
    } catch (const std::bad_alloc&) {
      result = ReadResult::OutOfMemory;
    }
    error = errno;
    if (result == ReadResult::Loaded) book.replace_list(chain);
  }
  if (report) *report = seen;
  if (result == ReadResult::Loaded) {
    book.ListChanged = false;
    book.remember_file(seen.opened, seen.part_record);
  }
  errno = error;  // the failing step's reason, whatever giving back the records did
  return result;
}

SaveResult save_book(AddressBook& book, FileOps& ops, bool without_copy) {
  struct stat written {};
  SaveResult result;
  try {
    result = save_records(book.FileName, book.FirstRecord, ops, &written, without_copy);
  } catch (const std::bad_alloc&) {
    return SaveResult::Failed;
  }
  if (result != SaveResult::Saved) return result;
  book.ListChanged = false;
  book.remember_file(written, false);
  return result;
}

// ---- Labels

std::string label_text(const address& record) {
  const std::string_view pieces[] = {field_text(record.FirstName), " ",   field_text(record.LastName), "\n",
                                     field_text(record.Street),    "\n",  field_text(record.City),     ", ",
                                     field_text(record.State),     "   ", field_text(record.Zip),      "\n\n"};
  std::string lines;
  for (std::string_view piece : pieces) lines += piece;
  std::string text;
  text.reserve(lines.size() + 8);
  for (char ch : lines) {
    if (ch == '\n') text += '\r';
    text += ch;
  }
  return text;
}

bool save_labels(const std::string& path, const address* first, FileOps& ops) {
  ReplacementFile file(path, ops);
  for (const address* record = first; record; record = record->Next) file.write(label_text(*record));
  return file.commit();
}
