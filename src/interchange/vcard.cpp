// vCard cards written and read.
#include "vcard.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "text.h"

// ---- Writing

namespace {

constexpr std::size_t FoldOctets = 75;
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
  CardWriter(const CardWriter&) = delete;
  CardWriter& operator=(const CardWriter&) = delete;

  char* end() const { return at_; }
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

char* put_vcard(const address& record, char* at) {
  RecordText text(record);
  CardWriter card(at);
  card.lines("BEGIN:VCARD\r\nVERSION:3.0\r\n");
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

namespace {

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

// Where the name and parameters of a content line end: its first colon
// outside double quotes; npos when it has none.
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

// True when the parameters of `line` say quoted-printable (2.1 only).
bool is_quoted_printable(std::string_view line) {
  std::size_t colon = value_colon(line);
  return colon != std::string_view::npos && holds_letters(line.substr(0, colon), "QUOTED-PRINTABLE");
}

// One content line: a physical line, or several joined when folded.
struct ContentLine {
  std::string_view view;  // the line itself when nothing was joined to it
  std::string joined;
  bool is_joined = false;
  long line = 0;  // where it begins
  std::string_view text() const { return is_joined ? std::string_view(joined) : view; }
};

// Reads the content lines one at a time: folded lines joined, and the soft
// line breaks of quoted-printable values too.
class Unfolder {
 public:
  explicit Unfolder(std::string_view input) : rest_(input) {
    if (rest_.starts_with("\xEF\xBB\xBF")) rest_.remove_prefix(3);
  }

  bool next(ContentLine& content) {
    if (rest_.empty()) return false;
    content.view = take_line();
    content.is_joined = false;
    content.line = ++lines_;
    for (;;) {
      std::string_view text = content.text();
      if (!rest_.empty() && (rest_[0] == ' ' || rest_[0] == '\t')) {
        join(content, 0);
        content.joined.append(take_line().substr(1));
      } else if (text.ends_with('=') && !rest_.empty() && is_quoted_printable(text)) {
        join(content, 1);
        content.joined.append(take_line());
      } else {
        return true;
      }
    }
  }

 private:
  // The next physical line without its line end.
  std::string_view take_line() {
    const void* found = std::memchr(rest_.data(), '\n', rest_.size());
    std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - rest_.data()) : rest_.size();
    std::string_view line = rest_.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    rest_.remove_prefix(found ? end + 1 : end);
    return line;
  }
  // Makes the line its own copy, less `drop` bytes at its end.
  void join(ContentLine& content, std::size_t drop) {
    if (!content.is_joined) {
      content.joined.assign(content.view);
      content.is_joined = true;
    }
    content.joined.resize(content.joined.size() - drop);
    ++lines_;
  }

  std::string_view rest_;
  long lines_ = 0;
};

// ---- Reading: properties

enum class PropertyName { Other, N, FN, Adr, Tel, Begin, End };

PropertyName property_name(std::string_view name) {
  switch (name.size()) {
    case 1: return ascii_upper(name[0]) == 'N' ? PropertyName::N : PropertyName::Other;
    case 2: return same_letters(name, "FN") ? PropertyName::FN : PropertyName::Other;
    case 3:
      return same_letters(name, "ADR")   ? PropertyName::Adr
             : same_letters(name, "TEL") ? PropertyName::Tel
             : same_letters(name, "END") ? PropertyName::End
                                         : PropertyName::Other;
    case 5: return same_letters(name, "BEGIN") ? PropertyName::Begin : PropertyName::Other;
    default: return PropertyName::Other;
  }
}

// A property: views into its content line, which must outlive it.
struct Property {
  PropertyName name = PropertyName::Other;
  bool home = false, voice = false, cell = false;  // among its TYPE values and bare parameters
  bool uri = false;                                // VALUE=uri: a phone written "tel:..."
  bool pref = false;
  std::string_view encoding, charset;  // as written
  std::string_view value;              // as written, escapes and all
  long line = 0;
};

void mark_type(std::string_view type, Property& property) {
  if (same_letters(type, "HOME")) property.home = true;
  if (same_letters(type, "VOICE")) property.voice = true;
  if (same_letters(type, "CELL")) property.cell = true;
  if (same_letters(type, "PREF")) property.pref = true;
}

// Takes each of the comma-separated types, double quotes left out.
void add_types(std::string_view values, Property& property) {
  while (true) {
    std::size_t comma = values.find(',');
    std::string_view type = values.substr(0, comma);
    if (type.find('"') == std::string_view::npos) {
      mark_type(type, property);
    } else {
      std::string bare(type);
      std::erase(bare, '"');
      mark_type(bare, property);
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
  if (same_letters(key, "PREF")) property.pref = true;
  if (same_letters(key, "VALUE")) property.uri = same_letters(values, "uri");
}

// The property on `content`, which must outlive it; its parameters are read
// only for the properties a contact is made of.
std::optional<Property> parse_property(const ContentLine& content) {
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
  if (colon == std::string::npos) return std::nullopt;
  Property property;
  property.line = content.line;
  property.value = text.substr(colon + 1);
  std::string_view head = text.substr(0, colon);
  semicolon = std::min(semicolon, colon);
  property.name = property_name(head.substr(name_start, semicolon - name_start));
  if (property.name == PropertyName::Other) return property;
  // The parameters: the parts after the name, split at the semicolons
  // outside double quotes.
  bool quoted = false;
  std::size_t start = 0;
  bool first = true;
  for (std::size_t i = 0; i <= head.size(); ++i) {
    if (i < head.size() && head[i] == '"') quoted = !quoted;
    if (i == head.size() || (head[i] == ';' && !quoted)) {
      if (!first) add_parameter(head.substr(start, i - start), property);
      first = false;
      start = i + 1;
    }
  }
  return property;
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  ch = ascii_upper(ch);
  return ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
}

std::optional<std::string> decode_quoted_printable(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      bytes += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return bytes;
}

bool is_quoted_printable_encoding(const Property& property) {
  return same_letters(property.encoding, "QUOTED-PRINTABLE") || same_letters(property.encoding, "QP");
}
bool is_other_charset(const Property& property) {
  return !property.charset.empty() && !same_letters(property.charset, "UTF-8") &&
         !same_letters(property.charset, "UTF8");
}

// The value's bytes as UTF-8 text, escapes still in, into `decoded`; false
// for a broken quoted-printable.
bool decode_value(const Property& property, std::string& decoded) {
  decoded.assign(property.value);
  if (is_quoted_printable_encoding(property)) {
    std::optional<std::string> bytes = decode_quoted_printable(decoded);
    if (!bytes) return false;
    decoded = std::move(*bytes);
  }
  if (is_other_charset(property))
    if (std::optional<std::string> converted = to_utf8(decoded, upper(property.charset)))
      decoded = std::move(*converted);
  return true;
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
  std::size_t slash = 0;
  while (slash < value.size() && value[slash] != '\\') ++slash;
  text.assign(value.substr(0, slash));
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

// Lower is better: the address to take from a card.
int address_rank(const Property& adr) { return adr.home || adr.pref ? 0 : 1; }

// Lower is better: the phone to take from a card. A home phone counts as a
// voice line, as the address taken is the home one.
int phone_rank(const Property& tel) {
  if (tel.pref) return 0;
  if (tel.voice || tel.cell || tel.home) return 1;
  return 2;
}

// ---- Reading: cards

class CardReader {
 public:
  void start() {
    for (std::string& text : contact_.text) text.clear();
    contact_.line.fill(0);
    name_.line = full_name_.line = 0;
    address_.rank = phone_.rank = 99;
  }

  // Takes one property of the card, whose value lasts as long as the input
  // when `lasting`; an error for a broken value.
  std::optional<ParseError> take(const Property& property, bool lasting) {
    PropertyName name = property.name;
    if (name != PropertyName::N && name != PropertyName::FN && name != PropertyName::Adr && name != PropertyName::Tel)
      return std::nullopt;
    // A broken value is an error also in a property that is not taken.
    std::string_view value = property.value;
    if (is_quoted_printable_encoding(property) || is_other_charset(property)) {
      if (!decode_value(property, decoded_)) return ParseError{property.line, "broken quoted-printable"};
      value = decoded_;
      lasting = false;
    }
    if (name == PropertyName::N && name_.line == 0) name_.keep(value, lasting, property.line);
    if (name == PropertyName::FN && full_name_.line == 0) full_name_.keep(value, lasting, property.line);
    if (name == PropertyName::Adr) better(address_, address_rank(property), property, value, lasting);
    if (name == PropertyName::Tel) better(phone_, phone_rank(property), property, value, lasting);
    return std::nullopt;
  }

  // The contact of the card, which lasts until the next start().
  const Contact& finish() {
    if (name_.line) {
      auto parts = raw_components<2>(name_.value());
      set(LastNameField, parts[0], name_.line);
      set(FirstNameField, parts[1], name_.line);
    } else if (full_name_.line) {
      unescape(full_name_.value(), scratch_);
      std::size_t space = scratch_.rfind(' ');
      contact_.text[FirstNameField].assign(scratch_.substr(0, space));
      contact_.line[FirstNameField] = full_name_.line;
      if (space != std::string::npos) {
        contact_.text[LastNameField].assign(scratch_.substr(space + 1));
        contact_.line[LastNameField] = full_name_.line;
      }
    }
    if (address_.rank < 99) {
      const Taken& adr = address_.taken;
      auto parts = raw_components<6>(adr.value());
      set(StreetField, parts[2], adr.line);
      unescape(parts[1], scratch_);
      std::string& street = contact_.text[StreetField];
      if (!scratch_.empty()) street += (street.empty() ? "" : ", ") + scratch_;
      set(CityField, parts[3], adr.line);
      set(StateField, parts[4], adr.line);
      set(ZipField, parts[5], adr.line);
    }
    if (phone_.rank < 99) {
      set(PhoneField, phone_.taken.value(), phone_.taken.line);
      std::string& phone = contact_.text[PhoneField];
      if (phone_.taken.uri && phone.size() >= 4 && same_letters(std::string_view(phone).substr(0, 4), "tel:"))
        phone.erase(0, 4);
    }
    return contact_;
  }

 private:
  // A value taken: a view into the input, or its own copy when the line it
  // was read from does not last.
  struct Taken {
    std::string copy;
    std::string_view view;
    bool copied = false;
    long line = 0;  // zero: none taken
    bool uri = false;

    void keep(std::string_view value, bool lasting, long at) {
      copied = !lasting;
      if (copied)
        copy.assign(value);
      else
        view = value;
      line = at;
    }
    std::string_view value() const { return copied ? std::string_view(copy) : view; }
  };
  struct Best {
    Taken taken;
    int rank = 99;
  };

  // Takes the value when it ranks above the one taken so far.
  static void better(Best& best, int rank, const Property& property, std::string_view value, bool lasting) {
    if (rank >= best.rank) return;
    best.taken.keep(value, lasting, property.line);
    best.taken.uri = property.uri;
    best.rank = rank;
  }
  // The field from a value as written.
  void set(ContactField field, std::string_view value, long line) {
    unescape(value, contact_.text[field]);
    contact_.line[field] = line;
  }

  Contact contact_;
  Taken name_, full_name_;
  Best address_, phone_;
  std::string decoded_, scratch_;
};

bool is_card_edge(const Property& property, PropertyName edge) {
  return property.name == edge && same_letters(property.value, "VCARD");
}

}  // namespace

std::optional<ParseError> read_vcards(std::string_view input, ContactSink& sink) {
  Unfolder lines(input);
  CardReader card;
  bool in_card = false;
  long begin = 0;
  for (ContentLine line; lines.next(line);) {
    std::string_view text = line.text();
    if (std::all_of(text.begin(), text.end(), [](char ch) { return ch == ' ' || ch == '\t'; })) continue;
    std::optional<Property> property = parse_property(line);
    if (!property) {
      if (in_card) return ParseError{line.line, "not a vCard property"};
      return ParseError{line.line, "not a vCard"};
    }
    if (is_card_edge(*property, PropertyName::Begin)) {
      if (in_card) return ParseError{begin, "card without END"};
      card.start();
      in_card = true;
      begin = line.line;
    } else if (!in_card) {
      return ParseError{line.line, "not in a card: no BEGIN:VCARD before it"};
    } else if (is_card_edge(*property, PropertyName::End)) {
      sink.take(card.finish());
      in_card = false;
    } else if (std::optional<ParseError> error = card.take(*property, !line.is_joined)) {
      return error;
    }
  }
  if (in_card) return ParseError{begin, "card without END"};
  return std::nullopt;
}
