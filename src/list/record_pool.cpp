// Blocks of records: a block's head, then its records; records made from
// the blocks and given back to them.
#include "record_pool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "block_memory.h"

// The head of each block; the records follow it.
struct RecordBlock {
  RecordPool* pool;
  RecordBlock* next;
};

namespace {

constexpr std::size_t RecordsPerBlock = (BlockBytes - sizeof(RecordBlock)) / sizeof(address);
constexpr std::size_t RecordsOffset = BlockBytes - RecordsPerBlock * sizeof(address);
static_assert(RecordsOffset >= sizeof(RecordBlock) && RecordsOffset % alignof(address) == 0);

// A block lies at a multiple of its size: a record's block is its address
// rounded down.
RecordBlock* block_of(const address* record) {
  return reinterpret_cast<RecordBlock*>(reinterpret_cast<std::uintptr_t>(record) & ~(BlockBytes - 1));
}

address* records_of(RecordBlock* block) {
  return reinterpret_cast<address*>(reinterpret_cast<char*>(block) + RecordsOffset);
}

}  // namespace

void RecordDeleter::operator()(address* record) const noexcept { block_of(record)->pool->give_back(record); }

void give_back_chain(address* first) {
  while (first) RecordDeleter()(std::exchange(first, first->Next));
}

RecordPool::~RecordPool() { release(); }

// The records expected, as far as they fill the block, are made present with it.
bool RecordPool::add_block() {
  std::size_t expected = std::min(expected_, RecordsPerBlock);
  void* memory = map_block(expected > 0 ? RecordsOffset + expected * sizeof(address) : 0);
  if (!memory) return false;
  auto* block = static_cast<RecordBlock*>(memory);
  *block = RecordBlock{this, blocks_};
  blocks_ = block;
  unused_ = records_of(block);
  unused_count_ = RecordsPerBlock;
  poison(unused_, RecordsPerBlock * sizeof(address));
  return true;
}

// Fewer than `wanted` when the allocation limit is near.
std::size_t RecordPool::allowed(std::size_t wanted) {
  if (!allowance_ || *allowance_ < 0) return wanted;
  wanted = std::min(wanted, static_cast<std::size_t>(*allowance_));
  *allowance_ -= static_cast<long>(wanted);
  return wanted;
}

bool RecordPool::charge(std::size_t records) {
  if (!allowance_ || *allowance_ < 0) return true;
  if (static_cast<std::size_t>(*allowance_) < records) return false;
  *allowance_ -= static_cast<long>(records);
  return true;
}

address* RecordPool::make() {
  if (allowed(1) == 0) return nullptr;
  address* record = free_;
  if (record) {
    unpoison(record, sizeof *record);
    free_ = record->Next;
    std::memset(record, 0, sizeof *record);
  } else {
    if (unused_count_ == 0 && !add_block()) return nullptr;
    record = unused_++;
    --unused_count_;
    unpoison(record, sizeof *record);
  }
  ++in_use_;
  return record;
}

std::span<address> RecordPool::make_run(std::size_t wanted) {
  if (unused_count_ == 0 && !add_block()) return {};
  std::size_t count = allowed(std::min(wanted, unused_count_));
  std::span<address> run(unused_, count);
  unused_ += count;
  unused_count_ -= count;
  in_use_ += count;
  expected_ -= std::min(expected_, count);
  unpoison(run.data(), run.size_bytes());
  return run;
}

void RecordPool::give_back(address* record) {
  record->Next = free_;
  free_ = record;
  --in_use_;
  poison(record, sizeof *record);
}

void RecordPool::adopt(RecordPool& other) {
  if (!other.blocks_) return;
  RecordBlock* last = other.blocks_;
  for (RecordBlock* block = other.blocks_; block; block = block->next) {
    block->pool = this;
    last = block;
  }
  last->next = blocks_;
  blocks_ = other.blocks_;
  // Of the two runs of unused records the longer goes on being handed out;
  // the other lies unused until the blocks go.
  if (other.unused_count_ > unused_count_) {
    unused_ = other.unused_;
    unused_count_ = other.unused_count_;
  }
  in_use_ += other.in_use_;
  while (address* record = other.free_) {
    unpoison(record, sizeof *record);
    other.free_ = record->Next;
    ++in_use_;
    give_back(record);
  }
  other.forget();
}

void RecordPool::release() {
  while (RecordBlock* block = blocks_) {
    blocks_ = block->next;
    unmap_block(block);
  }
  forget();
}

void RecordPool::forget() {
  blocks_ = nullptr;
  free_ = unused_ = nullptr;
  unused_count_ = in_use_ = expected_ = 0;
}
