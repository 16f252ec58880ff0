// The ordered address list: name keys, insertion, look-up and unlinking.
#include "list.h"

#include <cstring>
#include <new>
#include <utility>

address* FirstRecord = nullptr;
address* Last = nullptr;

namespace {

long allocations_left = -1;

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

void free_chain(address* record) {
  while (record) delete std::exchange(record, record->Next);
}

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

address* store_record(address* insertee, address* first) {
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

std::unique_ptr<address> new_record() {
  if (allocations_left == 0) return nullptr;
  if (allocations_left > 0) --allocations_left;
  return std::unique_ptr<address>(new (std::nothrow) address{});
}

void release_list() {
  free_chain(FirstRecord);
  FirstRecord = Last = nullptr;
}

void limit_record_allocations(long count) { allocations_left = count; }

RecordChain::~RecordChain() { free_chain(first_); }

void RecordChain::append(std::unique_ptr<address> record) {
  address* added = record.release();
  added->Next = nullptr;
  added->Prior = last_;
  (last_ ? last_->Next : first_) = added;
  last_ = added;
  ++size_;
}

void RecordChain::replace_list() {
  release_list();
  FirstRecord = std::exchange(first_, nullptr);
  Last = std::exchange(last_, nullptr);
  size_ = 0;
}
