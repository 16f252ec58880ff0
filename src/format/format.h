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
// EINTR retried; a failure returns -1 with errno set. A `directory` is a
// descriptor of an open directory.
class FileOps {
 public:
  virtual ~FileOps() = default;
  // Never waits: a pipe or a device opens at once (and is then refused).
  virtual int open_read(const char* path);
  // A new file, which must not exist yet, with exactly these permission bits.
  virtual int create(const char* path, mode_t mode);
  virtual int create_at(int directory, const char* name, mode_t mode);
  // A new file without a name in `directory` (O_TMPFILE), open for reading
  // and writing; fails with EOPNOTSUPP, EISDIR or EINVAL where the file
  // system cannot make one.
  virtual int create_unnamed(int directory, mode_t mode);
  // Gives the unnamed file `fd` the name `name`, which must not exist yet.
  virtual int link_unnamed(int fd, int directory, const char* name);
  virtual int chown(int fd, uid_t owner, gid_t group);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t write(int fd, const void* bytes, std::size_t size);
  // All of `bytes`, in as many writes as it takes; false, with errno set,
  // when one fails or writes nothing.
  bool write_all(int fd, const char* bytes, std::size_t size);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename_at(int directory, const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int unlink_at(int directory, const char* name);
  // Called between the blocks of a load; may throw to abandon it, which
  // closes the file and leaves the records read so far to the chain.
  virtual void check_interrupt() {}
};

// ---- Reading
// On CannotOpen and ReadFailed, errno is that of the call that failed.
enum class ReadResult { Loaded, CannotOpen, NotRegular, ReadFailed, OutOfMemory };
// What a load saw of the file: its status when it was opened, and whether
// the bytes of a part record were left over at its end.
struct ReadReport {
  struct stat opened {};
  bool part_record = false;
};
// Appends every whole record of the file to `chain` in file order; a trailing
// part record is ignored. Only a regular file (or a link to one) is read;
// anything else is NotRegular. On any result but Loaded the chain holds
// only the records read before the failure. `report`, when given, receives
// what the load saw of the file.
ReadResult read_records(const std::string& path, RecordChain& chain, FileOps& ops, ReadReport* report = nullptr);

// ---- Writing
// A new file that takes the place of `target` once every byte of it is on
// disk. The target is found as open() finds it, links and every rule of the
// kernel included; only a regular file is replaced, and only one the process
// may open for writing. The new file has no name until it is complete, keeps
// the replaced file's permission bits, owner and group, and a file with
// several links is rewritten in place, so that the links stay. Until
// commit(), and whenever any step fails, the file on disk is left as it was.
class ReplacementFile {
 public:
  ReplacementFile(const std::string& target, FileOps& ops);
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();  // removes whatever it made unless commit() succeeded

  // Buffered; a failure is kept for commit() to report.
  void write(std::string_view bytes);
  // Writes out the buffer, flushes the file to disk, puts it in the target's
  // place and flushes the directory; false when any step, earlier ones
  // included, failed.
  bool commit();
  // After a successful commit(): the status of the file now at the target.
  const struct stat& written() const { return written_; }

 private:
  bool find_target(const std::string& target);
  bool open_directory_of(const std::string& path);
  void create_new_file();
  void flush();
  bool link_in();
  bool rename_in();
  bool write_in_place();
  bool sync_directory();
  bool replaces() const { return old_fd_ >= 0; }  // the target exists: old_ is its status

  FileOps& ops_;
  int directory_ = -1;  // where the target is or is to be
  bool directory_syncable_ = false;
  std::string name_;                // the target's name in it
  bool made_through_link_ = false;  // an empty target this made through a dangling link
  struct stat old_ {};
  int old_fd_ = -1;        // the target, open for writing
  int fd_ = -1;            // the new file
  std::string temporary_;  // the new file's name, while it has one of its own
  bool in_place_ = false;  // the new bytes are to be copied into the target
  bool committed_ = false;
  struct stat written_ {};
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// Writes the records from `first` along Next as the data file `path`;
// `written`, when given, receives the saved file's status.
bool save_records(const std::string& path, const address* first, FileOps& ops, struct stat* written = nullptr);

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
