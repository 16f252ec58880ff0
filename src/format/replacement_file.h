// Writing a file safely: a new file takes its target's place only once
// every byte of it is on disk, and the data file is saved that way.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "file_ops.h"
#include "list.h"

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
  [[nodiscard]] const struct stat& written() const { return written_; }
  // Nothing was written because the file could be written only in place
  // and without a copy.
  [[nodiscard]] bool lacks_copy() const { return lacks_copy_; }

 private:
  bool find_target(const std::string& target);
  bool open_directory_of(const std::string& path);
  [[nodiscard]] bool shared_directory_refuses(const struct stat& entry) const;
  [[nodiscard]] std::string target_path() const;
  void create_new_file();
  void drop_new_file();
  bool begin_in_place();
  void flush();
  bool link_in();
  bool rename_in();
  bool sync_directory();
  void remove_copies();
  [[nodiscard]] bool replaces() const { return old_fd_ >= 0; }  // the target exists: old_ is its status

  FileOps& ops_;
  bool without_copy_;
  int directory_ = -1;  // where the target is or is to be
  struct stat directory_status_ {};
  bool directory_syncable_ = false;
  std::string name_;  // the target's name in it
  struct stat old_ {};
  int old_fd_ = -1;                // the target, open for writing
  int fd_ = -1;                    // the new file
  std::string temporary_;          // the new file's name, while it has one of its own
  bool in_place_ = false;          // the new bytes go into the target itself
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

// Writes the records from `first` along Next as the data file `path`;
// `written`, when given, receives the saved file's status.
SaveResult save_records(const std::string& path, const address* first, FileOps& ops, struct stat* written = nullptr,
                        bool without_copy = false);
