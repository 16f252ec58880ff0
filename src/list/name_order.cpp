// The name comparison and the ranked records it orders.
#include "name_order.h"

#include <cstring>

namespace {

// A byte as the name comparison sees it: ASCII letters in upper case (the
// list is built on no layer that has ascii_upper).
unsigned folded(unsigned byte) { return byte >= 'a' && byte <= 'z' ? byte - 32 : byte; }

}  // namespace

// Only the sign of the result counts. Where `right` has run out it reads as a zero byte, so a
// longer `left` sorts after it: "Anna" against "Ann" gives 'A' - 0 = 65, the other way round -1.
int compare_names(std::string_view left, std::string_view right) {
  for (std::size_t i = 0;; ++i) {
    if (i == left.size()) return i == right.size() ? 0 : -1;
    unsigned l = static_cast<unsigned char>(left[i]);
    unsigned r = i < right.size() ? static_cast<unsigned char>(right[i]) : 0;
    if (l == r) continue;
    l = folded(l), r = folded(r);
    if (l != r) return static_cast<int>(l) - static_cast<int>(r);
  }
}

RankedRecord::RankedRecord(address* of) : high(0), low(0), record(of) {
  unsigned char columns[LastNameColumns];
  static_assert(LastNameColumns == 2 * sizeof high);
  std::memset(columns, ' ', sizeof columns);
  std::string_view last = field_text(of->LastName);
  std::memcpy(columns, last.data(), last.size());
  // Columns 0 to 7 go into high and 8 to 15 into low, the earliest byte most significant, so
  // comparing the integers orders as comparing the bytes would: "Lee" gives a high of
  // 0x4C45452020202020.
  for (std::size_t i = 0; i < sizeof columns; ++i) {
    (i < 8 ? high : low) = (i < 8 ? high : low) << 8 | folded(columns[i]);
  }
}

int compare_ranked(const RankedRecord& left, const RankedRecord& right) {
  if (left.high != right.high) return left.high < right.high ? -1 : 1;
  if (left.low != right.low) return left.low < right.low ? -1 : 1;
  return compare_names(field_text(left.record->FirstName), field_text(right.record->FirstName));
}
