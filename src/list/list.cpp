// The ordered address list: name keys, insertion, look-up and unlinking.
#include "list.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

address* FirstRecord = nullptr;
address* Last = nullptr;
bool ListChanged = false;

namespace {

long allocations_left = -1;
constinit RecordPool list_pool;
std::size_t list_length = 0;  // records in the list: with list_pool.in_use(), tells whether any is held elsewhere

// The name key: the last name left-justified in 16 columns, filled out with
// spaces, then the first name.
constexpr char Spaces[] = "                              ";
static_assert(sizeof(Spaces) == 31);

struct NameKey {
  char buffer[32];
  explicit NameKey(const address& record) {
    std::memcpy(buffer, Spaces, sizeof Spaces);
    std::string_view last = field_text(record.LastName);
    std::memcpy(buffer, last.data(), last.size());
    std::string_view first = field_text(record.FirstName);
    std::memcpy(buffer + 16, first.data(), first.size());
    buffer[16 + first.size()] = '\0';
  }
  std::string_view text() const { return buffer; }
};

// Fewer than `wanted` when the allocation limit is near.
std::size_t allowed(std::size_t wanted) {
  if (allocations_left < 0) return wanted;
  wanted = std::min(wanted, static_cast<std::size_t>(allocations_left));
  allocations_left -= static_cast<long>(wanted);
  return wanted;
}

void give_back_chain(address* record) {
  while (record) RecordDeleter()(std::exchange(record, record->Next));
}

// Under AddressSanitizer a record that is not in use cannot be touched;
// elsewhere these do nothing.
void poison(void* memory, std::size_t bytes) { ASAN_POISON_MEMORY_REGION(memory, bytes); }
void unpoison(void* memory, std::size_t bytes) { ASAN_UNPOISON_MEMORY_REGION(memory, bytes); }

}  // namespace

std::string_view field_text(const char* field, std::size_t width) {
  const void* zero = std::memchr(field, 0, width);
  return {field, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : width};
}

int compare_names(std::string_view left, std::string_view right) {
  for (std::size_t i = 0;; ++i) {
    if (i == left.size()) return i == right.size() ? 0 : -1;
    unsigned l = static_cast<unsigned char>(left[i]);
    unsigned r = i < right.size() ? static_cast<unsigned char>(right[i]) : 0;
    if (l == r) continue;
    if (l >= 'a' && l <= 'z') l -= 32;
    if (r >= 'a' && r <= 'z') r -= 32;
    if (l != r) return static_cast<int>(l) - static_cast<int>(r);
  }
}

std::string name_key(const address& record) { return std::string(NameKey(record).text()); }

std::size_t write_name_key(const address& record, char (&key)[32]) {
  NameKey name(record);
  std::memcpy(key, name.buffer, sizeof key);
  return name.text().size();
}

address* store_record(address* insertee, address* first) {
  ++list_length;
  if (!Last) {
    insertee->Next = insertee->Prior = nullptr;
    Last = insertee;
    return insertee;
  }
  NameKey insert_buffer(*insertee);
  address* old = nullptr;
  for (address* next_to_compare = first; next_to_compare; next_to_compare = next_to_compare->Next) {
    NameKey next_buffer(*next_to_compare);
    if (compare_names(next_buffer.text(), insert_buffer.text()) >= 0) {
      insertee->Next = next_to_compare;
      insertee->Prior = next_to_compare->Prior;
      next_to_compare->Prior = insertee;
      if (!insertee->Prior) return insertee;
      insertee->Prior->Next = insertee;
      return first;
    }
    old = next_to_compare;
  }
  old->Next = insertee;
  insertee->Next = nullptr;
  insertee->Prior = old;
  Last = insertee;
  return first;
}

address* find_record(std::string_view sfirst, std::string_view slast) {
  for (address* record = FirstRecord; record; record = record->Next)
    if (compare_names(slast, field_text(record->LastName)) == 0 &&
        compare_names(sfirst, field_text(record->FirstName)) == 0)
      return record;
  return nullptr;
}

void unlink_record(address* record) {
  --list_length;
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

// ---- Blocks of records

// One huge page: a block is mapped in one call and, when it is to be filled
// at once, populated in one call and backed by a single page.
constexpr std::size_t BlockBytes = std::size_t{2} << 20;

// The head of each block; the records follow it.
struct RecordBlock {
  RecordPool* pool;
  RecordBlock* next;
};
constexpr std::size_t RecordsPerBlock = (BlockBytes - sizeof(RecordBlock)) / sizeof(address);
constexpr std::size_t RecordsOffset = BlockBytes - RecordsPerBlock * sizeof(address);
static_assert(RecordsOffset >= sizeof(RecordBlock) && RecordsOffset % alignof(address) == 0);

namespace {

RecordBlock* block_of(const address* record) {
  return reinterpret_cast<RecordBlock*>(reinterpret_cast<std::uintptr_t>(record) & ~(BlockBytes - 1));
}

address* records_of(RecordBlock* block) {
  return reinterpret_cast<address*>(reinterpret_cast<char*>(block) + RecordsOffset);
}

// A block at a multiple of its size, so that a record's block is its address
// rounded down; nullptr when there is no memory for it.
void* map_aligned_block() {
  void* mapped = ::mmap(nullptr, 2 * BlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(mapped);
  std::uintptr_t aligned = (start + BlockBytes - 1) & ~(BlockBytes - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  ::munmap(reinterpret_cast<void*>(aligned + BlockBytes), start + BlockBytes - aligned);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

RecordPool::~RecordPool() { release(); }

// The first pages of a block are touched in one call: all of them when the
// records expected fill it, which then also asks for a huge page.
bool RecordPool::map_block() {
  void* memory = map_aligned_block();
  if (!memory) return false;
  std::size_t expected = std::min(expected_, RecordsPerBlock);
  if (expected == RecordsPerBlock) ::madvise(memory, BlockBytes, MADV_HUGEPAGE);
  if (expected > 0) ::madvise(memory, RecordsOffset + expected * sizeof(address), MADV_POPULATE_WRITE);
  auto* block = static_cast<RecordBlock*>(memory);
  *block = RecordBlock{this, blocks_};
  blocks_ = block;
  unused_ = records_of(block);
  unused_count_ = RecordsPerBlock;
  poison(unused_, RecordsPerBlock * sizeof(address));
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
    if (unused_count_ == 0 && !map_block()) return nullptr;
    record = unused_++;
    --unused_count_;
    unpoison(record, sizeof *record);
  }
  ++in_use_;
  return record;
}

std::span<address> RecordPool::make_run(std::size_t wanted) {
  if (unused_count_ == 0 && !map_block()) return {};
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
    unpoison(block, BlockBytes);  // the next mapping here must start clean
    ::munmap(block, BlockBytes);
  }
  forget();
}

void RecordPool::forget() {
  blocks_ = nullptr;
  free_ = unused_ = nullptr;
  unused_count_ = in_use_ = expected_ = 0;
}

// ---- Making and giving back records

void RecordDeleter::operator()(address* record) const noexcept { block_of(record)->pool->give_back(record); }

RecordPtr new_record() { return RecordPtr(list_pool.make()); }

address* link_record(RecordPtr insertee) {
  address* record = insertee.release();
  FirstRecord = store_record(record, FirstRecord);
  return record;
}

RecordPtr take_record(address* record) {
  unlink_record(record);
  return RecordPtr(record);
}

// With no record held outside the list, its blocks go whole; otherwise each
// record of the list goes back on its own.
void release_list() {
  if (list_pool.in_use() == list_length) {
    list_pool.release();
  } else {
    give_back_chain(FirstRecord);
    if (list_pool.in_use() == 0) list_pool.release();
  }
  FirstRecord = Last = nullptr;
  list_length = 0;
}

void limit_record_allocations(long count) { allocations_left = count; }

std::size_t records_in_use() { return list_pool.in_use(); }

// ---- Chains

RecordChain::~RecordChain() {
  if (pool_.in_use() != static_cast<std::size_t>(size_)) give_back_chain(first_);
}

std::span<address> RecordChain::extend(std::size_t wanted) {
  std::span<address> run = pool_.make_run(wanted);
  for (address& record : run) {
    record.Prior = last_;
    (last_ ? last_->Next : first_) = &record;
    last_ = &record;
  }
  size_ += static_cast<long>(run.size());
  return run;
}

void RecordChain::append(RecordPtr record) {
  address* added = record.release();
  added->Next = nullptr;
  added->Prior = last_;
  (last_ ? last_->Next : first_) = added;
  last_ = added;
  ++size_;
}

void RecordChain::replace_list() {
  release_list();
  list_pool.adopt(pool_);
  FirstRecord = std::exchange(first_, nullptr);
  Last = std::exchange(last_, nullptr);
  list_length = static_cast<std::size_t>(std::exchange(size_, 0));
}
