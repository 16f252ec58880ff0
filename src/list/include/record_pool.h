// Records made from large blocks and given back to them for reuse.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "record.h"

// Gives a record back to the block it was made from, for the next record made.
struct RecordDeleter {
  void operator()(address* record) const noexcept;
};
// A record that belongs to its holder and to no list.
using RecordPtr = std::unique_ptr<address, RecordDeleter>;
// Gives back `first` and every record after it along Next.
void give_back_chain(address* first);

struct RecordBlock;

// Fixed-size blocks of records, each mapped at once, and the records given
// back to them. A record finds its pool from the block it lies in.
class RecordPool {
 public:
  // `allowance`, when given, is how many more records may be made (negative:
  // no limit), counted down as they are.
  explicit constexpr RecordPool(long* allowance = nullptr) : allowance_(allowance) {}
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;
  ~RecordPool();  // unmaps the blocks, whatever still lies in them

  address* make();  // zero-filled; nullptr when no memory
  // Up to `wanted` zero-filled records side by side, fewer at the end of a
  // block; none when no memory.
  std::span<address> make_run(std::size_t wanted);
  void give_back(address* record);
  // About how many records runs will be asked for, so that the part of a
  // block they will fill is made present when the block is mapped.
  void expect(std::size_t records) { expected_ = records; }
  // Takes `records` made elsewhere off the allowance; false, and nothing
  // taken, when fewer are allowed.
  bool charge(std::size_t records);
  // Takes over the blocks of `other`, with every record in them.
  void adopt(RecordPool& other);
  void release();  // unmaps every block: no record of them may be in use
  [[nodiscard]] std::size_t in_use() const { return in_use_; }

 private:
  bool add_block();
  void forget();  // holds no block any more
  std::size_t allowed(std::size_t wanted);

  long* allowance_;
  RecordBlock* blocks_ = nullptr;  // the newest first
  address* free_ = nullptr;        // given back, linked through Next
  address* unused_ = nullptr;      // never handed out yet, the rest of one block
  std::size_t unused_count_ = 0;
  std::size_t in_use_ = 0;
  std::size_t expected_ = 0;  // records still expected in runs
};
