// The key decoder: any terminal input bytes in, keystrokes out. It takes
// every byte, ends, and makes each byte a key of its own where the input
// holds neither an Esc nor a byte from 128 up.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "keys.h"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "keys: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  bool drained = false;  // a wait for a new key found no byte left
  KeyDecoder decoder([&](int timeout_ms) {
    if (at < size) return static_cast<int>(data[at++]);
    if (timeout_ms < 0) drained = true;
    return -1;
  });
  std::vector<std::uint16_t> keys;
  while (!drained) {
    if (std::uint16_t keystroke = decoder.next()) keys.push_back(keystroke);
    if (keys.size() > size) fault("more keys than bytes");
  }
  bool plain = true;
  for (std::size_t i = 0; i < size; ++i) plain = plain && data[i] != 0x1B && data[i] < 0x80;
  if (!plain) return 0;
  if (keys.size() != size) fault("a plain byte made no key, or shared one");
  for (std::size_t i = 0; i < size; ++i)
    if (data[i] >= 0x20 && data[i] < 0x7F && (keys[i] & 0xFF) != data[i]) fault("a printable byte is another key");
  return 0;
}
