// The lines of a card written in place: folded at 75 octets, never inside a
// character or an escape. Export writes its cards with it, and every value
// written back into a server's card goes through it.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "contact.h"
#include "content_line.h"
#include "cp437.h"
#include "glyph_writers.h"
#include "line_end.h"

inline constexpr SpecialBytes Escaped{{EscapedBytes[0], EscapedBytes[1], EscapedBytes[2]}};

// The piece of each byte of a record: its glyph, or the escape of one of Escaped.
const std::array<GlyphBytes, 256>& escaped_glyphs();

class CardWriter {
 public:
  // Writes at `at`, which the caller gives room enough; lines end in `eol`,
  // and are folded only where `fold`.
  explicit CardWriter(char* at, std::string_view eol = "\r\n", bool fold = true)
      : pieces_(escaped_glyphs()), at_(at), eol_(eol), fold_(fold) {}

  [[nodiscard]] char* end() const { return at_; }
  // Lines written as they are, never folded.
  void lines(std::string_view bytes) {
    std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }
  // Starts a line with its name and parameters, never folded.
  void start(std::string_view head) {
    lines(head);
    line_ = head.size();
  }
  void text(std::string_view ascii) {
    for (char ch : ascii) {
      fold(1);
      *at_++ = ch;
    }
  }
  // A field of `text`, at most its width of bytes.
  void field(const RecordText& text, ContactField field) {
    const FieldPlace& place = field_places[field];
    const char* bytes = text.bytes + place.offset;
    // Written without folds; taken back if the line is full.
    PiecesWritten written = put_pieces(bytes, place.width, Escaped, pieces_, at_);
    auto size = static_cast<std::size_t>(written.end - at_);
    if (!fold_ || line_ + size <= FoldOctets) {
      line_ += size;
      at_ = written.end;
      return;
    }
    for (char byte : std::string_view(bytes, written.read)) put(pieces_[static_cast<unsigned char>(byte)]);
  }
  // A value already escaped, as UTF-8: each escape and each character a
  // piece; a raw line break, which no text holds, written as an escaped one.
  void escaped(std::string_view value) {
    for (std::size_t i = 0; i < value.size();) {
      std::size_t size = break_size(value, i);
      std::string_view piece = "\\n";
      if (size == 0) {
        size = 1;
        if (value[i] == '\\')
          size = std::min<std::size_t>(2, value.size() - i);
        else
          while (i + size < value.size() && (static_cast<unsigned char>(value[i + size]) & 0xC0) == 0x80) ++size;
        piece = value.substr(i, size);
      }
      fold(piece.size());
      lines(piece);
      i += size;
    }
  }
  // A UID: any bytes but control characters, escaped as text, never folded
  // inside a character.
  void uid(std::string_view bytes) {
    // A derived UID, hexadecimal digits, fits as it is.
    if (line_ + bytes.size() <= FoldOctets && std::all_of(bytes.begin(), bytes.end(), [](char ch) {
          return ch > 0x20 && ch < 0x7F && !is_escaped_byte(ch);
        })) {
      lines(bytes);
      line_ += bytes.size();
      return;
    }
    for (char ch : bytes) {
      auto byte = static_cast<unsigned char>(ch);
      if (byte < 0x20 || byte == 0x7F) continue;
      bool escaped = is_escaped_byte(ch);
      if ((byte & 0xC0) != 0x80) fold(escaped ? 2 : std::max<std::size_t>(1, utf8_length(byte)));
      if (escaped) *at_++ = '\\';
      *at_++ = ch;
    }
  }
  void end_line() { lines(eol_); }

  // The most bytes a line of `head` and a value of `value` bytes takes.
  static std::size_t most_bytes(std::size_t head, std::size_t value, std::size_t eol) {
    return head + 2 * value + (value / 16 + 2) * (eol + 1) + 16;
  }

 private:
  // Starts a continuation line unless `size` more octets fit on this one.
  void fold(std::size_t size) {
    if (fold_ && line_ + size > FoldOctets) {
      lines(eol_);
      *at_++ = ' ';
      line_ = 1;
    }
    line_ += size;
  }
  void put(const GlyphBytes& piece) {
    fold(piece.size);
    std::memcpy(at_, piece.bytes, sizeof piece.bytes);
    at_ += piece.size;
  }

  const std::array<GlyphBytes, 256>& pieces_;
  char* at_;
  std::string_view eol_;
  bool fold_;
  std::size_t line_ = 0;
};
