// The address list: the records in name order, and the blocks they are made from.
#pragma once

#include <cstddef>
#include <string_view>

#include "record.h"
#include "record_chain.h"
#include "record_pool.h"

// The records in name order, from FirstRecord along Next to Last, and the
// blocks they are made from. Every record of the list belongs to it.
class AddressList {
 public:
  AddressList() = default;
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  ~AddressList() { release_list(); }

  // NOLINTBEGIN(misc-non-private-member-variables-in-classes): the commands
  // walk the list from its ends and mark it changed; only the list relinks.
  // Head and tail of the list: both empty or both set.
  address* FirstRecord = nullptr;
  address* Last = nullptr;
  // Whether the list holds records not yet saved: set by a completed Add, a
  // Remove and an Edit that altered bytes; cleared by a successful save or load.
  bool ListChanged = false;
  // NOLINTEND(misc-non-private-member-variables-in-classes)

  // A zero-filled record, the one given back last if there is one; nullptr
  // when memory has run out.
  RecordPtr new_record();
  // Links `insertee` in front of the first record whose name key is greater
  // than or equal to its own; returns it, the list's now.
  address* store_record(RecordPtr insertee);
  // Links every record of `added` at its place, exactly where store_record
  // of each in the chain's order would put it, in one pass over the list;
  // the chain is left empty.
  void store_records(RecordChain& added);
  // The first record, from the head, whose names equal the given ones without
  // regard to case; nullptr when none does.
  [[nodiscard]] address* find_record(std::string_view sfirst, std::string_view slast) const;
  // Takes `record` out of the list and gives it to the caller; its own links
  // are left as they were.
  RecordPtr take_record(address* record);
  // Frees the list and makes the records of `chain` the list, in their order.
  void replace_list(RecordChain& chain);
  // Gives back every record of the list and leaves it empty. When no record
  // is held outside the list, this is a few calls to free whole blocks.
  void release_list();
  // Records in the list.
  [[nodiscard]] std::size_t size() const { return length_; }

 private:
  friend class RecordChain;
  friend struct ListTestAccess;  // list_testing.h: the allocation limit, the records in use
  void unlink_record(address* record);

  // How many more records this list and its chains may make; negative: no limit.
  long allowance_ = -1;
  RecordPool pool_{&allowance_};
  std::size_t length_ = 0;
};
