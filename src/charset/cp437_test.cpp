#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <set>
#include <string>

#include "cp437.h"

namespace {

// No byte of the screen may reach the terminal as a control character or as
// a glyph that takes other than one column.
TEST(Cp437, EveryByteHasItsOwnPrintableOneColumnGlyph) {
  std::string saved = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::set<char32_t> seen;
  for (int byte = 0; byte < 256; ++byte) {
    char32_t glyph = cp437_to_unicode(static_cast<std::uint8_t>(byte));
    EXPECT_GE(glyph, 0x20u) << byte;
    EXPECT_FALSE(glyph >= 0x7F && glyph < 0xA0) << byte;
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(glyph)), 1) << byte;
    EXPECT_EQ(unicode_to_cp437(glyph), byte);
    seen.insert(glyph);
  }
  EXPECT_EQ(seen.size(), 256u);
  std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(Cp437, GlyphsSitAtTheirBytes) {
  EXPECT_EQ(cp437_to_unicode(0x01), U'☺');
  EXPECT_EQ(cp437_to_unicode(0x1F), U'▼');
  EXPECT_EQ(cp437_to_unicode('A'), U'A');
  EXPECT_EQ(cp437_to_unicode(0x7F), U'⌂');
  EXPECT_EQ(cp437_to_unicode(0x80), U'Ç');
  EXPECT_EQ(cp437_to_unicode(0xC9), U'╔');
  EXPECT_EQ(cp437_to_unicode(0xBC), U'╝');
  EXPECT_EQ(cp437_to_unicode(0xFE), U'■');
  EXPECT_EQ(cp437_to_unicode(0xFF), U'\u00A0');
  EXPECT_EQ(unicode_to_cp437(U'€'), -1);
}

}  // namespace
