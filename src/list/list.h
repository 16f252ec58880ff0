// The address record and the list that holds the records in name order.
#pragma once

#include <cstddef>
#include <memory>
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

// Links `insertee` in front of the first record whose name key is greater
// than or equal to its own and returns the new head. The list owns it now.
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

// A zero-filled record; nullptr when memory has run out.
std::unique_ptr<address> new_record();
// Frees every record of the list and leaves it empty.
void release_list();
// Lets only `count` more records be made (a negative count: no limit), so
// that running out of memory can be tried.
void limit_record_allocations(long count);

// Records linked in the order they are appended, owned together until they
// become the list.
class RecordChain {
 public:
  RecordChain() = default;
  RecordChain(const RecordChain&) = delete;
  RecordChain& operator=(const RecordChain&) = delete;
  ~RecordChain();

  void append(std::unique_ptr<address> record);
  long size() const { return size_; }
  address* first() const { return first_; }
  // Frees the list and makes these records the list, in their order.
  void replace_list();

 private:
  address* first_ = nullptr;
  address* last_ = nullptr;
  long size_ = 0;
};
