// The text of a record's fields.
#include "record.h"

#include <cstring>

std::string_view field_text(const char* field, std::size_t width) {
  const void* zero = std::memchr(field, 0, width);
  return {field, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : width};
}
