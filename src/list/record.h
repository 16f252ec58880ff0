// One address, the record the list is made of, and the text of its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// One address. The seven text fields are the first 118 bytes of the record's
// file image, the id the last four; each text holds a byte string ended by a
// zero byte inside the field.
struct address {
  char FirstName[15];
  char LastName[15];
  char Street[40];
  char City[20];
  char State[3];
  char Zip[10];
  char Phone[15];
  std::uint32_t Id;  // which record this is, kept across edits; 0 for none
  address* Next;
  address* Prior;
};
inline constexpr std::size_t RecordTextBytes = 118;
static_assert(offsetof(address, Phone) + sizeof(address::Phone) == RecordTextBytes);

// The text of a fixed-width field: its bytes before the first zero byte,
// never more than its width.
std::string_view field_text(const char* field, std::size_t width);
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  return field_text(field, N);
}
