// The order of the list: by last name, then first name, without regard to
// case. Nothing else compares names.
#pragma once

#include <cstddef>
#include <string_view>

#include "record.h"

// The name comparison: zero when equal, negative when `left` sorts first.
int compare_names(std::string_view left, std::string_view right);

// The key the list orders a record by: its last name left-justified in 16
// columns, filled out with spaces, then its first name.
class NameKey {
 public:
  explicit NameKey(const address& record);
  [[nodiscard]] std::string_view text() const { return {buffer_, size_}; }

 private:
  static constexpr std::size_t LastNameColumns = 16;
  char buffer_[LastNameColumns + sizeof address::FirstName];
  std::size_t size_;
};

inline int compare_keys(const NameKey& left, const NameKey& right) { return compare_names(left.text(), right.text()); }
