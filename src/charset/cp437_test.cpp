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

// A name typed in cp437 goes to the system in UTF-8 and comes back the same.
TEST(Cp437, TypedTextBecomesUtf8AndBack) {
  EXPECT_EQ(utf8_from_cp437("na\x8Bve.dat"), "na\u00EFve.dat");
  EXPECT_EQ(utf8_from_cp437("caf\x82\xFF\xFE"), "caf\u00E9\u00A0\u25A0");
  std::string every_byte;
  for (int byte = 1; byte < 256; ++byte) every_byte += static_cast<char>(byte);
  EXPECT_EQ(cp437_from_utf8(utf8_from_cp437(every_byte)), every_byte);
}

// Any bytes from the system show as cells: one for each character, the bytes
// that are not UTF-8 each as their own glyph.
TEST(Cp437, SystemTextBecomesOneCellACharacter) {
  struct Case {
    std::string_view utf8, cells;
  } cases[] = {
      {"plain.dat", "plain.dat"},
      {"a\rb\n\b\a", "a\rb\n\b\a"},                    // shown as their glyphs, not obeyed
      {"caf\u00E9 \u266A\u2302", "caf\x82 \x0D\x7F"},  // glyphs of control bytes too
      {"\u65E5\u20AC\U0001F600x", "???x"},             // nothing in cp437 for these
      {"\xFF\xC3(\xE9\x80", "\xFF\xC3(\xE9\x80"},      // not UTF-8: each byte itself
      {"\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80",
       "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80"},  // overlong, surrogate, too high
      {"\xE2\x99", "\xE2\x99"},                  // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(cp437_from_utf8(c.utf8), c.cells) << c.utf8;
}

}  // namespace
