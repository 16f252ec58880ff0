// Records linked in the order they are appended, before they join a list.
#pragma once

#include <cstddef>
#include <span>

#include "record.h"
#include "record_pool.h"

class AddressList;

// Records linked in the order they are appended, owned together until they
// become part of a list.
class RecordChain {
 public:
  // Records made for `list`, under its allocation limit.
  explicit RecordChain(AddressList& list);
  // Records under no limit of their own, to be spliced into a chain that
  // has its list's.
  RecordChain() = default;
  RecordChain(const RecordChain&) = delete;
  RecordChain& operator=(const RecordChain&) = delete;
  ~RecordChain();

  // About how many records are coming: blocks are then mapped to suit.
  void expect(std::size_t records) { pool_.expect(records); }
  // Up to `wanted` new zero-filled records at the tail, side by side in
  // memory, for the caller to fill; fewer at the end of a block, none when
  // memory has run out.
  std::span<address> extend(std::size_t wanted);
  void append(RecordPtr record);
  // Moves every record of `other`, with its blocks, to the tail, leaving it
  // empty; false, and nothing moved, when the limit allows fewer records.
  bool splice(RecordChain& other);
  [[nodiscard]] long size() const { return size_; }
  [[nodiscard]] address* first() const { return first_; }

 private:
  friend class AddressList;
  // The records and their blocks are the list's now.
  void hand_over(RecordPool& to);

  RecordPool pool_;
  address* first_ = nullptr;
  address* last_ = nullptr;
  long size_ = 0;
};
