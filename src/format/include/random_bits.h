// Bits no one can guess, for names and ids.
#pragma once

#include <sys/random.h>

#include <cstdint>
#include <random>

// 64 bits from the kernel, or from the library's device while the kernel's
// pool is not yet ready or the call is refused.
inline std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    std::random_device device;
    bits = (std::uint64_t{device()} << 32) ^ device();
  }
  return bits;
}
