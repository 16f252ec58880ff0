// The data file's records, the label text, and files written beside their
// target and renamed over it.
#include "format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// ---- The POSIX calls

namespace {

template <typename Call>
auto retry_interrupted(Call call) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace

int FileOps::open_read(const char* path) {
  return retry_interrupted([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
}

int FileOps::create(const char* path, mode_t mode) {
  int fd = retry_interrupted([&] { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
  if (fd >= 0 && ::fchmod(fd, mode) != 0) {
    int error = errno;
    ::close(fd);
    ::unlink(path);
    errno = error;
    return -1;
  }
  return fd;
}

ssize_t FileOps::read(int fd, void* buffer, std::size_t size) {
  return retry_interrupted([&] { return ::read(fd, buffer, size); });
}

ssize_t FileOps::write(int fd, const void* bytes, std::size_t size) {
  return retry_interrupted([&] { return ::write(fd, bytes, size); });
}

int FileOps::fsync(int fd) {
  return retry_interrupted([&] { return ::fsync(fd); });
}

// Not retried: Linux has closed the descriptor even when close reports EINTR.
int FileOps::close(int fd) { return ::close(fd); }

int FileOps::rename(const char* from, const char* to) { return ::rename(from, to); }

int FileOps::unlink(const char* path) { return ::unlink(path); }

// ---- Reading

namespace {

// Records taken from the read buffer at a time: about 60 KB, little beside
// the records at the peak of a load.
constexpr std::size_t ReadBufferRecords = 512;

// Appends `records` record images from `bytes`, filling the chain's new
// records a run at a time; false when memory ran out.
bool append_records(const unsigned char* bytes, std::size_t records, RecordChain& chain) {
  while (records > 0) {
    std::span<address> run = chain.extend(records);
    if (run.empty()) return false;
    for (address& record : run) {
      std::memcpy(reinterpret_cast<char*>(&record), bytes, RecordTextBytes);
      bytes += RecordBytes;
    }
    records -= run.size();
  }
  return true;
}

ReadResult read_open_file(int fd, RecordChain& chain, FileOps& ops) {
  constexpr std::size_t capacity = RecordBytes * ReadBufferRecords;
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(capacity);
  std::size_t filled = 0;
  for (;;) {
    ssize_t got = ops.read(fd, buffer.get() + filled, capacity - filled);
    if (got < 0) return ReadResult::ReadFailed;
    if (got == 0) return ReadResult::Loaded;
    filled += static_cast<std::size_t>(got);
    std::size_t whole = filled / RecordBytes;
    if (!append_records(buffer.get(), whole, chain)) return ReadResult::OutOfMemory;
    filled -= whole * RecordBytes;
    std::memmove(buffer.get(), buffer.get() + whole * RecordBytes, filled);
  }
}

}  // namespace

ReadResult read_records(const std::string& path, RecordChain& chain, FileOps& ops) {
  int fd = ops.open_read(path.c_str());
  if (fd < 0) return ReadResult::CannotOpen;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    chain.expect(static_cast<std::size_t>(info.st_size) / RecordBytes);
  ReadResult result = read_open_file(fd, chain, ops);
  ops.close(fd);
  return result;
}

// ---- Replacing a file

namespace {

constexpr std::size_t WriteBufferBytes = 256 * 1024;
// Links followed before a chain is taken for a loop, as the kernel does.
constexpr int MaxLinkHops = 40;

struct Target {
  std::string path;
  mode_t mode;
};

// The directory part of `path`, with its slash; empty for the current one.
std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// What the link `path` points to, relative links taken from its directory.
std::optional<std::string> follow_link(const std::string& path) {
  std::vector<char> buffer(PATH_MAX);
  ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) == buffer.size()) return std::nullopt;
  std::string target(buffer.data(), static_cast<std::size_t>(length));
  return target[0] == '/' ? target : directory_of(path) + target;
}

mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The regular file at the end of the link chain from `name`, or where it is
// to be made; none for a directory, a device or a pipe, which are never replaced.
std::optional<Target> resolve_target(const std::string& name) {
  std::string path = name;
  for (int hop = 0; hop <= MaxLinkHops && !path.empty(); ++hop) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return Target{path, new_file_mode()};
      return std::nullopt;
    }
    if (S_ISREG(info.st_mode)) return Target{path, static_cast<mode_t>(info.st_mode & 07777)};
    if (!S_ISLNK(info.st_mode)) return std::nullopt;
    std::optional<std::string> next = follow_link(path);
    if (!next) return std::nullopt;
    path = *next;
  }
  return std::nullopt;
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target, FileOps& ops) : ops_(ops) {
  std::optional<Target> resolved = resolve_target(target);
  if (!resolved) return;
  target_ = resolved->path;
  std::string stem = directory_of(target_) + ".addrlist-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = stem + std::to_string(attempt) + ".tmp";
    fd_ = ops_.create(temporary_.c_str(), resolved->mode);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0)
    temporary_.clear();
  else
    buffer_ = std::make_unique_for_overwrite<char[]>(WriteBufferBytes);
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ops_.close(fd_);
  if (!temporary_.empty()) ops_.unlink(temporary_.c_str());
}

void ReplacementFile::write(std::string_view bytes) {
  while (!bytes.empty() && buffer_) {
    if (used_ == WriteBufferBytes) flush();
    std::size_t part = std::min(bytes.size(), WriteBufferBytes - used_);
    std::memcpy(buffer_.get() + used_, bytes.data(), part);
    used_ += part;
    bytes.remove_prefix(part);
  }
}

// Writes out the buffer; after a failed write the buffer is dropped, which
// stops all further writing.
void ReplacementFile::flush() {
  for (std::size_t done = 0; done < used_ && buffer_;) {
    ssize_t written = ops_.write(fd_, buffer_.get() + done, used_ - done);
    if (written <= 0)
      buffer_.reset();
    else
      done += static_cast<std::size_t>(written);
  }
  used_ = 0;
}

bool ReplacementFile::commit() {
  flush();
  if (!buffer_) return false;
  bool synced = ops_.fsync(fd_) == 0;
  bool closed = ops_.close(std::exchange(fd_, -1)) == 0;
  if (!synced || !closed || ops_.rename(temporary_.c_str(), target_.c_str()) != 0) return false;
  temporary_.clear();
  return true;
}

bool save_records(const std::string& path, const address* first, FileOps& ops) {
  ReplacementFile file(path, ops);
  char image[RecordBytes] = {};  // the link words stay zero
  for (const address* record = first; record; record = record->Next) {
    std::memcpy(image, reinterpret_cast<const char*>(record), RecordTextBytes);
    file.write({image, RecordBytes});
  }
  return file.commit();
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
