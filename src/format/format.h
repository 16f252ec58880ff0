// The address data file and the label file as bytes: record images, the
// file system calls they go through, and a file that replaces its target
// only once every byte of it is on disk. Needs no console.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "list.h"

// One record in the data file: the 118 text bytes, then the record's id,
// 32 bits little-endian (zero in files written before records had ids).
inline constexpr std::size_t RecordBytes = 122;

// The file image of `record`, RecordBytes of it at `image`.
void put_record_image(const address& record, char* image);
// The texts and the id of `record` from the file image at `image`.
void take_record_image(const unsigned char* image, address& record);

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

// ---- The state directory
// A path in a buffer of its own, so that the end after an allocation
// failure can still name the files it writes.
class PathText {
 public:
  PathText() = default;
  explicit PathText(std::string_view text) { append(text); }
  // False, and the path empty from then on, when the part does not fit.
  bool append(std::string_view part);
  const char* c_str() const { return text_; }
  std::string_view view() const { return {text_, length_}; }
  bool empty() const { return length_ == 0; }

 private:
  char text_[PATH_MAX] = {};
  std::size_t length_ = 0;
  bool spoiled_ = false;
};

// $XDG_STATE_HOME/addrlist when XDG_STATE_HOME is absolute, else
// $HOME/.local/state/addrlist; with `make`, made with its missing parents,
// each 0700. Empty, with errno set, when there is none.
PathText state_directory(bool make);

// ---- Writing
enum class SaveResult {
  Saved,
  Failed,
  // The file can only be written in place, and no copy of its old bytes
  // could be made: nothing was touched.
  OnlyInPlaceWithoutCopy,
};

// A new file that takes the place of `target` once every byte of it is on
// disk. The target is found as open() finds it, one link at a time, with
// the rules of a shared directory applied whatever the kernel's settings:
// in a directory that is sticky and writable by others, a link is followed
// and a file written only when it is the user's own or the directory
// owner's. Only a regular file is replaced, and only one the process may
// open for writing. The new file has no name until it is complete and keeps
// the replaced file's permission bits, owner and group.
//
// A file with several links, one whose owner the new file cannot be given,
// or one in a directory the process may not write is written in place
// instead, after a copy of its old bytes (see unfinished_save_copy); a
// failure puts the old bytes back. Where no copy can be made it is written
// in place only with `without_copy`. Until commit(), and whenever any step
// fails, the file on disk is left as it was.
class ReplacementFile {
 public:
  ReplacementFile(const std::string& target, FileOps& ops, bool without_copy = false);
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();  // undoes whatever it did unless commit() succeeded

  // Buffered; a failure is kept for commit() to report.
  void write(std::string_view bytes);
  // Writes out the buffer, flushes the file to disk, puts it in the target's
  // place and flushes the directory; false when any step, earlier ones
  // included, failed. A copy left by an earlier save that did not end is
  // removed once this one has succeeded.
  bool commit();
  // After a successful commit(): the status of the file now at the target.
  const struct stat& written() const { return written_; }
  // Nothing was written because the file could be written only in place
  // and without a copy.
  bool lacks_copy() const { return lacks_copy_; }

 private:
  bool find_target(const std::string& target);
  bool open_directory_of(const std::string& path);
  bool shared_directory_refuses(const struct stat& entry) const;
  std::string target_path() const;
  void create_new_file();
  void drop_new_file();
  bool begin_in_place();
  void flush();
  bool link_in();
  bool rename_in();
  bool sync_directory();
  void remove_copies();
  bool replaces() const { return old_fd_ >= 0; }  // the target exists: old_ is its status

  FileOps& ops_;
  bool without_copy_;
  int directory_ = -1;  // where the target is or is to be
  struct stat directory_status_ {};
  bool directory_syncable_ = false;
  std::string name_;  // the target's name in it
  struct stat old_ {};
  int old_fd_ = -1;        // the target, open for writing
  int fd_ = -1;            // the new file
  std::string temporary_;  // the new file's name, while it has one of its own
  bool in_place_ = false;  // the new bytes go into the target itself
  bool writing_in_place_ = false;  // the target has been emptied for them
  int copy_fd_ = -1;               // the copy of the target's old bytes
  std::string copy_path_;
  bool lacks_copy_ = false;
  bool committed_ = false;
  struct stat written_ {};
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// Where a save that writes `path` in place keeps the copy of its old bytes
// until it is whole again: NAME.addrlist-old beside the file, else in the
// state directory under the file's whole path ('/' as %2F, '%' as %25). The
// copy that a save which did not end left of `path`; empty when none is there.
std::string unfinished_save_copy(const std::string& path);

// Flushes the directory that holds `path`; false when the flush failed. A
// directory that cannot be opened for reading is taken as flushed.
bool sync_directory_of(std::string_view path, FileOps& ops);

// The images of up to `most` records from `record` along Next, side by side
// at `images`; returns how many, `record` left at the first not written.
std::size_t put_record_images(const address*& record, char* images, std::size_t most);
// Records a writer puts into images at a time, from a buffer on the stack.
inline constexpr std::size_t RecordsPerImageRun = 64;

// Writes the records from `first` along Next as the data file `path`;
// `written`, when given, receives the saved file's status.
SaveResult save_records(const std::string& path, const address* first, FileOps& ops, struct stat* written = nullptr,
                        bool without_copy = false);

// One mailing label as it stands in "label.txt": first name, a space, last
// name; street; city, comma, space, state, three spaces, zip; an empty line;
// every line feed written as CR LF. The phone is not part of it.
std::string label_text(const address& record);
// Writes the labels of the records from `first` along Next as `path`.
bool save_labels(const std::string& path, const address* first, FileOps& ops);

// ---- The address book

// A file as the file system shows it: the same file, unchanged, looks the same.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;

  explicit FileIdentity(const struct stat& status)
      : device(status.st_dev), inode(status.st_ino), size(status.st_size), modified(status.st_mtim) {}
  bool same_file(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
  bool unchanged(const FileIdentity& other) const;
};

// Why a save over an existing file must ask first; None when it is the file
// last read or written, as it was then.
enum class Doubt { None, ReadOnly, NotRead, ChangedOnDisk, PartRecord, OnlyInPlace };

// The list, the current data file and the file last read or written: the
// state of one run of the program, made by its top and handed to the
// commands.
struct AddressBook : AddressList {
  // The current data file name as the system takes it (UTF-8 when typed);
  // empty when no file is current.
  std::string FileName;

  // The file last read or written, under the FileName of then.
  struct KnownFile {
    std::string name;
    FileIdentity identity;
    bool part_record;  // its load left a part record out
  };
  std::optional<KnownFile> known_file;

  void remember_file(const struct stat& status, bool part_record) {
    known_file.emplace(KnownFile{FileName, FileIdentity(status), part_record});
  }
  // Why a save over the existing file `status` must ask first. A file no
  // one may write by its mode is asked about even where root may.
  Doubt doubt_about(const struct stat& status) const;
};

// Loads the data file book.FileName into the book, needing no console: on
// Loaded the list is the file's records, unchanged, and the file is the one
// last read; on any other result the book is as it was and errno tells why.
// Running out of memory is a result like any other.
ReadResult read_book(AddressBook& book, FileOps& ops, ReadReport* report = nullptr);
// Saves the book's list as book.FileName, as Save does once it may, needing
// no console: when Saved the list is unchanged and the file the one last
// written. Asks nothing: doubt_about says whether Save would have asked, and
// OnlyInPlaceWithoutCopy that it would ask before `without_copy`. Running
// out of memory fails as any other step.
SaveResult save_book(AddressBook& book, FileOps& ops, bool without_copy = false);

// ---- Recovery
// Writes the records from `first` along Next, in the data-file format, to a
// new file: NAME.save beside the data file `name`, or addrlist.save in the
// current directory when there is none (or NAME.save cannot be made), then
// the same name in the state directory; the first free of NAME.save.1,
// NAME.save.2, ... when that exists. Nothing that exists is replaced or
// truncated, and nothing is taken from the heap. Returns the path written;
// empty, with errno set, when no file could be written.
PathText write_recovery_file(const char* name, const address* first, FileOps& ops);
