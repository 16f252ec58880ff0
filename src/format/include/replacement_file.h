// Writing a file safely: a new file takes its target's place only once
// every byte of it is on disk, and the data file is saved that way.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "failure.h"
#include "file_lock.h"
#include "file_ops.h"
#include "list.h"
#include "path_walk.h"

enum class SaveResult {
  Saved,
  Failed,
  // The file can only be written in place, and no copy of its old bytes
  // could be made: nothing was touched.
  OnlyInPlaceWithoutCopy,
};
// What a save did. On any result but Saved, `failure` says why: "cannot
// save file", the file, the reason, and as its code the errno of the step
// that failed (ENOMEM when memory ran out; 0 without a copy).
struct SaveOutcome {
  SaveResult result = SaveResult::Saved;
  Failure failure;
  bool operator==(SaveResult other) const { return result == other; }
};

// A new file that takes the place of `target` once every byte of it is on
// disk. The target is found as open() finds it, one part and one link at a
// time, with the rule of a shared directory (shared_directory_refuses)
// applied to every link and to the file itself. Only a regular file is
// replaced, and only one the process may open for writing. The new file
// has no name until it is complete and keeps the replaced file's
// permission bits, owner and group.
//
// A file with several links, one whose owner the new file cannot be given,
// or one in a directory the process may not write is written in place
// instead, over its old bytes, once a copy of them is whole on disk under
// its name (see unfinished_save_copy); the file is cut to its new length
// only when all the new bytes are in, and a failure puts the old bytes
// back. Where no copy can be made on disk, it is written in place only
// with `without_copy`, and the old bytes are then kept in memory to be put
// back. Until commit(), and whenever any step fails, the file on disk is
// left as it was.
class ReplacementFile {
 public:
  ReplacementFile(const std::string& target, FileOps& ops, bool without_copy = false);
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();  // undoes whatever it did unless commit() succeeded

  // Buffered; a failure is kept for commit() to report.
  void write(std::string_view bytes);
  // Writes out the buffer, flushes the file to disk, puts it in the target's
  // place and flushes the directory; Failed, with the first step that failed
  // as the reason, when any step did, earlier ones included;
  // OnlyInPlaceWithoutCopy when nothing was written for lack of a copy.
  // Only the copy this save made is removed.
  SaveOutcome commit();
  // After a successful commit(): the status of the file now at the target.
  [[nodiscard]] const struct stat& written() const { return written_; }
  // Nothing was written because the file could be written only in place
  // and without a copy.
  [[nodiscard]] bool lacks_copy() const { return state_ == State::LacksCopy; }
  // Before commit(): the new file that is to take the target's place; -1
  // when the target is written in place, or nothing can be written.
  [[nodiscard]] int new_file() const { return state_ == State::NewFile ? fd_ : -1; }

 private:
  enum class State {
    Opening,    // finding the target and the way to write it
    NewFile,    // the new bytes go to a file of their own
    InPlace,    // the new bytes go over the target's, whose old bytes are kept
    LacksCopy,  // only in place, and no copy could be made: nothing was touched
    Failed,     // a step failed; the target is as it was
    Committed,  // the new bytes are the target's
  };
  enum class Way { OwnFile, InPlace, None };

  void fail();
  bool find_target(const std::string& target);
  Way create_new_file();
  void drop_new_file();
  void begin_in_place(bool without_copy);
  bool make_copy(int old_read);
  bool make_copy_in(int directory, const std::string& name, int old_read);
  bool keep_in_memory(int old_read);
  void restore();
  void remove_copy();
  void flush();
  bool commit_new_file();
  bool commit_in_place();
  bool link_in();
  bool rename_in();
  [[nodiscard]] std::string target_path() const;
  [[nodiscard]] bool replaces() const { return old_fd_ >= 0; }  // the target exists: old_ is its status

  FileOps& ops_;
  std::string target_;  // as it was given, to name it in a failure
  State state_ = State::Opening;
  int error_ = 0;  // the errno of the first step that failed
  WalkedPath place_;  // the target's directory and name
  struct stat old_ {};
  int old_fd_ = -1;        // the target, open for writing
  int fd_ = -1;            // the new file
  std::string temporary_;  // the new file's name, while it has one of its own
  // The old bytes while the target is written in place: a copy on disk, in
  // the target's directory or in copy_place_, or else in memory.
  WalkedPath copy_place_;
  int copy_fd_ = -1;
  int copy_directory_ = -1;
  std::string copy_name_;
  std::string old_bytes_;
  off_t placed_ = 0;  // new bytes written over the old
  struct stat written_ {};
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// Where a save that writes `path` in place keeps the copy of its old bytes
// until it is whole again: NAME.addrlist-old beside the file, else in the
// state directory under the file's whole path ('/' as %2F, '%' as %25).
// The copy that a save which did not end left of `path`; empty when none
// is there. Only a copy the save could have made is one: a regular file of
// one link, of the data file's owner or the user's own, under the rule of a
// shared directory, and not changed since the data file last was.
std::string unfinished_save_copy(const std::string& path);

// Writes the records from `first` along Next as the data file `path`;
// `written`, when given, receives the saved file's status. Running out of
// memory fails as any other step. `lock`, when given, is the writers' lock
// held on `path`: it passes to the new file.
SaveOutcome save_records(const std::string& path, const address* first, FileOps& ops, struct stat* written = nullptr,
                        bool without_copy = false, FileLock* lock = nullptr);
