// The address book, loaded and saved.
#include "address_book.h"

#include <unistd.h>

#include <new>
#include <utility>

#include "read_outcome.h"

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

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
// list as it was. The file stays open as the book's base.
ReadOutcome read_book(AddressBook& book, FileOps& ops, ReadReport* report) {
  ReadReport seen;
  ReadOutcome outcome;
  int fd = ops.open_read(book.FileName.c_str());
  if (fd < 0) return read_outcome(ReadResult::CannotOpen, book.FileName);
  Descriptor base(fd);
  {
    RecordChain chain(book);
    try {
      outcome = read_records_from(fd, chain, ops, &seen);
    } catch (const std::bad_alloc&) {
      outcome.result = ReadResult::OutOfMemory;
    }
    if (outcome == ReadResult::Loaded) book.replace_list(chain);
  }
  if (report) *report = seen;
  if (outcome != ReadResult::Loaded) {
    // Said once the records read are given back, memory running out included.
    if (outcome == ReadResult::OutOfMemory) outcome = read_outcome(ReadResult::OutOfMemory, "");
    outcome.failure.name = book.FileName;
    return outcome;
  }
  book.ListChanged = false;
  book.remember_file(seen.opened, seen.part_record, std::move(base));
  book.held_copy.reset();
  return outcome;
}

namespace {

// The file just written at `path`, open for reading, when it is still the
// one `written` describes.
Descriptor open_written(const std::string& path, const struct stat& written, FileOps& ops) {
  Descriptor fd(ops.open_read(path.c_str()));
  struct stat found {};
  if (fd.get() < 0 || ::fstat(fd.get(), &found) != 0 || !FileIdentity(found).unchanged(FileIdentity(written)))
    return Descriptor();
  return fd;
}

}  // namespace

ReadOutcome read_earlier_contents(AddressBook& book, const std::string& copy, FileOps& ops) {
  std::string file = std::exchange(book.FileName, copy);
  ReadOutcome outcome = read_book(book, ops);
  book.FileName = file;
  if (outcome != ReadResult::Loaded) return outcome;
  // The file as it is now is the one the user chose to write over; the
  // copy, as read, is what the list was.
  book.ListChanged = true;
  Descriptor base = std::move(book.known_file->base);
  struct stat now {};
  if (::stat(file.c_str(), &now) == 0)
    book.remember_file(now, false, std::move(base));
  else
    book.known_file.reset();
  book.held_copy = AddressBook::HeldCopy{file, copy};
  return outcome;
}

SaveOutcome save_book(AddressBook& book, FileOps& ops, bool without_copy, FileLock* lock) {
  struct stat written {};
  SaveOutcome outcome = save_records(book.FileName, book.FirstRecord, ops, &written, without_copy, lock);
  if (outcome != SaveResult::Saved) return outcome;
  book.ListChanged = false;
  book.remember_file(written, false, open_written(book.FileName, written, ops));
  // The file holds what the list took from the copy: the copy may go.
  if (book.held_copy && book.held_copy->file == book.FileName) {
    if (unfinished_save_copy(book.FileName) == book.held_copy->copy) ops.unlink(book.held_copy->copy.c_str());
    book.held_copy.reset();
  }
  return outcome;
}
