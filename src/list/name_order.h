// The order of the list: by last name, then first name, without regard to
// case. Nothing else compares names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "record.h"

// The name comparison: zero when equal, negative when `left` sorts first.
int compare_names(std::string_view left, std::string_view right);

// The columns of a key that hold the last name.
inline constexpr std::size_t LastNameColumns = 16;
static_assert(sizeof address::LastName <= LastNameColumns);

// The key the list orders a record by: its last name left-justified in
// LastNameColumns, filled out with spaces, then its first name.
class NameKey {
 public:
  explicit NameKey(const address& record);
  [[nodiscard]] std::string_view text() const { return {buffer_, size_}; }

 private:
  char buffer_[LastNameColumns + sizeof address::FirstName];
  std::size_t size_;
};

inline int compare_keys(const NameKey& left, const NameKey& right) { return compare_names(left.text(), right.text()); }

// A record and its place in the name order as two numbers: the key's
// last-name columns, folded and compared as compare_names does, big-endian.
// Only records whose numbers are equal need their first names compared;
// a sort of many records is quicker this way than by their keys.
struct RankedRecord {
  explicit RankedRecord(address* record);
  std::uint64_t high, low;
  address* record;
};
// The order of compare_names on the two records' keys.
int compare_ranked(const RankedRecord& left, const RankedRecord& right);
