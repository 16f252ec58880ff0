// Record texts written fast as UTF-8: the cp437 glyph of each byte, runs of
// plain bytes sixteen at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "list.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The UTF-8 of one glyph, at most three bytes: `size` of them are used.
struct GlyphBytes {
  char bytes[4];
  std::uint8_t size;
};
// The UTF-8 of the cp437 glyph of each byte.
const std::array<GlyphBytes, 256>& glyph_table();
// The record text of `record` in a buffer that may be read 16 bytes past
// the end of any field, for plain_run.
struct RecordText {
  explicit RecordText(const address& record);
  char bytes[RecordTextBytes + 16];
};

// The bytes not to be written as they are: any below ' ' (zero included),
// those from 127, and those in `escaped` (at most three; padded with zeros).
struct SpecialBytes {
  char escaped[3];
};
// How many of the first `limit` bytes at `at` are none of `special`; `at`
// must be readable 15 bytes past `limit`. Inline, so that the writers keep
// its constants at hand.
inline std::size_t plain_run(const char* at, std::size_t limit, const SpecialBytes& special) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: below ' ' or from 127 (signed: below ' ',
  // with 127 apart), or one of the escaped.
  const __m128i space = _mm_set1_epi8(' '), del = _mm_set1_epi8(0x7F);
  const __m128i a = _mm_set1_epi8(special.escaped[0]), b = _mm_set1_epi8(special.escaped[1]),
                c = _mm_set1_epi8(special.escaped[2]);
  for (std::size_t n = 0; n < limit; n += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + n));
    __m128i found = _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del));
    found = _mm_or_si128(found,
                         _mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_or_si128(_mm_cmpeq_epi8(v, b), _mm_cmpeq_epi8(v, c))));
    if (auto mask = static_cast<unsigned>(_mm_movemask_epi8(found)))
      return std::min(limit, n + static_cast<std::size_t>(__builtin_ctz(mask)));
  }
  return limit;
#else
  for (std::size_t n = 0; n < limit; ++n) {
    auto byte = static_cast<unsigned char>(at[n]);
    if (byte < ' ' || byte >= 0x7F || at[n] == special.escaped[0] || at[n] == special.escaped[1] ||
        at[n] == special.escaped[2])
      return n;
  }
  return limit;
#endif
}

// What put_pieces wrote: its end, how many bytes it read, and whether any of
// them was one of the escaped.
struct PiecesWritten {
  char* end;
  std::size_t read;
  bool escaped;
};
// Writes the text of `width` bytes at `bytes` (up to the first zero) at `at`:
// runs of plain bytes sixteen at a time, so that `at` needs room 16 bytes
// past the end, and every other byte as its piece in `pieces`.
inline PiecesWritten put_pieces(const char* bytes, std::size_t width, const SpecialBytes& special,
                                const std::array<GlyphBytes, 256>& pieces, char* at) {
  PiecesWritten written{at, 0, false};
  std::size_t& i = written.read;
  for (;;) {
    std::size_t run = plain_run(bytes + i, width - i, special);
    for (std::size_t k = 0; k < run; k += 16) std::memcpy(written.end + k, bytes + i + k, 16);
    written.end += run;
    i += run;
    if (i == width || bytes[i] == '\0') return written;
    char byte = bytes[i++];
    written.escaped |= byte == special.escaped[0] || byte == special.escaped[1] || byte == special.escaped[2];
    const GlyphBytes& piece = pieces[static_cast<unsigned char>(byte)];
    std::memcpy(written.end, piece.bytes, sizeof piece.bytes);
    written.end += piece.size;
  }
}

// Appends the UTF-8 of the cp437 glyph of every byte of `bytes` to `out`.
void append_glyphs(std::string_view bytes, std::string& out);
