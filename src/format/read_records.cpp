// Reading the data file's records.
#include "read_records.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "read_outcome.h"
#include "record_image.h"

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

ReadOutcome read_outcome(ReadResult result, std::string_view name) {
  if (result == ReadResult::Loaded) return {};
  if (result == ReadResult::OutOfMemory) return {result, {"cannot read file", std::string(name), "out of memory", ENOMEM}};
  if (result == ReadResult::NotRegular) return {result, {"cannot read file", std::string(name), "not a regular file", 0}};
  return {result, system_failure("cannot read file", name, errno)};
}

// Opened without waiting, so that a pipe or a device is refused at once
// instead of hanging or being read for ever; then read with waiting as usual.
ReadOutcome read_records(const std::string& path, RecordChain& chain, FileOps& ops, ReadReport* report) {
  int fd = ops.open_read(path.c_str());
  if (fd < 0) return read_outcome(ReadResult::CannotOpen, path);
  OpenFile open_file(fd, ops);
  ReadOutcome outcome = read_records_from(fd, chain, ops, report);
  outcome.failure.name = outcome == ReadResult::Loaded ? "" : path;
  return outcome;
}

ReadOutcome read_records_from(int fd, RecordChain& chain, FileOps& ops, ReadReport* report) {
  ReadReport seen;
  if (ops.fstat(fd, &seen.opened) != 0) return read_outcome(ReadResult::CannotOpen, "");
  if (!S_ISREG(seen.opened.st_mode)) return read_outcome(ReadResult::NotRegular, "");
  if (ops.set_blocking(fd) != 0 || ops.seek(fd, 0) != 0) return read_outcome(ReadResult::CannotOpen, "");
  chain.expect(static_cast<std::size_t>(seen.opened.st_size) / RecordBytes);
  ReadResult result = read_open_file(fd, chain, ops, seen.part_record);
  if (report) *report = seen;
  return read_outcome(result, "");
}
