// The one record builder of the tests, and records put in the list.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "list.h"

// A record with these texts, every other byte zero. A text as long as its
// field fills it with no zero byte; a longer one is cut to the field.
inline address make_address(std::string_view first, std::string_view last, std::string_view street = "",
                            std::string_view city = "", std::string_view state = "", std::string_view zip = "",
                            std::string_view phone = "") {
  address record{};
  auto put = [](char* field, std::size_t width, std::string_view text) {
    std::memcpy(field, text.data(), std::min(width, text.size()));
  };
  put(record.FirstName, sizeof record.FirstName, first);
  put(record.LastName, sizeof record.LastName, last);
  put(record.Street, sizeof record.Street, street);
  put(record.City, sizeof record.City, city);
  put(record.State, sizeof record.State, state);
  put(record.Zip, sizeof record.Zip, zip);
  put(record.Phone, sizeof record.Phone, phone);
  return record;
}

// A record made from the blocks of `list` with the texts of `record`.
inline RecordPtr new_address(AddressList& list, const address& record) {
  RecordPtr made = list.new_record();
  *made = record;
  return made;
}

// A copy of `record` linked into `list` at its place by name.
inline address* listed(AddressList& list, const address& record) {
  return list.store_record(new_address(list, record));
}
