// The name comparison and the name key.
#include "name_order.h"

#include <cstring>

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

NameKey::NameKey(const address& record) {
  std::memset(buffer_, ' ', LastNameColumns);
  std::string_view last = field_text(record.LastName);
  std::memcpy(buffer_, last.data(), last.size());
  std::string_view first = field_text(record.FirstName);
  std::memcpy(buffer_ + LastNameColumns, first.data(), first.size());
  size_ = LastNameColumns + first.size();
}

RankedRecord::RankedRecord(address* of) : high(0), low(0), record(of) {
  unsigned char columns[LastNameColumns];
  static_assert(LastNameColumns == 2 * sizeof high);
  std::memset(columns, ' ', sizeof columns);
  std::string_view last = field_text(of->LastName);
  std::memcpy(columns, last.data(), last.size());
  for (std::size_t i = 0; i < sizeof columns; ++i) {
    unsigned ch = columns[i];
    if (ch >= 'a' && ch <= 'z') ch -= 32;
    (i < 8 ? high : low) = (i < 8 ? high : low) << 8 | ch;
  }
}

int compare_ranked(const RankedRecord& left, const RankedRecord& right) {
  if (left.high != right.high) return left.high < right.high ? -1 : 1;
  if (left.low != right.low) return left.low < right.low ? -1 : 1;
  return compare_names(field_text(left.record->FirstName), field_text(right.record->FirstName));
}
