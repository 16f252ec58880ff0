// The address list: name keys, insertion, look-up and unlinking, and the
// blocks its records are made from.
#include "list.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The name key: the last name left-justified in 16 columns, filled out with
// spaces, then the first name.
constexpr char Spaces[] = "                              ";
static_assert(sizeof(Spaces) == 31);

struct NameKey {
  char buffer[32];
  std::size_t size;
  explicit NameKey(const address& record) {
    std::memcpy(buffer, Spaces, sizeof Spaces);
    std::string_view last = field_text(record.LastName);
    std::memcpy(buffer, last.data(), last.size());
    std::string_view first = field_text(record.FirstName);
    std::memcpy(buffer + 16, first.data(), first.size());
    size = 16 + first.size();
    buffer[size] = '\0';
  }
  std::string_view text() const { return {buffer, size}; }
};

int compare_keys(const NameKey& left, const NameKey& right) { return compare_names(left.text(), right.text()); }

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

// ---- The list

address* AddressList::store_record(RecordPtr insertee) {
  address* record = insertee.release();
  ++length_;
  if (!Last) {
    record->Next = record->Prior = nullptr;
    FirstRecord = Last = record;
    return record;
  }
  NameKey key(*record);
  for (address* next_to_compare = FirstRecord; next_to_compare; next_to_compare = next_to_compare->Next) {
    if (compare_keys(NameKey(*next_to_compare), key) >= 0) {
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
  struct Added {
    NameKey key;
    address* record;
  };
  std::vector<Added> sorted;
  sorted.reserve(static_cast<std::size_t>(added.size()));
  for (address* record = added.first(); record; record = record->Next) sorted.push_back({NameKey(*record), record});
  std::reverse(sorted.begin(), sorted.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Added& a, const Added& b) { return compare_keys(a.key, b.key) < 0; });
  address* head = nullptr;
  address* tail = nullptr;
  auto append = [&](address* record) {
    record->Prior = tail;
    tail = (tail ? tail->Next : head) = record;
  };
  auto next = sorted.begin();
  std::optional<NameKey> highest;
  for (address* record = FirstRecord; record; record = record->Next) {
    NameKey key(*record);
    if (!highest || compare_keys(key, *highest) > 0) {
      for (; next != sorted.end() && compare_keys(key, next->key) >= 0; ++next) append(next->record);
      highest = key;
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

// Fewer than `wanted` when the allocation limit is near.
std::size_t RecordPool::allowed(std::size_t wanted) {
  if (!allowance_ || *allowance_ < 0) return wanted;
  wanted = std::min(wanted, static_cast<std::size_t>(*allowance_));
  *allowance_ -= static_cast<long>(wanted);
  return wanted;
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

RecordPtr AddressList::new_record() { return RecordPtr(pool_.make()); }

RecordPtr AddressList::take_record(address* record) {
  unlink_record(record);
  return RecordPtr(record);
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

void AddressList::replace_list(RecordChain& chain) {
  release_list();
  FirstRecord = chain.first_;
  Last = chain.last_;
  length_ = static_cast<std::size_t>(chain.size_);
  chain.hand_over(pool_);
}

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

void RecordChain::hand_over(RecordPool& to) {
  to.adopt(pool_);
  first_ = last_ = nullptr;
  size_ = 0;
}
