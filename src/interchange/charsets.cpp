// Other character sets as UTF-8.
#include "charsets.h"

#include <iconv.h>
#include <locale.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cp437.h"
#include "utf8_reading.h"

namespace {

// An iconv conversion, with the C.UTF-8 locale in force on this thread while
// it is opened and used, so that transliteration has its tables.
class Converter {
 public:
  // If the locale cannot be made, locale_ is null, the scopes do nothing and the conversion runs
  // in the thread's own locale.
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

  // iconv_open reports failure as -1 cast to the handle type, not as null.
  [[nodiscard]] bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  // The whole of `in` converted; none when any of it could not be.
  std::optional<std::string> convert(std::string_view in) {
    LocaleScope scope(locale_);
    // Back to the initial shift state: the converter may be used again after a conversion that
    // stopped halfway.
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    // Only a first guess, and not zero even for empty input; the loop doubles it when iconv runs
    // out of room.
    std::string out(in.size() * 4 + 16, '\0');
    // iconv's signature wants a non-const pointer, but it does not write to the input.
    char* source = const_cast<char*>(in.data());
    std::size_t source_left = in.size();
    char* target = out.data();
    std::size_t target_left = out.size();
    for (;;) {
      std::size_t result = iconv(handle_, &source, &source_left, &target, &target_left);
      if (result != static_cast<std::size_t>(-1)) break;
      // Any other error means bytes that are invalid in the source set, cut short at the end, or
      // without a counterpart in the target.
      if (errno != E2BIG) return std::nullopt;
      // Taken before the resize, which may move the buffer and leaves `target` stale. iconv has
      // already advanced `source`, so the next pass goes on where this one stopped.
      std::size_t used = out.size() - target_left;
      out.resize(out.size() * 2);
      target = out.data() + used;
      target_left = out.size() - used;
    }
    // A call without input writes what a stateful set still owes at the end, such as a closing
    // shift sequence.
    if (iconv(handle_, nullptr, nullptr, &target, &target_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - target_left);
    return out;
  }

 private:
  // `locale` in force on this thread until the scope ends.
  class LocaleScope {
   public:
    // uselocale returns the locale it replaces, which the destructor puts back.
    explicit LocaleScope(locale_t locale) : old_(locale ? uselocale(locale) : nullptr) {}
    ~LocaleScope() {
      if (old_) uselocale(old_);
    }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

   private:
    locale_t old_;
  };

  locale_t locale_;
  iconv_t handle_;
};

}  // namespace

std::string ascii_transliteration(char32_t c) {
  // One per thread, opened at its first use, since a conversion handle carries state and cannot
  // serve two threads at once.
  thread_local Converter ascii("ASCII//TRANSLIT", "UTF-8");
  std::string utf8;
  append_utf8(utf8, c);
  std::optional<std::string> result = ascii.ok() ? ascii.convert(utf8) : std::nullopt;
  if (!result || result->empty()) return "?";
  for (char ch : *result)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) return "?";
  return *result;
}

std::optional<std::string> to_utf8(std::string_view bytes, const std::string& charset) {
  Converter converter("UTF-8", charset.c_str());
  if (!converter.ok()) return std::nullopt;
  return converter.convert(bytes);
}

bool is_utf8(std::string_view text) {
  // No step in the loop header: next_utf8 moves `at` past the character it reads.
  for (std::size_t at = 0; at < text.size();) {
    // Eight bytes at a time while none has the high bit.
    while (at + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, sizeof word);
      // The mask tests the top bit of each byte, so the machine's byte order does not matter. 20
      // ASCII bytes pass as two words and four single characters.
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
    // 0x80 becomes high[0], U+20AC; 0xE9, outside the table's range, is already its own code
    // point.
    append_utf8(text, byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : byte);
  }
  return text;
}

namespace {

// Where UTF-16 `bytes` begin, after their byte-order mark, and whether they
// are little-endian: from the mark, else from the zero bytes of the first
// line, which are the high bytes of its ASCII characters: at least half of
// its units have one, always at the same place. None when neither shows it.
std::optional<std::pair<std::size_t, bool>> utf16_start(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return std::pair{std::size_t{2}, true};
  if (bytes.starts_with("\xFE\xFF")) return std::pair{std::size_t{2}, false};
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  std::size_t zeros[2] = {0, 0};  // at even and at odd offsets
  for (std::size_t at = 0; at < line.size(); ++at) zeros[at % 2] += line[at] == '\0';
  std::size_t units = line.size() / 2;
  if (units < 2 || (zeros[0] != 0) == (zeros[1] != 0)) return std::nullopt;
  bool little = zeros[1] != 0;
  if (2 * zeros[little ? 1 : 0] < units) return std::nullopt;
  return std::pair{std::size_t{0}, little};
}

}  // namespace

std::optional<std::string> utf8_from_utf16(std::string_view bytes) {
  std::optional<std::pair<std::size_t, bool>> start = utf16_start(bytes);
  if (!start) return std::nullopt;
  bool little = start->second;
  auto unit = [&](std::size_t at) -> char32_t {
    auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return little ? char32_t(b << 8 | a) : char32_t(a << 8 | b);
  };
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = start->first; at + 1 < bytes.size(); at += 2) {
    char32_t c = unit(at);
    if (c >= 0xD800 && c < 0xDC00 && at + 3 < bytes.size() && unit(at + 2) >= 0xDC00 && unit(at + 2) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
      at += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // half a pair
    }
    append_utf8(text, c);
  }
  return text;
}
