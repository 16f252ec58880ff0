// vCard cards written and read.
#include "vcard.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ascii_case.h"
#include "charsets.h"
#include "choose.h"
#include "cp437.h"
#include "glyph_writers.h"
#include "message_text.h"

// ---- Writing

namespace {

constexpr std::size_t FoldOctets = 75;
// Marks the cards this program writes, whose texts are taken back as they are.
constexpr std::string_view OwnProdId = "-//addrlist//addrlist//EN";
constexpr SpecialBytes Escaped{{'\\', ',', ';'}};

// The piece of each byte: its glyph, or the escape of one of Escaped.
const std::array<GlyphBytes, 256>& escaped_glyphs() {
  static const std::array<GlyphBytes, 256> table = [] {
    std::array<GlyphBytes, 256> pieces = glyph_table();
    for (char special : Escaped.escaped) pieces[static_cast<unsigned char>(special)] = {{'\\', special}, 2};
    return pieces;
  }();
  return table;
}

// Writes the lines of a card, folding each so that no physical line is
// longer than 75 octets; a piece (a character, an escape) is never split.
class CardWriter {
 public:
  explicit CardWriter(char* at) : pieces_(escaped_glyphs()), at_(at) {}

  [[nodiscard]] char* end() const { return at_; }
  // Lines written as they are, never folded.
  void lines(std::string_view bytes) {
    std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }
  // Starts a line with its name and parameters, never folded.
  void start(std::string_view name) {
    lines(name);
    line_ = name.size();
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
    if (line_ + size <= FoldOctets) {
      line_ += size;
      at_ = written.end;
      return;
    }
    for (char byte : std::string_view(bytes, written.read)) put(pieces_[static_cast<unsigned char>(byte)]);
  }
  // A UID: any bytes but control characters, escaped as text, never folded
  // inside a character.
  void uid(std::string_view bytes) {
    for (char ch : bytes) {
      auto byte = static_cast<unsigned char>(ch);
      if (byte < 0x20 || byte == 0x7F) continue;
      bool escaped = ch == '\\' || ch == ',' || ch == ';';
      if ((byte & 0xC0) != 0x80) fold(escaped ? 2 : std::max<std::size_t>(1, utf8_length(byte)));
      if (escaped) *at_++ = '\\';
      *at_++ = ch;
    }
  }
  void end_line() {
    *at_++ = '\r';
    *at_++ = '\n';
  }

 private:
  // Starts a continuation line unless `size` more octets fit on this one.
  void fold(std::size_t size) {
    if (line_ + size > FoldOctets) {
      std::memcpy(at_, "\r\n ", 3);
      at_ += 3;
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
  std::size_t line_ = 0;
};

bool empty_field(const char* field) { return field[0] == '\0'; }

}  // namespace

char* put_vcard(const address& record, std::string_view uid, char* at) {
  RecordText text(record);
  CardWriter card(at);
  card.lines("BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:");
  card.lines(OwnProdId);
  card.end_line();
  card.start("UID:");
  card.uid(uid);
  card.end_line();
  card.start("N:");
  card.field(text, LastNameField);
  card.text(";");
  card.field(text, FirstNameField);
  card.text(";;;");
  card.end_line();

  card.start("FN:");
  card.field(text, FirstNameField);
  if (!empty_field(record.FirstName) && !empty_field(record.LastName)) card.text(" ");
  card.field(text, LastNameField);
  if (empty_field(record.FirstName) && empty_field(record.LastName)) card.text("(no name)");
  card.end_line();

  if (!empty_field(record.Street) || !empty_field(record.City) || !empty_field(record.State) ||
      !empty_field(record.Zip)) {
    card.start("ADR;TYPE=HOME:;;");
    card.field(text, StreetField);
    card.text(";");
    card.field(text, CityField);
    card.text(";");
    card.field(text, StateField);
    card.text(";");
    card.field(text, ZipField);
    card.text(";");
    card.end_line();
  }
  if (!empty_field(record.Phone)) {
    card.start("TEL;TYPE=HOME,VOICE:");  // abook takes a phone only with one of its kinds
    card.field(text, PhoneField);
    card.end_line();
  }
  card.lines("END:VCARD\r\n");
  return card.end();
}

// ---- Reading: lines

std::size_t value_colon(std::string_view line) {
  std::size_t colon = line.find(':');
  if (line.substr(0, colon).find('"') == std::string_view::npos) return colon;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) return i;
  }
  return std::string_view::npos;
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  ch = ascii_upper(ch);
  return ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
}

std::string decode_quoted_printable(std::string_view text, bool& broken) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1, low = high < 0 ? -1 : hex_digit(text[i + 2]);
    if (text[i] != '=' || low < 0) {
      broken |= text[i] == '=';
      bytes += text[i];
      continue;
    }
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return bytes;
}

namespace {

// A longer line is not a card's: refused before it costs memory.
constexpr std::size_t LongestLine = std::size_t{16} << 20;

bool holds_letters(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (same_letters(text.substr(i, word.size()), word)) return true;
  return false;
}

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& ch : result) ch = ascii_upper(ch);
  return result;
}

// True when the parameters of `line` say quoted-printable (2.1 only).
bool is_quoted_printable(std::string_view line) {
  std::size_t colon = value_colon(line);
  return colon != std::string_view::npos && holds_letters(line.substr(0, colon), "QUOTED-PRINTABLE");
}

// True when `line` ends in a backslash that escapes nothing but its line end.
bool ends_in_lone_backslash(std::string_view line) {
  std::size_t slashes = 0;
  while (slashes < line.size() && line[line.size() - 1 - slashes] == '\\') ++slashes;
  return slashes % 2 == 1;
}

// One content line: a physical line, or several joined when folded.
struct ContentLine {
  std::string_view view;  // the line itself when nothing was joined to it
  std::string joined;
  bool is_joined = false;
  long line = 0;             // where it begins
  ByteRange range;           // its bytes in the input, line ends included
  [[nodiscard]] std::string_view text() const { return is_joined ? std::string_view(joined) : view; }
};

// Reads the content lines one at a time: folded lines joined, the soft line
// breaks of quoted-printable values too, and, when asked (in 2.1 cards),
// lines continued by a trailing backslash. A line ends at LF, CR LF, CR CR LF
// or a lone CR.
class Unfolder {
 public:
  explicit Unfolder(std::string_view input) : input_(input) {
    if (input_.starts_with("\xEF\xBB\xBF")) at_ = 3;
  }

  // The physical lines read so far.
  [[nodiscard]] long lines() const { return lines_; }

  // The next line into `content`; false at the end or at a line too long,
  // which error() then gives.
  bool next(ContentLine& content) {
    if (at_ >= input_.size() || error_) return false;
    content.range.begin = at_;
    content.view = take_line();
    content.is_joined = false;
    content.line = lines_;
    for (;;) {
      std::string_view text = content.text();
      if (text.size() > LongestLine) {
        error_ = ParseError{content.line, "a line longer than 16 MiB"};
        return false;
      }
      if (at_ == input_.size()) break;
      if (input_[at_] == ' ' || input_[at_] == '\t') {
        join(content, 0);
        content.joined.append(take_line().substr(1));
      } else if (text.ends_with('=') && is_quoted_printable(text)) {
        join(content, 1);
        content.joined.append(take_line());
      } else if (backslash_joins_ && ends_in_lone_backslash(text)) {
        join(content, 0);
        content.joined += 'n';  // the line end, escaped
        content.joined.append(take_line());
      } else {
        break;
      }
    }
    content.range.end = at_;
    return true;
  }
  void join_at_backslashes(bool on) { backslash_joins_ = on; }
  [[nodiscard]] const std::optional<ParseError>& error() const { return error_; }

 private:
  // The next physical line without its line end.
  std::string_view take_line() {
    ++lines_;
    std::size_t start = at_, end = line_end(start), size = input_.size();
    at_ = end == size ? size : end + 1;
    if (end + 1 < size && input_[end] == '\r') {
      if (input_[end + 1] == '\n')
        at_ = end + 2;
      else if (input_[end + 1] == '\r' && end + 2 < size && input_[end + 2] == '\n')
        at_ = end + 3;
    }
    return input_.substr(start, end - start);
  }
  // Where the line from `start` ends: its first CR or LF, or the input's end.
  [[nodiscard]] std::size_t line_end(std::size_t start) const {
    std::size_t at = start, size = input_.size();
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; at + 16 <= size; at += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input_.data() + at));
      auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf))));
      if (found) return at + static_cast<std::size_t>(__builtin_ctz(found));
    }
#endif
    while (at < size && input_[at] != '\r' && input_[at] != '\n') ++at;
    return at;
  }
  // Makes the line its own copy, less `drop` bytes at its end.
  void join(ContentLine& content, std::size_t drop) {
    if (!content.is_joined) {
      content.joined.assign(content.view);
      content.is_joined = true;
    }
    content.joined.resize(content.joined.size() - drop);
  }

  std::string_view input_;
  std::size_t at_ = 0;
  long lines_ = 0;
  bool backslash_joins_ = false;
  std::optional<ParseError> error_;
};

// ---- Reading: properties

enum class PropertyName { Other, N, FN, Org, Adr, Tel, Uid, Version, ProdId, Agent, Begin, End };

PropertyName property_name(std::string_view name) {
  switch (name.size()) {
    case 1: return ascii_upper(name[0]) == 'N' ? PropertyName::N : PropertyName::Other;
    case 2: return same_letters(name, "FN") ? PropertyName::FN : PropertyName::Other;
    case 3:
      return same_letters(name, "ADR")   ? PropertyName::Adr
             : same_letters(name, "TEL") ? PropertyName::Tel
             : same_letters(name, "END") ? PropertyName::End
             : same_letters(name, "ORG") ? PropertyName::Org
             : same_letters(name, "UID") ? PropertyName::Uid
                                         : PropertyName::Other;
    case 5:
      return same_letters(name, "BEGIN")   ? PropertyName::Begin
             : same_letters(name, "AGENT") ? PropertyName::Agent
                                           : PropertyName::Other;
    case 6: return same_letters(name, "PRODID") ? PropertyName::ProdId : PropertyName::Other;
    case 7: return same_letters(name, "VERSION") ? PropertyName::Version : PropertyName::Other;
    default: return PropertyName::Other;
  }
}

// A property: views into its content line, which must outlive it.
struct Property {
  PropertyName name = PropertyName::Other;
  Kinds kinds;                         // among its TYPE values and bare parameters
  std::string_view encoding, charset;  // as written
  std::string_view value;              // as written, escapes and all
};

// Takes each of the comma-separated types, double quotes left out.
void add_types(std::string_view values, Property& property) {
  while (true) {
    std::size_t comma = values.find(',');
    std::string_view type = values.substr(0, comma);
    if (type.find('"') == std::string_view::npos) {
      mark_kind(type, property.kinds);
    } else {
      std::string bare(type);
      std::erase(bare, '"');
      mark_kind(bare, property.kinds);
    }
    if (comma == std::string_view::npos) break;
    values.remove_prefix(comma + 1);
  }
}

void add_parameter(std::string_view part, Property& property) {
  std::size_t equals = part.find('=');
  if (equals == std::string_view::npos) {
    if (same_letters(part, "QUOTED-PRINTABLE") || same_letters(part, "BASE64") || same_letters(part, "8BIT"))
      property.encoding = part;
    else
      add_types(part, property);
    return;
  }
  std::string_view key = part.substr(0, equals);
  std::string_view values = part.substr(equals + 1);
  if (same_letters(key, "TYPE")) add_types(values, property);
  if (same_letters(key, "ENCODING")) property.encoding = values;
  if (same_letters(key, "CHARSET")) property.charset = values;
  if (same_letters(key, "PREF")) property.kinds.pref = true;
}

// The property on `content` into `property`; false for a line that is no
// property. Views into the line, which must outlive them; the parameters
// are read only for the properties a contact is made of.
bool parse_property(const ContentLine& content, Property& property) {
  std::string_view text = content.text();
  // One look at the name and parameters: where the first semicolon and the
  // colon are, the name's group left out; quotes are looked at again.
  std::size_t colon = std::string_view::npos, semicolon = std::string_view::npos, name_start = 0;
  bool quotes = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == ':') {
      colon = i;
      break;
    }
    if (ch == '"') {
      quotes = true;
      break;
    }
    if (semicolon == std::string_view::npos) {
      if (ch == ';') semicolon = i;
      if (ch == '.') name_start = i + 1;
    }
  }
  if (quotes) {
    colon = value_colon(text);
    semicolon = text.substr(0, colon).find(';');
    std::string_view name = text.substr(0, std::min(semicolon, colon));
    std::size_t dot = name.rfind('.');
    name_start = dot == std::string_view::npos ? 0 : dot + 1;
  }
  if (colon == std::string::npos) return false;
  property = Property{};
  property.value = text.substr(colon + 1);
  std::string_view head = text.substr(0, colon);
  semicolon = std::min(semicolon, colon);
  property.name = property_name(head.substr(name_start, semicolon - name_start));
  if (property.name == PropertyName::Other || semicolon == colon) return true;
  // The parameters: the parts after the name, split at the semicolons
  // outside double quotes.
  bool quoted = false;
  std::size_t start = semicolon + 1;
  for (std::size_t i = start; i <= head.size(); ++i) {
    if (i < head.size() && head[i] == '"') quoted = !quoted;
    if (i == head.size() || (head[i] == ';' && !quoted)) {
      add_parameter(head.substr(start, i - start), property);
      start = i + 1;
    }
  }
  return true;
}

bool is_quoted_printable_encoding(const Property& property) {
  return same_letters(property.encoding, "QUOTED-PRINTABLE") || same_letters(property.encoding, "QP");
}
bool is_other_charset(const Property& property) {
  return !property.charset.empty() && !same_letters(property.charset, "UTF-8") &&
         !same_letters(property.charset, "UTF8");
}

// The first `N` components of a structured value as written, split at the
// semicolons that are not escaped; those it lacks are empty.
template <std::size_t N>
std::array<std::string_view, N> raw_components(std::string_view value) {
  std::array<std::string_view, N> parts{};
  std::size_t part = 0, start = 0;
  for (std::size_t i = 0; i < value.size() && part < N; ++i) {
    if (value[i] == '\\') {
      ++i;
    } else if (value[i] == ';') {
      parts[part++] = value.substr(start, i - start);
      start = i + 1;
    }
  }
  if (part < N) parts[part] = value.substr(start);
  return parts;
}

// `value` with its escapes undone, into `text`; a semicolon that is not
// escaped stays.
void unescape(std::string_view value, std::string& text) {
  std::size_t slash = value.find('\\');
  text.assign(value.substr(0, slash));
  if (slash == std::string_view::npos) return;
  for (std::size_t i = slash; i < value.size(); ++i) {
    char ch = value[i];
    if (ch == '\\' && i + 1 < value.size()) {
      char next = value[++i];
      if (next == 'n' || next == 'N')
        text += '\n';
      else if (next == '\\' || next == ';' || next == ',')
        text += next;
      else
        text.append({'\\', next});
    } else {
      text += ch;
    }
  }
}

std::string unescaped(std::string_view value) {
  std::string text;
  unescape(value, text);
  return text;
}

// A phone as the record keeps it: a tel: URI's number without its scheme,
// its extension as " x N", its other parameters left out.
std::string phone_number(std::string_view value) {
  std::string text = unescaped(value);
  if (text.size() < 4 || !same_letters(std::string_view(text).substr(0, 4), "tel:")) return text;
  std::string_view uri = std::string_view(text).substr(4);
  std::string number(uri.substr(0, uri.find(';')));
  for (std::size_t at = uri.find(';'); at != std::string_view::npos; at = uri.find(';', at + 1)) {
    std::string_view parameter = uri.substr(at + 1, uri.find(';', at + 1) - at - 1);
    if (parameter.size() > 4 && same_letters(parameter.substr(0, 4), "ext=")) {
      number += " x ";
      number += parameter.substr(4);
    }
  }
  return number;
}

// ---- Reading: cards

// A value kept from a card: a view into the input, or its own copy when the
// line it was read from does not last or was decoded.
struct Value {
  std::string copy;
  std::string_view view;
  bool copied = false;
  long line = 0;  // zero: none kept
  ByteRange range;
  Kinds kinds;

  [[nodiscard]] std::string_view text() const { return copied ? std::string_view(copy) : view; }
};

// Reads the properties of one card at a time and makes its contact.
class CardReader {
 public:
  explicit CardReader(ContactSink& sink) : sink_(sink) {}

  void start(const ContentLine& begin) {
    for (std::string& text : contact_.text) text.clear();
    contact_.line.fill(0);
    contact_.ranges.fill(std::nullopt);
    contact_.uid.clear();
    contact_.first_line = begin.line;
    contact_.exact = false;
    name_.line = full_name_.line = organisation_.line = uid_.line = 0;
    addresses_ = phones_ = 0;
  }

  // Takes one property of the card, whose value lasts as long as the input
  // when its line does.
  void take(const Property& property, const ContentLine& line) {
    switch (property.name) {
      case PropertyName::N: first_of(name_, property, line); break;
      case PropertyName::FN: first_of(full_name_, property, line); break;
      case PropertyName::Org: first_of(organisation_, property, line); break;
      case PropertyName::Uid: first_of(uid_, property, line); break;
      case PropertyName::Adr: keep(next_of(addresses_list_, addresses_), property, line); break;
      case PropertyName::Tel: keep(next_of(phones_list_, phones_), property, line); break;
      case PropertyName::ProdId: contact_.exact = property.value == OwnProdId; break;
      default: break;
    }
  }

  // The contact of the card, which lasts until the next start().
  const Contact& finish() {
    take_name();
    Kinds address_kinds = take_address();
    take_phone(address_kinds);
    if (uid_.line) {
      unescape(uid_.text(), contact_.uid);
      contact_.ranges[UidProperty] = uid_.range;
    }
    return contact_;
  }

 private:
  static Value& next_of(std::vector<Value>& values, std::size_t& used) {
    if (used == values.size()) values.emplace_back();
    return values[used++];
  }
  void first_of(Value& value, const Property& property, const ContentLine& line) {
    if (value.line == 0) keep(value, property, line);
  }
  void keep(Value& value, const Property& property, const ContentLine& line) {
    value.line = line.line;
    value.range = line.range;
    value.kinds = property.kinds;
    value.copied = line.is_joined || is_quoted_printable_encoding(property) || is_other_charset(property);
    if (!value.copied) {
      if (!is_utf8(property.value)) windows_1252(property.value, value, line.line);
      value.view = property.value;
      return;
    }
    value.copy.assign(property.value);
    if (is_quoted_printable_encoding(property)) {
      bool broken = false;
      value.copy = decode_quoted_printable(value.copy, broken);
      if (broken) sink_.report(line.line, "broken quoted-printable kept as written");
    }
    if (is_other_charset(property)) {
      if (std::optional<std::string> converted = to_utf8(value.copy, upper(property.charset)))
        value.copy = std::move(*converted);
    } else if (!is_utf8(value.copy)) {
      windows_1252(value.copy, value, line.line);
    }
  }
  // A value of bytes that are not UTF-8 and say no character set: read as
  // Windows-1252, as Outlook writes, and said once for the input.
  void windows_1252(std::string_view bytes, Value& value, long line) {
    value.copy = utf8_from_windows_1252(bytes);
    value.copied = true;
    if (!said_windows_1252_) sink_.report(line, std::string(Windows1252Report));
    said_windows_1252_ = true;
  }

  void take_name() {
    NameOffer offer;
    last_.clear();
    first_.clear();
    if (name_.line) {
      auto parts = raw_components<2>(name_.text());
      unescape(parts[0], last_);
      unescape(parts[1], first_);
      offer.last = last_;
      offer.first = first_;
      offer.structured = true;
      contact_.ranges[NameProperty] = name_.range;
    }
    if (full_name_.line) contact_.ranges[FullNameProperty] = full_name_.range;
    // The whole name and the organisation only stand in for an empty name.
    if (!has_text(last_) && !has_text(first_) && !(offer.structured && contact_.exact)) {
      if (full_name_.line) {
        unescape(full_name_.text(), full_);
        offer.full = full_;
      }
      if (organisation_.line) {
        unescape(raw_components<1>(organisation_.text())[0], organisation_text_);
        offer.organisation = organisation_text_;
      }
    }
    ChosenName name = choose_name(offer, contact_.exact);
    long line = name.from == ChosenName::From::Parts          ? name_.line
                : name.from == ChosenName::From::Full         ? full_name_.line
                : name.from == ChosenName::From::Organisation ? organisation_.line
                                                              : 0;
    contact_.text[FirstNameField] = std::move(name.first);
    contact_.text[LastNameField] = std::move(name.last);
    contact_.line[FirstNameField] = contact_.line[LastNameField] = line;
  }

  // Takes the address chosen; returns its kinds.
  Kinds take_address() {
    offers_.clear();
    address_parts_.clear();
    for (std::size_t i = 0; i < addresses_; ++i) {
      const auto& parts = address_parts_.emplace_back(raw_components<6>(addresses_list_[i].text()));
      bool text = std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return has_text(part, contact_.exact); });
      offers_.push_back({addresses_list_[i].kinds, text});
    }
    std::optional<std::size_t> chosen = choose_address(offers_);
    if (!chosen) return {};
    const Value& adr = addresses_list_[*chosen];
    const auto& parts = address_parts_[*chosen];
    for (std::size_t i = 0; i < 3; ++i) unescape(parts[i], street_[i]);
    contact_.text[StreetField] = join_street({street_[0], street_[1], street_[2]}, contact_.exact);
    unescape(parts[3], contact_.text[CityField]);
    unescape(parts[4], contact_.text[StateField]);
    unescape(parts[5], contact_.text[ZipField]);
    for (int field = StreetField; field <= ZipField; ++field) contact_.line[field] = adr.line;
    contact_.ranges[AddressProperty] = adr.range;
    return adr.kinds;
  }

  void take_phone(const Kinds& address_kinds) {
    offers_.clear();
    for (std::size_t i = 0; i < phones_; ++i) offers_.push_back({phones_list_[i].kinds, has_text(phones_list_[i].text(), contact_.exact)});
    std::optional<std::size_t> chosen = choose_phone(offers_, address_kinds);
    if (!chosen) return;
    const Value& tel = phones_list_[*chosen];
    contact_.text[PhoneField] = contact_.exact ? unescaped(tel.text()) : phone_number(tel.text());
    contact_.line[PhoneField] = tel.line;
    contact_.ranges[PhoneProperty] = tel.range;
  }

  ContactSink& sink_;
  Contact contact_;
  Value name_, full_name_, organisation_, uid_;
  std::vector<Value> addresses_list_, phones_list_;  // the first of each used
  std::size_t addresses_ = 0, phones_ = 0;
  std::vector<Offer> offers_;
  std::vector<std::array<std::string_view, 6>> address_parts_;
  std::string last_, first_, full_, organisation_text_;
  std::array<std::string, 3> street_;  // post-office box, extended, street
  bool said_windows_1252_ = false;
};

bool is_card_edge(const Property& property, PropertyName edge) {
  return property.name == edge && same_letters(trim(property.value), "VCARD");
}

// The cards of an input, one after another; a card inside a card (an
// inline AGENT) is skipped whole.
class CardsReader {
 public:
  CardsReader(std::string_view input, ContactSink& sink) : lines_(input), card_(sink), sink_(sink) {}

  std::optional<ParseError> read() {
    Property property;
    for (ContentLine line; lines_.next(line);) {
      std::string_view text = line.text();
      if (std::all_of(text.begin(), text.end(), [](char ch) { return ch == ' ' || ch == '\t'; })) continue;
      if (parse_property(line, property))
        take(property, line);
      else
        sink_.report(line.line, in_card_ ? "not a vCard property, skipped" : "not in a card, skipped");
    }
    if (lines_.error()) return lines_.error();
    if (in_card_) return ParseError{begin_, "card without END"};
    if (!cards_) return ParseError{1, "not a vCard: no BEGIN:VCARD"};
    return std::nullopt;
  }
  [[nodiscard]] long lines() const { return lines_.lines(); }

 private:
  void take(const Property& property, const ContentLine& line) {
    bool begins = is_card_edge(property, PropertyName::Begin) ||
                  (property.name == PropertyName::Agent && same_letters(trim(property.value), "BEGIN:VCARD"));
    if (inner_ > 0) {
      inner_ += begins ? 1 : is_card_edge(property, PropertyName::End) ? -1 : 0;
    } else if (begins && in_card_) {
      inner_ = 1;
      sink_.report(line.line, "a card inside a card skipped");
    } else if (begins) {
      card_.start(line);
      lines_.join_at_backslashes(false);
      in_card_ = true;
      begin_ = line.line;
      ++cards_;
    } else if (!in_card_) {
      sink_.report(line.line, "not in a card, skipped");
    } else if (is_card_edge(property, PropertyName::End)) {
      sink_.take(card_.finish());
      in_card_ = false;
    } else if (property.name == PropertyName::Version) {
      lines_.join_at_backslashes(trim(property.value) == "2.1");
    } else {
      card_.take(property, line);
    }
  }

  Unfolder lines_;
  CardReader card_;
  ContactSink& sink_;
  bool in_card_ = false;
  int inner_ = 0;
  long begin_ = 0, cards_ = 0;
};

}  // namespace

std::optional<ParseError> read_vcards(std::string_view input, ContactSink& sink, long* lines) {
  CardsReader reader(input, sink);
  std::optional<ParseError> error = reader.read();
  if (lines) *lines = reader.lines();
  return error;
}

std::vector<std::string_view> vcard_parts(std::string_view input, std::size_t parts, std::size_t least) {
  constexpr std::string_view Begin = "BEGIN:VCARD", End = "END:VCARD";
  std::vector<std::string_view> cut;
  std::size_t size = std::max(least, input.size() / std::max<std::size_t>(parts, 1)), start = 0;
  for (std::size_t from = size; from < input.size();) {
    std::size_t begin = input.find(Begin, from);
    if (begin == std::string_view::npos) break;
    from = begin + 1;
    // The line before it, without its line end, must be a card's end.
    std::size_t end = begin;
    while (end > 0 && begin - end < 3 && (input[end - 1] == '\r' || input[end - 1] == '\n')) --end;
    bool after_end = end < begin && end >= End.size() && input.substr(end - End.size(), End.size()) == End &&
                     (end == End.size() || input[end - End.size() - 1] == '\n' || input[end - End.size() - 1] == '\r');
    if (!after_end) continue;
    cut.push_back(input.substr(start, begin - start));
    start = begin;
    from = begin + size;
  }
  cut.push_back(input.substr(start));
  return cut;
}
