// The address book, loaded and saved.
#include "address_book.h"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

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
ReadResult read_book(AddressBook& book, FileOps& ops, ReadReport* report) {
  ReadReport seen;
  ReadResult result;
  int error;
  int fd = ops.open_read(book.FileName.c_str());
  if (fd < 0) return ReadResult::CannotOpen;
  Descriptor base(fd);
  {
    RecordChain chain(book);
    try {
      result = read_records_from(fd, chain, ops, &seen);
    } catch (const std::bad_alloc&) {
      result = ReadResult::OutOfMemory;
    }
    error = errno;
    if (result == ReadResult::Loaded) book.replace_list(chain);
  }
  if (report) *report = seen;
  if (result == ReadResult::Loaded) {
    book.ListChanged = false;
    book.remember_file(seen.opened, seen.part_record, std::move(base));
    book.held_copy.reset();
  }
  errno = error;  // the failing step's reason, whatever giving back the records did
  return result;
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

ReadResult read_earlier_contents(AddressBook& book, const std::string& copy, FileOps& ops) {
  std::string file = std::exchange(book.FileName, copy);
  ReadResult result = read_book(book, ops);
  int error = errno;
  book.FileName = file;
  if (result != ReadResult::Loaded) {
    errno = error;
    return result;
  }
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
  return result;
}

SaveResult save_book(AddressBook& book, FileOps& ops, bool without_copy, FileLock* lock) {
  struct stat written {};
  SaveResult result;
  try {
    result = save_records(book.FileName, book.FirstRecord, ops, &written, without_copy, lock);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return SaveResult::Failed;
  }
  if (result != SaveResult::Saved) return result;
  book.ListChanged = false;
  book.remember_file(written, false, open_written(book.FileName, written, ops));
  // The file holds what the list took from the copy: the copy may go.
  if (book.held_copy && book.held_copy->file == book.FileName) {
    if (unfinished_save_copy(book.FileName) == book.held_copy->copy) ops.unlink(book.held_copy->copy.c_str());
    book.held_copy.reset();
  }
  return result;
}
