// The address record and the list that holds the records in name order.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// One address. The seven text fields are the record's 118-byte file image;
// each holds a byte string ended by a zero byte inside the field.
struct address {
  char FirstName[15];
  char LastName[15];
  char Street[40];
  char City[20];
  char State[3];
  char Zip[10];
  char Phone[15];
  address* Next;
  address* Prior;
};
inline constexpr std::size_t RecordTextBytes = 118;
static_assert(offsetof(address, Phone) + sizeof(address::Phone) == RecordTextBytes);

// Head and tail of the list: both empty or both set.
extern address* FirstRecord;
extern address* Last;
// Whether the list holds records not yet saved: set by a completed Add, a
// Remove and an Edit that altered bytes; cleared by a successful save or load.
extern bool ListChanged;

// Links `insertee` in front of the first record whose name key is greater
// than or equal to its own and returns the new head. `insertee` is a record
// made by new_record, or one just taken out; the list owns it now.
address* store_record(address* insertee, address* first);
// The first record, from the head, whose names equal the given ones without
// regard to case; nullptr when none does.
address* find_record(std::string_view sfirst, std::string_view slast);
// Takes `record` out of the list; its own links are left as they were.
void unlink_record(address* record);

// The text of a fixed-width field: its bytes before the first zero byte,
// never more than its width.
std::string_view field_text(const char* field, std::size_t width);
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  return field_text(field, N);
}

// The name comparison: zero when equal, negative when `left` sorts first.
int compare_names(std::string_view left, std::string_view right);
// The key store_record orders by, to be compared with compare_names.
std::string name_key(const address& record);
// The same key written into `key`, without a string, the bytes past it set
// too; returns its length.
std::size_t write_name_key(const address& record, char (&key)[32]);

// ---- Records: made from large blocks the list keeps, given back for reuse

// Gives a record back to the block it was made from, for the next new_record.
struct RecordDeleter {
  void operator()(address* record) const noexcept;
};
// A record that belongs to its holder and to no list.
using RecordPtr = std::unique_ptr<address, RecordDeleter>;

// A zero-filled record, the one given back last if there is one; nullptr
// when memory has run out.
RecordPtr new_record();
// store_record with FirstRecord, which it updates; returns the record, the list's now.
address* link_record(RecordPtr insertee);
// unlink_record, the record given to the caller.
RecordPtr take_record(address* record);
// Gives back every record of the list and leaves it empty. When no record
// is held outside the list, this is a few calls to free whole blocks.
void release_list();
// Lets only `count` more records be made (a negative count: no limit), so
// that running out of memory can be tried.
void limit_record_allocations(long count);
// Records made by new_record and not given back, the list's included.
std::size_t records_in_use();

struct RecordBlock;

// Fixed-size blocks of records, each mapped at once, and the records given
// back to them. A record finds its pool from the block it lies in.
class RecordPool {
 public:
  constexpr RecordPool() = default;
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

  RecordBlock* blocks_ = nullptr;  // the newest first
  address* free_ = nullptr;        // given back, linked through Next
  address* unused_ = nullptr;      // never handed out yet, the rest of one block
  std::size_t unused_count_ = 0;
  std::size_t in_use_ = 0;
  std::size_t expected_ = 0;  // records still expected in runs
};

// Records linked in the order they are appended, owned together until they
// become the list.
class RecordChain {
 public:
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
  long size() const { return size_; }
  address* first() const { return first_; }
  // Frees the list and makes these records the list, in their order.
  void replace_list();

 private:
  RecordPool pool_;
  address* first_ = nullptr;
  address* last_ = nullptr;
  long size_ = 0;
};
