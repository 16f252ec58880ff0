// Record bytes as UTF-8 and back.
#include "text.h"

#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "cp437.h"

namespace {

// ---- UTF-8, through the character set's codec

constexpr char32_t NotUtf8 = 0xFFFFFFFF;

// The character at `at`, which moves past it; NotUtf8 for a byte that does
// not start a well-formed sequence (the byte alone is skipped).
char32_t next_utf8(std::string_view text, std::size_t& at) {
  // `at` must be below text.size() here. ASCII is returned at once, without the decoder.
  auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  Utf8Char character = decode_utf8(text.substr(at));
  // Length 0 means no well-formed sequence. Moving on by at least one byte keeps the callers'
  // loops from standing still.
  at += std::max<std::size_t>(character.length, 1);
  return character.length ? character.code : NotUtf8;
}

// Covers 0 to 0x1F, 127 and the C1 range. NotUtf8 lies outside all of these, so callers test for
// it separately.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// The byte of a glyph that a record may hold: none for byte 0, which ends a text.
int record_byte(char32_t c) {
  int byte = unicode_to_cp437(c);
  return byte > 0 ? byte : -1;
}

// The UTF-8 of the cp437 glyph of each byte.
std::array<GlyphBytes, 256> make_glyph_table() {
  std::array<GlyphBytes, 256> table{};
  for (int b = 0; b < 256; ++b) {
    std::string glyph;
    append_utf8(glyph, cp437_to_unicode(static_cast<std::uint8_t>(b)));
    // Three bytes are enough, as every cp437 glyph lies below U+10000. No terminator is written;
    // `size` tells where the glyph ends.
    glyph.copy(table[b].bytes, 3);
    table[b].size = static_cast<std::uint8_t>(glyph.size());
  }
  return table;
}

// ---- iconv

// An iconv conversion, with the C.UTF-8 locale in force on this thread while
// it is opened and used, so that transliteration has its tables.
class Converter {
 public:
  // If the locale can't be made, locale_ is null and the conversions run in whatever locale the
  // thread already has.
  Converter(const char* to, const char* from) : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    LocaleScope scope(locale_);
    handle_ = iconv_open(to, from);
  }
  ~Converter() {
    // iconv_open reports failure as -1, which must not reach iconv_close.
    if (ok()) iconv_close(handle_);
    if (locale_) freelocale(locale_);
  }
  // A copy would close the same handle and free the same locale a second time.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  // The whole of `in` converted; none when any of it could not be.
  std::optional<std::string> convert(std::string_view in) {
    LocaleScope scope(locale_);
    // Puts the handle back in its initial state, since an earlier conversion may have stopped
    // midway.
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    // A first guess at the size; the added 16 leaves room even for empty input. Ten bytes start
    // with 56.
    std::string out(in.size() * 4 + 16, '\0');
    char* source = const_cast<char*>(in.data());
    std::size_t source_left = in.size();
    char* target = out.data();
    std::size_t target_left = out.size();
    for (;;) {
      std::size_t result = iconv(handle_, &source, &source_left, &target, &target_left);
      if (result != static_cast<std::size_t>(-1)) break;
      // E2BIG only means that the output is full. Any other error is input that is invalid, cut
      // short or not convertible, and what was converted so far is dropped.
      if (errno != E2BIG) return std::nullopt;
      std::size_t used = out.size() - target_left;
      out.resize(out.size() * 2);
      // resize() may move the buffer, so the target is worked out again from the bytes used. With
      // 54 of 56 used, the buffer grows to 112 and 58 are left; `source` already stands at the
      // first unread byte.
      target = out.data() + used;
      target_left = out.size() - used;
    }
    // A call without input writes whatever closing sequence a stateful character set needs, so it
    // has to come before the final trim.
    if (iconv(handle_, nullptr, nullptr, &target, &target_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - target_left);
    return out;
  }

 private:
  struct LocaleScope {
    // `old` stays null when no switch was made, and the destructor then leaves the thread's locale
    // alone.
    explicit LocaleScope(locale_t locale) : old(locale ? uselocale(locale) : nullptr) {}
    ~LocaleScope() {
      if (old) uselocale(old);
    }
    locale_t old;
  };

  locale_t locale_;
  iconv_t handle_;
};

// The ASCII transliteration of the character `c`, or "?".
std::string transliterate(char32_t c) {
  // One converter for each thread: a handle carries conversion state, so threads can't use it at
  // the same time, and opening one for every character would be slow.
  thread_local Converter ascii("ASCII//TRANSLIT", "UTF-8");
  std::string utf8;
  append_utf8(utf8, c);
  std::optional<std::string> result = ascii.ok() ? ascii.convert(utf8) : std::nullopt;
  if (!result || result->empty()) return "?";
  for (char ch : *result)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) return "?";
  return *result;
}

}  // namespace

const std::array<GlyphBytes, 256>& glyph_table() {
  // Built on the first call; the reference stays valid for later callers.
  static const std::array<GlyphBytes, 256> table = make_glyph_table();
  return table;
}

RecordText::RecordText(const address& record) {
  // Copies from the address of `record` onwards, so RecordTextBytes bytes must be readable there.
  std::memcpy(bytes, reinterpret_cast<const char*>(&record), RecordTextBytes);
  std::memset(bytes + RecordTextBytes, 0, sizeof bytes - RecordTextBytes);
}

void append_glyphs(std::string_view bytes, std::string& out) {
  const std::array<GlyphBytes, 256>& utf8 = glyph_table();
  for (char byte : bytes) {
    // Without the cast, bytes from 0x80 up would be negative indexes where char is signed.
    const GlyphBytes& glyph = utf8[static_cast<unsigned char>(byte)];
    out.append(glyph.bytes, glyph.size);
  }
}

std::string search_form(std::string_view cp437) {
  static const std::array<std::string, 256> forms = [] {
    std::array<std::string, 256> made;
    for (int byte = 0; byte < 256; ++byte) {
      made[byte] = byte >= 0x20 && byte < 0x7F ? std::string(1, static_cast<char>(byte))
                                                : transliterate(cp437_to_unicode(static_cast<std::uint8_t>(byte)));
      // Lower case comes after transliteration, so that capitals it produced are caught too: Ü
      // that became "U" (85) ends as 85 - 65 + 97 = 117, "u".
      for (char& ch : made[byte])
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return made;
  }();
  std::string form;
  for (char byte : cp437) form += forms[static_cast<unsigned char>(byte)];
  return form;
}

// `replaced` is set but never cleared, so the caller must initialise it and can collect the answer
// over several calls.
std::string to_cp437(std::string_view text, bool& replaced) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = next_utf8(text, at);
    if (c >= 0x20 && c < 0x7F) {
      bytes += static_cast<char>(c);
      continue;
    }
    if (c == NotUtf8 || is_control(c)) {
      replaced = true;
      bytes += '?';
    } else if (int byte = record_byte(c); byte > 0) {
      bytes += static_cast<char>(byte);
    } else {
      replaced = true;
      // This may add several letters for one character, so the result can have more bytes than the
      // text had characters.
      bytes += transliterate(c);
    }
  }
  return bytes;
}

// Unlike to_cp437(), this gives up at the first character without a byte of its own. `out` may
// then be partly written, and it gets no terminator on success either.
std::optional<std::size_t> plain_cp437(std::string_view text, char* out, std::size_t room) {
  std::size_t size = 0;
  for (std::size_t at = 0; at < text.size();) {
    // Eight bytes at a time while they are printable ASCII: none with the
    // high bit, none below ' ', none 127.
    constexpr std::uint64_t Ones = 0x0101010101010101, Highs = 0x8080808080808080;
    while (at + 8 <= text.size() && size + 8 <= room) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, sizeof word);
      std::uint64_t del = word ^ (Ones * 0x7F);
      // A byte below ' ' wraps when ' ' is subtracted (0x1F gives 0xFF), which sets its high bit;
      // 'A' gives 0x21 and doesn't. `del` is 0 where the byte is 127, and subtracting 1 sets the
      // high bit there. Borrows only start at bytes that are already flagged, so they can't spoil
      // an otherwise good word.
      if (((word | ((word - Ones * ' ') & ~word) | ((del - Ones) & ~del)) & Highs) != 0) break;
      std::memcpy(out + size, text.data() + at, sizeof word);
      at += 8;
      size += 8;
    }
    if (at == text.size()) break;
    // Tested after the end of the text, so a text that fills `room` exactly still succeeds.
    if (size == room) return std::nullopt;
    auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0x20 && lead < 0x7F) {
      out[size++] = static_cast<char>(lead);
      ++at;
      continue;
    }
    // Two bytes: from U+0080, the C1 controls among them (no glyph).
    if (lead >= 0xC2 && lead < 0xE0 && at + 1 < text.size() &&
        (static_cast<unsigned char>(text[at + 1]) & 0xC0) == 0x80) {
      // Joins five bits of the lead with six of the next byte: C3 A9 gives 3 << 6 | 0x29 = 0xE9,
      // é. Leads C0 and C1 are kept out above because they could only encode ASCII overlong.
      int byte = record_byte((lead & 0x1Fu) << 6 | (static_cast<unsigned char>(text[at + 1]) & 0x3Fu));
      if (byte < 0) return std::nullopt;
      out[size++] = static_cast<char>(byte);
      at += 2;
      continue;
    }
    // Left for this slower path are control characters, longer sequences and malformed bytes.
    char32_t c = next_utf8(text, at);
    int byte = c == NotUtf8 || is_control(c) ? -1 : record_byte(c);
    if (byte <= 0) return std::nullopt;
    out[size++] = static_cast<char>(byte);
  }
  return size;
}

std::optional<std::string> to_utf8(std::string_view bytes, const std::string& charset) {
  // Opened anew for each call, as the character set may differ; a name iconv doesn't know gives
  // none.
  Converter converter("UTF-8", charset.c_str());
  if (!converter.ok()) return std::nullopt;
  return converter.convert(bytes);
}

std::string printable(std::string_view text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    // next_utf8 moves `at`, so the start is kept to copy the character's own bytes.
    std::size_t start = at;
    char32_t c = next_utf8(text, at);
    if (c == NotUtf8 || is_control(c))
      shown += '?';
    else
      shown.append(text.substr(start, at - start));
  }
  return shown;
}

std::string brief(std::string_view text) {
  constexpr std::size_t Most = 40;
  std::size_t at = 0;
  for (std::size_t characters = 0; at < text.size() && characters < Most; ++characters) next_utf8(text, at);
  // A text of exactly 40 characters leaves `at` at the end and gets no "…".
  return at < text.size() ? printable(text.substr(0, at)) + "…" : printable(text);
}

std::string quoted(std::string_view text) { return '"' + brief(text) + '"'; }

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // Eight bytes at a time while none has the high bit.
    while (at + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, sizeof word);
      // The character that stopped the fast loop is decoded below, and then eight bytes are tried
      // again.
      if (word & 0x8080808080808080) break;
      at += 8;
    }
    if (at == text.size()) break;
    if (next_utf8(text, at) == NotUtf8) return false;
  }
  return true;
}

std::string utf8_from_windows_1252(std::string_view bytes) {
  // 0x80 to 0x9F; the five that Windows-1252 leaves free stay C1 controls.
  static constexpr char16_t high[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    auto byte = static_cast<unsigned char>(ch);
    // Outside the table the byte's value is already its code point, so every byte converts and the
    // function can't fail.
    append_utf8(text, byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : byte);
  }
  return text;
}

std::optional<std::string> utf8_from_utf16(std::string_view bytes) {
  bool little = bytes.starts_with("\xFF\xFE"), big = bytes.starts_with("\xFE\xFF");
  // Without a byte order mark the order is unknown, so nothing is converted.
  if (!little && !big) return std::nullopt;
  auto unit = [&](std::size_t at) -> char32_t {
    auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return little ? char32_t(b << 8 | a) : char32_t(a << 8 | b);
  };
  std::string text;
  text.reserve(bytes.size());
  // Starts after the mark; a single byte left at the end makes no unit and is passed over.
  for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
    char32_t c = unit(at);
    if (c >= 0xD800 && c < 0xDC00 && at + 3 < bytes.size() && unit(at + 2) >= 0xDC00 && unit(at + 2) < 0xE000) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step below passes the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
      at += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // half a pair
    }
    append_utf8(text, c);
  }
  return text;
}
