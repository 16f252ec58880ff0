// The address data file and the label file as bytes: record images, the
// file system calls they go through, and a file that replaces its target
// only once every byte of it is on disk. Needs no console.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "list.h"

// One record in the data file: the 118 text bytes, then the Next and Prior
// words, written as zero and ignored on reading.
inline constexpr std::size_t RecordBytes = 122;

// The file system calls of a load, a save and a label run, one each so that a
// test can make any of them fail. The defaults are the POSIX calls, with
// EINTR retried; a failure returns -1 with errno set.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int open_read(const char* path);
  // A new file, which must not exist yet, with exactly these permission bits.
  virtual int create(const char* path, mode_t mode);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t write(int fd, const void* bytes, std::size_t size);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
};

// ---- Reading
enum class ReadResult { Loaded, CannotOpen, ReadFailed, OutOfMemory };
// What a load saw of the file: its status when it was opened, and whether
// the bytes of a part record were left over at its end.
struct ReadReport {
  struct stat opened {};
  bool part_record = false;
};
// Appends every whole record of the file to `chain` in file order; a trailing
// part record is ignored. On any result but Loaded the chain holds only the
// records read before the failure.
ReadResult read_records(const std::string& path, RecordChain& chain, FileOps& ops, ReadReport* report = nullptr);

// ---- Writing
// A new file made beside `target` (the end of its link chain) with its
// permission bits; commit() puts it in the target's place. Until then, and
// whenever any step fails, the file on disk is left as it was.
class ReplacementFile {
 public:
  ReplacementFile(const std::string& target, FileOps& ops);
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();  // removes the new file unless commit() put it in place

  // Buffered; a failure is kept for commit() to report.
  void write(std::string_view bytes);
  // Writes out the buffer, flushes the file to disk, closes it and renames it
  // over the target; false when any step, earlier ones included, failed.
  bool commit();

 private:
  void flush();

  FileOps& ops_;
  std::string target_;
  std::string temporary_;  // empty when there is no new file to remove
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// Writes the records from `first` along Next as the data file `path`.
bool save_records(const std::string& path, const address* first, FileOps& ops);

// One mailing label as it stands in "label.txt": first name, a space, last
// name; street; city, comma, space, state, three spaces, zip; an empty line;
// every line feed written as CR LF. The phone is not part of it.
std::string label_text(const address& record);
// Writes the labels of the records from `first` along Next as `path`.
bool save_labels(const std::string& path, const address* first, FileOps& ops);

// ---- Recovery
// Writes the records from `first` along Next, in the data-file format, to a
// new file: NAME.save beside the data file `name`, or addrlist.save in the
// current directory when there is none (or NAME.save cannot be made), the
// first free of NAME.save.1, NAME.save.2, ... when that exists. Nothing that
// exists is replaced or truncated. Returns the path written; empty, with
// errno set, when no file could be written.
std::string write_recovery_file(const std::string& name, const address* first, FileOps& ops);
