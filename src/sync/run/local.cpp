/*
 * Carries the file side of a sync from reading to saving. load_file and read_state fill data_ and
 * state_; records_here then lists the records for the merge and fills records_, which the outcomes
 * passed to apply refer to by index, so it has to run before apply. apply edits the list in memory
 * first and replaces the file last, so running out of memory on the way leaves the file alone.
 */
#include "local.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "failure.h"
#include "file_ops.h"
#include "outcomes.h"
#include "read_records.h"
#include "record_image.h"
#include "replacement_file.h"

Local::Local(const std::string& file)
    : file_(file), state_path_(file + ".sync"), journal_path_(file + ".sync.journal") {
  data_.FileName = file;
}

int Local::load_file() {
  FileOps posix;
  ReadReport report;
  ReadOutcome read = read_book(data_, posix, &report);
  file_existed_ = read == ReadResult::Loaded;
  if (file_existed_ && report.part_record) {  // its save would drop those bytes, and the sync the contact
    ::report(shown_name(file_) + " ends in a part record of " +
             std::to_string(report.opened.st_size % static_cast<off_t>(RecordBytes)) + " bytes; " + shown_name(file_) +
             " is left as it was");
    return 1;
  }
  // A missing file passes as an empty list, and file_existed_ stays false so that apply creates
  // the file even when no outcome changed anything.
  if (file_existed_ || (read == ReadResult::CannotOpen && read.failure.code == ENOENT)) return 0;
  ::report(read.failure);
  return 1;
}

int Local::read_state() {
  Failure failure;
  std::optional<State> read = ::read_state(state_path_, failure);
  if (!read && failure.code != ENOENT) return damaged(failure.reason);
  if (!read) {  // a journal without its state is of a state moved away: nothing to replay
    end_journal();
    return 0;
  }
  state_ = std::move(*read);
  std::optional<std::string> text = read_journal(journal_path_, failure);
  if (!text) return failure.code == ENOENT ? 0 : damaged("its journal cannot be read: " + failure.reason);
  if (std::optional<Failure> refused = apply_journal(*text, state_)) return damaged(refused->reason);
  // Saved before the journal is removed: if the save fails, the journal stays for the next run to
  // replay.
  if (int status = save_state(refs_of(state_))) return status;
  end_journal();
  return 0;
}

std::vector<Record> Local::records_here(std::unordered_set<std::uint32_t>& used) {
  std::vector<Record> here;
  for (address* record = data_.FirstRecord; record; record = record->Next) {
    // Pushed in step with `here`, so index 2 in one is the same record as index 2 in the other.
    records_.push_back(record);
    here.push_back({record->Id, fields_of(*record)});
    used.insert(record->Id);
  }
  // An id whose record is gone from the file stays taken while the state still names it.
  for (const Item& item : state_.items) used.insert(item.id);
  return here;
}

int Local::apply(std::vector<Outcome>& outcomes) {
  bool changed = false;
  if (!apply_outcomes(data_, outcomes, records_, changed)) return out_of_memory();
  if (!changed && file_existed_) return 0;
  return save_file();
}

// FILE replaced by the list, unless another writer, one that does not take
// the lock, changed it since it was read.
int Local::save_file() {
  FileOps posix;
  struct stat now {};
  bool exists = ::stat(file_.c_str(), &now) == 0;
  // With a known identity the file must still exist and match it; without one it must still be
  // missing, so a file that appeared during the sync is refused too.
  if (data_.known_file ? !exists || !FileIdentity(now).unchanged(data_.known_file->identity) : exists) {
    report(shown_name(file_) + " changed while it was synced; it is left as it was; sync it again");
    return 1;
  }
  SaveOutcome saved = save_book(data_, posix, false, &lock_);
  if (saved == SaveResult::Saved) return file_existed_ = true, 0;
  report(saved.failure.text() + "; it is left as it was");
  return 1;
}

int Local::save_state(const StateRefs& next) {
  if (holds_state(state_path_, next)) return 0;
  std::optional<Failure> failure = write_state(state_path_, next);
  if (failure) report(*failure);
  return failure ? 1 : 0;
}

void Local::end_journal() { ::unlink(journal_path_.c_str()); }

int Local::damaged(const std::string& why) {
  report(shown_name(state_path_) + " is damaged: " + why + "; move it away to sync afresh");
  return 1;
}

int Local::out_of_memory() {
  report("out of memory; " + shown_name(file_) + " is left as it was");
  return 1;
}
