// The address book: the list and the data file it was read from or saved
// as, loaded and saved without a console.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "file_ops.h"
#include "list.h"
#include "read_records.h"
#include "replacement_file.h"

// A file as the file system shows it: the same file, unchanged, looks the same.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;

  explicit FileIdentity(const struct stat& status)
      : device(status.st_dev), inode(status.st_ino), size(status.st_size), modified(status.st_mtim) {}
  [[nodiscard]] bool same_file(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  [[nodiscard]] bool unchanged(const FileIdentity& other) const;
};

// A descriptor owned: closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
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
    // That file, open for reading while the program runs: what a save
    // merges with when another writer has replaced it since (see
    // merge_disk_changes). -1 when it could not be kept.
    Descriptor base;
  };
  std::optional<KnownFile> known_file;
  // The copy that an unfinished save left of `file`, while the list holds
  // its records: the save that writes them as `file` removes it.
  struct HeldCopy {
    std::string file, copy;
  };
  std::optional<HeldCopy> held_copy;

  void remember_file(const struct stat& status, bool part_record, Descriptor base) {
    known_file.emplace(KnownFile{FileName, FileIdentity(status), part_record, std::move(base)});
  }
  // Why a save over the existing file `status` must ask first. A file no
  // one may write by its mode is asked about even where root may.
  [[nodiscard]] Doubt doubt_about(const struct stat& status) const;
};

// Loads the data file book.FileName into the book, needing no console: on
// Loaded the list is the file's records, unchanged, and the file is the one
// last read; on any other result the book is as it was and the outcome's
// failure names the file. Running out of memory is a result like any other.
ReadOutcome read_book(AddressBook& book, FileOps& ops, ReadReport* report = nullptr);
// Loads `copy`, the copy that an unfinished save left of book.FileName
// (unfinished_save_copy), as the records of book.FileName, which no longer
// holds them: on Loaded the list is changed, a save over the file as it is
// now asks nothing, and the save that succeeds removes the copy. A failure
// names the copy.
ReadOutcome read_earlier_contents(AddressBook& book, const std::string& copy, FileOps& ops);
// Saves the book's list as book.FileName, as Save does once it may, needing
// no console: when Saved the list is unchanged and the file the one last
// written. Asks nothing: doubt_about says whether Save would have asked, and
// OnlyInPlaceWithoutCopy that it would ask before `without_copy`. Running
// out of memory fails as any other step (see save_records). `lock`, when
// given, is the writers' lock held on the file: it passes to the file
// written.
SaveOutcome save_book(AddressBook& book, FileOps& ops, bool without_copy = false, FileLock* lock = nullptr);
