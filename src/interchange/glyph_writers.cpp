// The glyph table and the writers that need no inlining.
#include "glyph_writers.h"

#include "cp437.h"

namespace {

// The UTF-8 of the cp437 glyph of each byte.
std::array<GlyphBytes, 256> make_glyph_table() {
  std::array<GlyphBytes, 256> table{};
  for (int b = 0; b < 256; ++b) {
    std::string glyph;
    append_utf8(glyph, cp437_to_unicode(static_cast<std::uint8_t>(b)));
    glyph.copy(table[b].bytes, 3);
    table[b].size = static_cast<std::uint8_t>(glyph.size());
  }
  return table;
}

}  // namespace

const std::array<GlyphBytes, 256>& glyph_table() {
  static const std::array<GlyphBytes, 256> table = make_glyph_table();
  return table;
}

RecordText::RecordText(const address& record) {
  std::memcpy(bytes, reinterpret_cast<const char*>(&record), RecordTextBytes);
  std::memset(bytes + RecordTextBytes, 0, sizeof bytes - RecordTextBytes);
}

void append_glyphs(std::string_view bytes, std::string& out) {
  const std::array<GlyphBytes, 256>& utf8 = glyph_table();
  for (char byte : bytes) {
    const GlyphBytes& glyph = utf8[static_cast<unsigned char>(byte)];
    out.append(glyph.bytes, glyph.size);
  }
}
