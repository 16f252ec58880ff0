// What tests ask of the list layer and the program never does.
#pragma once

#include <cstddef>
#include <string>

#include "list.h"
#include "name_order.h"

struct ListTestAccess {
  static long& allowance(AddressList& list) { return list.allowance_; }
  static const RecordPool& pool(const AddressList& list) { return list.pool_; }
};

// The key the list orders `record` by, to be compared with compare_names.
inline std::string name_key(const address& record) {
  std::string key(field_text(record.LastName));
  key.resize(LastNameColumns, ' ');
  key += field_text(record.FirstName);
  return key;
}

// Lets only `count` more records be made, by `list` and its chains (a
// negative count: no limit), so that running out of memory can be tried.
inline void limit_record_allocations(AddressList& list, long count) { ListTestAccess::allowance(list) = count; }

// Records made from the blocks of `list` and not given back, the list's included.
inline std::size_t records_in_use(const AddressList& list) { return ListTestAccess::pool(list).in_use(); }
