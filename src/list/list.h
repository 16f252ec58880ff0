// The address record and the address list that holds the records in name order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// One address. The seven text fields are the first 118 bytes of the record's
// file image, the id the last four; each text holds a byte string ended by a
// zero byte inside the field.
struct address {
  char FirstName[15];
  char LastName[15];
  char Street[40];
  char City[20];
  char State[3];
  char Zip[10];
  char Phone[15];
  std::uint32_t Id;  // which record this is, kept across edits; 0 for none
  address* Next;
  address* Prior;
};
inline constexpr std::size_t RecordTextBytes = 118;
static_assert(offsetof(address, Phone) + sizeof(address::Phone) == RecordTextBytes);

// The text of a fixed-width field: its bytes before the first zero byte,
// never more than its width.
std::string_view field_text(const char* field, std::size_t width);
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  return field_text(field, N);
}

// The name comparison, the one that orders the list: zero when equal,
// negative when `left` sorts first.
int compare_names(std::string_view left, std::string_view right);
// The key the list orders by, to be compared with compare_names.
std::string name_key(const address& record);

// ---- Records: made from large blocks, given back for reuse

// Gives a record back to the block it was made from, for the next record made.
struct RecordDeleter {
  void operator()(address* record) const noexcept;
};
// A record that belongs to its holder and to no list.
using RecordPtr = std::unique_ptr<address, RecordDeleter>;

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
  // About how many records runs will be asked for, so that blocks about to be
  // filled are mapped whole (in huge pages where the system has them).
  void expect(std::size_t records) { expected_ = records; }
  // Takes over the blocks of `other`, with every record in them.
  void adopt(RecordPool& other);
  void release();  // unmaps every block: no record of them may be in use
  std::size_t in_use() const { return in_use_; }

 private:
  bool map_block();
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

class RecordChain;

// ---- The address list

// The records in name order, from FirstRecord along Next to Last, and the
// blocks they are made from. Every record of the list belongs to it.
class AddressList {
 public:
  AddressList() = default;
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  ~AddressList() { release_list(); }

  // Head and tail of the list: both empty or both set.
  address* FirstRecord = nullptr;
  address* Last = nullptr;
  // Whether the list holds records not yet saved: set by a completed Add, a
  // Remove and an Edit that altered bytes; cleared by a successful save or load.
  bool ListChanged = false;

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
  address* find_record(std::string_view sfirst, std::string_view slast) const;
  // Takes `record` out of the list and gives it to the caller; its own links
  // are left as they were.
  RecordPtr take_record(address* record);
  // Frees the list and makes the records of `chain` the list, in their order.
  void replace_list(RecordChain& chain);
  // Gives back every record of the list and leaves it empty. When no record
  // is held outside the list, this is a few calls to free whole blocks.
  void release_list();
  // Records in the list.
  std::size_t size() const { return length_; }

  // Lets only `count` more records be made, by this list and its chains (a
  // negative count: no limit), so that running out of memory can be tried.
  void limit_record_allocations(long count) { allowance_ = count; }
  // Records made from the list's blocks and not given back, the list's included.
  std::size_t records_in_use() const { return pool_.in_use(); }

 private:
  friend class RecordChain;
  void unlink_record(address* record);

  long allowance_ = -1;
  RecordPool pool_{&allowance_};
  std::size_t length_ = 0;
};

// Records linked in the order they are appended, owned together until they
// become part of a list.
class RecordChain {
 public:
  // Records made for `list`, under its allocation limit.
  explicit RecordChain(AddressList& list) : pool_(&list.allowance_) {}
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
  long size() const { return size_; }
  address* first() const { return first_; }

 private:
  friend class AddressList;
  // The records and their blocks are the list's now.
  void hand_over(RecordPool& to);

  RecordPool pool_;
  address* first_ = nullptr;
  address* last_ = nullptr;
  long size_ = 0;
};
