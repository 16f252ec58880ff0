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
