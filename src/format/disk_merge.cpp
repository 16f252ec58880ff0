// The three-way merge of a data file's records: as read, as the list holds
// them now, and as the file on disk holds them now.
#include "disk_merge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "read_records.h"

namespace {

struct FieldSpan {
  std::size_t offset, width;
};
constexpr FieldSpan record_fields[] = {
    {offsetof(address, FirstName), sizeof(address::FirstName)}, {offsetof(address, LastName), sizeof(address::LastName)},
    {offsetof(address, Street), sizeof(address::Street)},       {offsetof(address, City), sizeof(address::City)},
    {offsetof(address, State), sizeof(address::State)},         {offsetof(address, Zip), sizeof(address::Zip)},
    {offsetof(address, Phone), sizeof(address::Phone)},
};

// A record's 118 text bytes, every one of them.
std::string_view text_of(const address& record) { return {record.FirstName, RecordTextBytes}; }

bool same_field(const address& a, const address& b, const FieldSpan& field) {
  return std::memcmp(reinterpret_cast<const char*>(&a) + field.offset,
                     reinterpret_cast<const char*>(&b) + field.offset, field.width) == 0;
}

// One side's records: those with an id by their id (an id that repeats
// counts as none), the others by their text.
struct Side {
  std::unordered_map<std::uint32_t, address*> by_id;
  std::unordered_map<std::string_view, std::vector<address*>> by_text;  // the records without an id

  explicit Side(address* first) {
    std::unordered_set<std::uint32_t> repeated;
    for (address* record = first; record; record = record->Next)
      if (record->Id != 0 && !by_id.emplace(record->Id, record).second) repeated.insert(record->Id);
    for (address* record = first; record; record = record->Next)
      if (record->Id == 0 || repeated.contains(record->Id)) by_text[text_of(*record)].push_back(record);
    for (std::uint32_t id : repeated) by_id.erase(id);
  }
  [[nodiscard]] address* with_id(std::uint32_t id) const {
    auto found = by_id.find(id);
    return found == by_id.end() ? nullptr : found->second;
  }
  [[nodiscard]] std::size_t count_of(std::string_view text) const {
    auto found = by_text.find(text);
    return found == by_text.end() ? 0 : found->second.size();
  }
  [[nodiscard]] bool empty() const { return by_id.empty() && by_text.empty(); }
};

// Whether the file on disk can be a later form of the one read: it shares a
// record with it, or the one read held none.
bool related(const Side& base, const Side& disk) {
  if (base.empty()) return true;
  for (const auto& [id, record] : disk.by_id)
    if (base.with_id(id)) return true;
  for (const auto& [text, records] : disk.by_text)
    if (base.count_of(text)) return true;
  return false;
}

// What the merge does to the list, planned before the list is touched, so
// that running out of memory leaves it as it was.
struct Plan {
  std::vector<address*> removed;
  std::vector<std::pair<address*, address>> replaced;  // the record, and its new texts
  std::vector<std::pair<address*, std::uint32_t>> given_ids;
  std::vector<const address*> added;
};

class Planner {
 public:
  Planner(AddressBook& book, const Side& base, const Side& disk) : base_(base), disk_(disk), here_(book.FirstRecord) {}

  Plan run() {
    for (const auto& [id, was] : base_.by_id) plan_known(id, *was);
    for (const auto& [id, now] : disk_.by_id)
      if (!base_.with_id(id)) plan_new(*now);
    for (const auto& [text, records] : disk_.by_text) plan_counted(text, records.size());
    for (const auto& [text, records] : base_.by_text)
      if (!disk_.count_of(text)) plan_counted(text, 0);
    return std::move(plan_);
  }

 private:
  // A record the base knew by its id.
  void plan_known(std::uint32_t id, const address& was) {
    address* now = disk_.with_id(id);
    address* here = here_.with_id(id);
    if (!now) {  // removed there
      if (here && text_of(*here) == text_of(was)) plan_.removed.push_back(here);
      return;
    }
    if (text_of(*now) == text_of(was)) return;
    if (!here)
      plan_.added.push_back(now);
    else
      plan_.replaced.emplace_back(here, text_of(*here) == text_of(was) ? *now : fields_merged(*here, was, *now));
  }

  // A record with an id the base did not know: new there, or one of the
  // base's records without an id that was given one there.
  void plan_new(const address& now) {
    std::string_view text = text_of(now);
    std::size_t& given = given_ids_[text];
    if (base_.count_of(text) > disk_.count_of(text) + given) {
      ++given;
      if (address* here = take_without_id(text)) plan_.given_ids.emplace_back(here, now.Id);
      return;  // not here: it was removed here
    }
    if (!here_.with_id(now.Id)) plan_.added.push_back(&now);
  }

  // The records without an id of one text: the list keeps its own number of
  // them, moved by as many as were added or removed there.
  void plan_counted(std::string_view text, std::size_t there) {
    auto given = given_ids_.find(text);
    std::size_t was = base_.count_of(text) - (given == given_ids_.end() ? 0 : given->second);
    for (; there > was; --there) plan_.added.push_back(disk_.by_text.at(text)[there - 1]);
    for (; was > there; --was)
      if (address* here = take_without_id(text)) plan_.removed.push_back(here);
  }

  // One of the list's records without an id of this text, not to be looked at again.
  address* take_without_id(std::string_view text) {
    auto found = here_.by_text.find(text);
    if (found == here_.by_text.end() || found->second.empty()) return nullptr;
    address* record = found->second.back();
    found->second.pop_back();
    return record;
  }

  static address fields_merged(const address& here, const address& was, const address& now) {
    address merged = here;
    for (const FieldSpan& field : record_fields)
      if (same_field(here, was, field))
        std::memcpy(reinterpret_cast<char*>(&merged) + field.offset, reinterpret_cast<const char*>(&now) + field.offset,
                    field.width);
    return merged;
  }

  const Side& base_;
  const Side& disk_;
  Side here_;
  std::unordered_map<std::string_view, std::size_t> given_ids_;  // texts without an id in the base that have one there
  Plan plan_;
};

// Carries out the plan; false, with the list untouched, when there is no
// memory for the records it adds.
bool carry_out(AddressBook& book, const Plan& plan) {
  std::vector<RecordPtr> made;
  made.reserve(plan.added.size());
  for (std::size_t i = 0; i < plan.added.size(); ++i) {
    made.push_back(book.new_record());
    if (!made.back()) return false;
  }
  for (address* record : plan.removed) book.take_record(record);
  for (const auto& [record, id] : plan.given_ids) record->Id = id;
  for (const auto& [record, texts] : plan.replaced) {
    RecordPtr taken = book.take_record(record);
    std::memcpy(taken.get(), &texts, RecordTextBytes);
    book.store_record(std::move(taken));
  }
  for (std::size_t i = 0; i < plan.added.size(); ++i) {
    std::memcpy(made[i].get(), plan.added[i], RecordTextBytes);
    made[i]->Id = plan.added[i]->Id;
    book.store_record(std::move(made[i]));
  }
  return true;
}

// The records of the file open at `fd`; false when it cannot be read
// whole, a part record included.
bool read_whole(int fd, RecordChain& chain, FileOps& ops, struct stat& status) {
  ReadReport report;
  if (read_records_from(fd, chain, ops, &report) != ReadResult::Loaded || report.part_record) return false;
  status = report.opened;
  return true;
}

}  // namespace

MergeResult merge_disk_changes(AddressBook& book, int disk, FileOps& ops) {
  if (!book.known_file || book.known_file->base.get() < 0 || disk < 0) return MergeResult::NotMergeable;
  AddressBook::KnownFile& known = *book.known_file;
  struct stat base_now {}, disk_now {};
  // A base written over in place since is not the file read any more.
  if (::fstat(known.base.get(), &base_now) != 0 || !FileIdentity(base_now).unchanged(known.identity))
    return MergeResult::NotMergeable;
  try {
    RecordChain base_records, disk_records;
    if (!read_whole(known.base.get(), base_records, ops, base_now) || !read_whole(disk, disk_records, ops, disk_now))
      return MergeResult::NotMergeable;
    Side base(base_records.first()), there(disk_records.first());
    if (FileIdentity(disk_now).same_file(known.identity) || !related(base, there)) return MergeResult::NotMergeable;
    if (!carry_out(book, Planner(book, base, there).run())) return MergeResult::OutOfMemory;
  } catch (const std::bad_alloc&) {
    return MergeResult::OutOfMemory;
  }
  int kept = ::dup(disk);
  book.ListChanged = true;
  book.remember_file(disk_now, false, Descriptor(kept));
  return MergeResult::Merged;
}
