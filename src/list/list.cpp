// The address list: insertion in name order, look-up, unlinking, and the
// list's records made and given back.
#include "list.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "name_order.h"

RecordPtr AddressList::new_record() { return RecordPtr(pool_.make()); }

address* AddressList::store_record(RecordPtr insertee) {
  address* record = insertee.release();
  ++length_;
  if (!Last) {
    record->Next = nullptr;
    record->Prior = nullptr;
    FirstRecord = Last = record;
    return record;
  }
  RankedRecord key(record);
  for (address* next_to_compare = FirstRecord; next_to_compare; next_to_compare = next_to_compare->Next) {
    if (compare_ranked(RankedRecord(next_to_compare), key) >= 0) {
      record->Next = next_to_compare;
      record->Prior = next_to_compare->Prior;
      next_to_compare->Prior = record;
      (record->Prior ? record->Prior->Next : FirstRecord) = record;
      return record;
    }
  }
  Last->Next = record;
  record->Next = nullptr;
  record->Prior = Last;
  Last = record;
  return record;
}

// Linked in one at a time, each added record would go in front of the first
// record whose key is not below its own, and a later one in front of an
// equal earlier one. So the added records are sorted, equal ones latest
// first, and each goes in front of the first record of the list whose key
// is not below its own, which is always one whose key is above all before it.
void AddressList::store_records(RecordChain& added) {
  std::vector<RankedRecord> sorted;
  sorted.reserve(static_cast<std::size_t>(added.size()));
  for (address* record = added.first(); record; record = record->Next) sorted.emplace_back(record);
  std::reverse(sorted.begin(), sorted.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const RankedRecord& a, const RankedRecord& b) { return compare_ranked(a, b) < 0; });
  address* head = nullptr;
  address* tail = nullptr;
  auto append = [&](address* record) {
    record->Prior = tail;
    tail = (tail ? tail->Next : head) = record;
  };
  auto next = sorted.begin();
  std::optional<RankedRecord> highest;
  for (address* record = FirstRecord; record; record = record->Next) {
    RankedRecord ranked(record);
    if (!highest || compare_ranked(ranked, *highest) > 0) {
      for (; next != sorted.end() && compare_ranked(ranked, *next) >= 0; ++next) append(next->record);
      highest = ranked;
    }
    append(record);
  }
  for (; next != sorted.end(); ++next) append(next->record);
  if (tail) tail->Next = nullptr;
  FirstRecord = head;
  Last = tail;
  length_ += sorted.size();
  added.hand_over(pool_);
}

address* AddressList::find_record(std::string_view sfirst, std::string_view slast) const {
  for (address* record = FirstRecord; record; record = record->Next)
    if (compare_names(slast, field_text(record->LastName)) == 0 &&
        compare_names(sfirst, field_text(record->FirstName)) == 0)
      return record;
  return nullptr;
}

RecordPtr AddressList::take_record(address* record) {
  unlink_record(record);
  return RecordPtr(record);
}

void AddressList::unlink_record(address* record) {
  --length_;
  if (record == FirstRecord) {
    FirstRecord = record->Next;
    if (FirstRecord)
      FirstRecord->Prior = nullptr;
    else
      Last = nullptr;
    return;
  }
  record->Prior->Next = record->Next;
  if (record == Last)
    Last = record->Prior;
  else
    record->Next->Prior = record->Prior;
}

void AddressList::replace_list(RecordChain& chain) {
  release_list();
  FirstRecord = chain.first_;
  Last = chain.last_;
  length_ = static_cast<std::size_t>(chain.size_);
  chain.hand_over(pool_);
}

// With no record held outside the list, its blocks go whole; otherwise each
// record of the list goes back on its own.
void AddressList::release_list() {
  if (pool_.in_use() == length_) {
    pool_.release();
  } else {
    give_back_chain(FirstRecord);
    if (pool_.in_use() == 0) pool_.release();
  }
  FirstRecord = Last = nullptr;
  length_ = 0;
}
