#include <gtest/gtest.h>
#include <iconv.h>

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

// glibc's own IBM437 table, which shares nothing with ours, for every byte
// that is not a control character there.
TEST(Cp437, AgreesWithTheIconvTableOfIbm437) {
  iconv_t to_utf32 = iconv_open("UTF-32LE", "IBM437");
  ASSERT_NE(to_utf32, reinterpret_cast<iconv_t>(-1)) << "glibc has no IBM437 converter";
  for (int byte = 0x20; byte <= 0xFF; ++byte) {
    if (byte == 0x7F) continue;
    char in = static_cast<char>(byte);
    unsigned char out[4] = {};
    char* in_at = &in;
    char* out_at = reinterpret_cast<char*>(out);
    std::size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(to_utf32, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1)) << byte;
    char32_t expected = out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
    EXPECT_EQ(cp437_to_unicode(static_cast<std::uint8_t>(byte)), expected) << std::hex << byte;
  }
  iconv_close(to_utf32);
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
