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

// The list orders records by a key: the last name left-justified in
// LastNameColumns, filled out with spaces, then the first name, compared
// with compare_names. A RankedRecord holds a record and the key's last-name
// columns as two numbers, folded as compare_names folds them, big-endian:
// only records whose numbers are equal need their first names compared.
struct RankedRecord {
  explicit RankedRecord(address* record);
  std::uint64_t high, low;
  address* record;
};
// The order of compare_names on the two records' keys.
int compare_ranked(const RankedRecord& left, const RankedRecord& right);
