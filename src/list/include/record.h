// One address, the record the list is made of, and the text of its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

struct address;

// A link to a record, or none, in six bytes: a user-space address fits in
// 48 bits on the machines this runs on (x86-64 and AArch64 hand out no
// higher one unless asked to). It reads and is assigned as an address*.
class RecordLink {
 public:
  RecordLink& operator=(address* record) {
    auto bits = reinterpret_cast<std::uintptr_t>(record);
    bits_ = {static_cast<std::uint32_t>(bits), static_cast<std::uint16_t>(bits >> 32)};
    return *this;
  }
  operator address*() const {  // implicit: a link is used as the record it links to
    return reinterpret_cast<address*>(std::uintptr_t{bits_.high} << 32 | bits_.low);
  }
  address* operator->() const { return *this; }

 private:
  // Packed, as the six bytes between the texts and the id are two-byte aligned.
  struct [[gnu::packed]] Bits {
    std::uint32_t low;
    std::uint16_t high;
  };
  alignas(2) Bits bits_;
};
#if !defined(__x86_64__) && !defined(__aarch64__)
#error "a RecordLink holds 48 bits of an address: a machine whose addresses need more needs pointers here"
#endif

// One address. The seven text fields are the first 118 bytes of the record's
// file image, the id the last four; each text holds a byte string ended by a
// zero byte inside the field. Prior, which only a step back and a relinking
// read, takes the six bytes between the texts and the id; so Next, which
// every walk of the list follows, stays a pointer and a record 136 bytes.
struct address {
  char FirstName[15];
  char LastName[15];
  char Street[40];
  char City[20];
  char State[3];
  char Zip[10];
  char Phone[15];
  RecordLink Prior;
  std::uint32_t Id;  // which record this is, kept across edits; 0 for none
  address* Next;
};
inline constexpr std::size_t RecordTextBytes = 118;
static_assert(offsetof(address, Phone) + sizeof(address::Phone) == RecordTextBytes);
static_assert(sizeof(address) == 136 && std::is_trivially_copyable_v<address>);

// The text of a fixed-width field: its bytes before the first zero byte,
// never more than its width.
std::string_view field_text(const char* field, std::size_t width);
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  return field_text(field, N);
}
