// The form in which texts are searched.
#include "search_form.h"

#include <array>
#include <cstdint>

#include "ascii_case.h"
#include "charsets.h"
#include "cp437.h"

// Looks each byte up in a 256-entry table built once, on the first call, and joins the pieces, so
// offsets in the result need not match the input: ß gives two letters.
std::string search_form(std::string_view cp437) {
  static const std::array<std::string, 256> forms = [] {
    std::array<std::string, 256> made;
    for (int byte = 0; byte < 256; ++byte) {
      made[byte] = byte >= 0x20 && byte < 0x7F
                       ? std::string(1, static_cast<char>(byte))
                       : ascii_transliteration(cp437_to_unicode(static_cast<std::uint8_t>(byte)));
      for (char& ch : made[byte]) ch = ascii_lower(ch);
    }
    return made;
  }();
  std::string form;
  // Where char is signed, bytes from 0x80 would give a negative index without the cast.
  for (char byte : cp437) form += forms[static_cast<unsigned char>(byte)];
  return form;
}
