// Texts compared without the case of ASCII letters.
#pragma once

#include <cstddef>
#include <string_view>

inline char ascii_upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch; }
inline char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; }

// True when `a` and `b` are the same but for the case of ASCII letters.
inline bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Equal, or the two cases of one letter, which differ only in 0x20.
    auto differ = static_cast<unsigned char>(a[i] ^ b[i]);
    if (differ == 0) continue;
    auto lower = static_cast<unsigned char>(a[i] | 0x20);
    if (differ != 0x20 || lower < 'a' || lower > 'z') return false;
  }
  return true;
}
