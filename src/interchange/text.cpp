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

// ---- UTF-8

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr char32_t NotUtf8 = 0xFFFFFFFF;

// The character at `at`, which moves past it; NotUtf8 for a byte that does
// not start a well-formed sequence (the byte alone is skipped).
char32_t next_utf8(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned lead = byte(at++);
  if (lead < 0x80) return lead;
  int more = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
  if (more < 0 || at + static_cast<std::size_t>(more) > text.size()) return NotUtf8;
  char32_t c = lead & (0x3F >> more);
  for (int i = 0; i < more; ++i) {
    if ((byte(at + static_cast<std::size_t>(i)) & 0xC0) != 0x80) return NotUtf8;
    c = (c << 6) | (byte(at + static_cast<std::size_t>(i)) & 0x3F);
  }
  static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
  if (c < least[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return NotUtf8;
  at += static_cast<std::size_t>(more);
  return c;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// ---- The glyph tables

struct Glyphs {
  std::array<GlyphBytes, 256> utf8{};
  // (glyph, byte) sorted by glyph; byte 0 is left out, it ends a text.
  std::vector<std::pair<char32_t, unsigned char>> bytes;
  // The byte of each glyph below U+0800, zero when none; looked up first.
  std::array<std::uint8_t, 0x800> low{};

  Glyphs() {
    for (int b = 0; b < 256; ++b) {
      std::string glyph;
      append_utf8(cp437_to_unicode(static_cast<std::uint8_t>(b)), glyph);
      glyph.copy(utf8[b].bytes, 3);
      utf8[b].size = static_cast<std::uint8_t>(glyph.size());
    }
    for (int b = 1; b < 256; ++b)
      bytes.emplace_back(cp437_to_unicode(static_cast<std::uint8_t>(b)), static_cast<unsigned char>(b));
    std::sort(bytes.begin(), bytes.end());
    for (auto entry = bytes.rbegin(); entry != bytes.rend(); ++entry)
      if (entry->first < low.size()) low[entry->first] = entry->second;
  }
  int byte_of(char32_t c) const {
    if (c < low.size()) return low[c] ? low[c] : -1;
    auto found = std::lower_bound(bytes.begin(), bytes.end(), std::pair<char32_t, unsigned char>(c, 0));
    return found != bytes.end() && found->first == c ? found->second : -1;
  }
};

const Glyphs& glyphs() {
  static const Glyphs tables;
  return tables;
}

// ---- iconv

// An iconv conversion, with the C.UTF-8 locale in force on this thread while
// it is opened and used, so that transliteration has its tables.
class Converter {
 public:
  Converter(const char* to, const char* from) : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    LocaleScope scope(locale_);
    handle_ = iconv_open(to, from);
  }
  ~Converter() {
    if (ok()) iconv_close(handle_);
    if (locale_) freelocale(locale_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  // The whole of `in` converted; none when any of it could not be.
  std::optional<std::string> convert(std::string_view in) {
    LocaleScope scope(locale_);
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    std::string out(in.size() * 4 + 16, '\0');
    char* source = const_cast<char*>(in.data());
    std::size_t source_left = in.size();
    char* target = out.data();
    std::size_t target_left = out.size();
    for (;;) {
      std::size_t result = iconv(handle_, &source, &source_left, &target, &target_left);
      if (result != static_cast<std::size_t>(-1)) break;
      if (errno != E2BIG) return std::nullopt;
      std::size_t used = out.size() - target_left;
      out.resize(out.size() * 2);
      target = out.data() + used;
      target_left = out.size() - used;
    }
    if (iconv(handle_, nullptr, nullptr, &target, &target_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - target_left);
    return out;
  }

 private:
  struct LocaleScope {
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
  thread_local Converter ascii("ASCII//TRANSLIT", "UTF-8");
  std::string utf8;
  append_utf8(c, utf8);
  std::optional<std::string> result = ascii.ok() ? ascii.convert(utf8) : std::nullopt;
  if (!result || result->empty()) return "?";
  for (char ch : *result)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) return "?";
  return *result;
}

}  // namespace

const std::array<GlyphBytes, 256>& glyph_table() { return glyphs().utf8; }

RecordText::RecordText(const address& record) {
  std::memcpy(bytes, reinterpret_cast<const char*>(&record), RecordTextBytes);
  std::memset(bytes + RecordTextBytes, 0, sizeof bytes - RecordTextBytes);
}

void append_glyphs(std::string_view bytes, std::string& out) {
  const std::array<GlyphBytes, 256>& utf8 = glyphs().utf8;
  for (char byte : bytes) {
    const GlyphBytes& glyph = utf8[static_cast<unsigned char>(byte)];
    out.append(glyph.bytes, glyph.size);
  }
}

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
    } else if (int byte = glyphs().byte_of(c); byte > 0) {
      bytes += static_cast<char>(byte);
    } else {
      replaced = true;
      bytes += transliterate(c);
    }
  }
  return bytes;
}

std::optional<std::size_t> plain_cp437(std::string_view text, char* out, std::size_t room) {
  const Glyphs& tables = glyphs();
  std::size_t size = 0;
  for (std::size_t at = 0; at < text.size();) {
    // Eight bytes at a time while they are printable ASCII: none with the
    // high bit, none below ' ', none 127.
    constexpr std::uint64_t Ones = 0x0101010101010101, Highs = 0x8080808080808080;
    while (at + 8 <= text.size() && size + 8 <= room) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, sizeof word);
      std::uint64_t del = word ^ (Ones * 0x7F);
      if (((word | ((word - Ones * ' ') & ~word) | ((del - Ones) & ~del)) & Highs) != 0) break;
      std::memcpy(out + size, text.data() + at, sizeof word);
      at += 8;
      size += 8;
    }
    if (at == text.size()) break;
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
      std::uint8_t byte = tables.low[(lead & 0x1Fu) << 6 | (static_cast<unsigned char>(text[at + 1]) & 0x3Fu)];
      if (byte == 0) return std::nullopt;
      out[size++] = static_cast<char>(byte);
      at += 2;
      continue;
    }
    char32_t c = next_utf8(text, at);
    int byte = c == NotUtf8 || is_control(c) ? -1 : tables.byte_of(c);
    if (byte <= 0) return std::nullopt;
    out[size++] = static_cast<char>(byte);
  }
  return size;
}

std::optional<std::string> to_utf8(std::string_view bytes, const std::string& charset) {
  Converter converter("UTF-8", charset.c_str());
  if (!converter.ok()) return std::nullopt;
  return converter.convert(bytes);
}

std::string printable(std::string_view text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t start = at;
    char32_t c = next_utf8(text, at);
    if (c == NotUtf8 || is_control(c))
      shown += '?';
    else
      shown.append(text.substr(start, at - start));
  }
  return shown;
}
