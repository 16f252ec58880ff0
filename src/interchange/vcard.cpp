// vCard cards written and read.
#include "vcard.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "text.h"

// ---- Writing

namespace {

constexpr std::size_t FoldOctets = 75;

// The text of a field with the characters the RFC gives a meaning escaped,
// one piece a byte.
struct EscapedGlyphs {
  std::array<GlyphBytes, 256> pieces;
  EscapedGlyphs() : pieces(glyph_table()) {
    for (char special : {'\\', ',', ';'}) pieces[static_cast<unsigned char>(special)] = {{'\\', special}, 2};
  }
};

const std::array<GlyphBytes, 256>& escaped_glyphs() {
  static const EscapedGlyphs table;
  return table.pieces;
}

// Writes the lines of a card, folding each so that no physical line is
// longer than 75 octets; a piece (a character, an escape) is never split.
class CardWriter {
 public:
  // Room for the longest card: 118 bytes of three octets each, the names
  // and edges of its lines, three octets a fold.
  static constexpr std::size_t MostBytes = 640;

  explicit CardWriter(std::string& out) : out_(out), pieces_(escaped_glyphs()), start_(out.size()) {
    out_.resize(start_ + MostBytes);
    at_ = out_.data() + start_;
  }
  ~CardWriter() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }
  CardWriter(const CardWriter&) = delete;
  CardWriter& operator=(const CardWriter&) = delete;

  // Lines written as they are, never folded.
  void lines(std::string_view bytes) {
    std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }
  void start(std::string_view name) {
    line_ = 0;
    text(name);
  }
  void text(std::string_view ascii) {
    for (char ch : ascii) {
      fold(1);
      *at_++ = ch;
    }
  }
  void field(const char* bytes, std::size_t width) {
    std::string_view text = field_text(bytes, width);
    bool plain = true;
    for (char byte : text) plain &= byte >= ' ' && byte <= '~' && byte != '\\' && byte != ',' && byte != ';';
    if (plain && line_ + text.size() <= FoldOctets) {
      std::memcpy(at_, text.data(), text.size());
      at_ += text.size();
      line_ += text.size();
      return;
    }
    for (char byte : text) put(pieces_[static_cast<unsigned char>(byte)]);
  }
  template <std::size_t N>
  void field(const char (&bytes)[N]) {
    field(bytes, N);
  }
  void end() {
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

  std::string& out_;
  const std::array<GlyphBytes, 256>& pieces_;
  std::size_t start_;
  char* at_;
  std::size_t line_ = 0;
};

bool empty_field(const char* field) { return field[0] == '\0'; }

}  // namespace

void write_vcard(const address& record, std::string& out) {
  CardWriter card(out);
  card.lines("BEGIN:VCARD\r\nVERSION:3.0\r\n");
  card.start("N:");
  card.field(record.LastName);
  card.text(";");
  card.field(record.FirstName);
  card.text(";;;");
  card.end();

  card.start("FN:");
  card.field(record.FirstName);
  if (!empty_field(record.FirstName) && !empty_field(record.LastName)) card.text(" ");
  card.field(record.LastName);
  if (empty_field(record.FirstName) && empty_field(record.LastName)) card.text("(no name)");
  card.end();

  if (!empty_field(record.Street) || !empty_field(record.City) || !empty_field(record.State) ||
      !empty_field(record.Zip)) {
    card.start("ADR;TYPE=HOME:;;");
    card.field(record.Street);
    card.text(";");
    card.field(record.City);
    card.text(";");
    card.field(record.State);
    card.text(";");
    card.field(record.Zip);
    card.text(";");
    card.end();
  }
  if (!empty_field(record.Phone)) {
    card.start("TEL;TYPE=HOME,VOICE:");  // abook takes a phone only with one of its kinds
    card.field(record.Phone);
    card.end();
  }
  card.lines("END:VCARD\r\n");
}

// ---- Reading: lines

namespace {

char ascii_upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch; }

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& ch : result) ch = ascii_upper(ch);
  return result;
}

// The physical lines of `input` without their line ends.
std::vector<std::string_view> split_lines(std::string_view input) {
  if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
  std::vector<std::string_view> lines;
  while (!input.empty()) {
    std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return lines;
}

// Where the name and parameters of a content line end: its first colon
// outside double quotes; npos when it has none.
std::size_t value_colon(std::string_view line) {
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
  return colon != std::string_view::npos && upper(line.substr(0, colon)).find("QUOTED-PRINTABLE") != std::string::npos;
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
  explicit Unfolder(std::string_view input) : lines_(split_lines(input)) {}

  bool next(ContentLine& content) {
    if (at_ == lines_.size()) return false;
    content.view = lines_[at_];
    content.is_joined = false;
    content.line = static_cast<long>(++at_);
    for (;;) {
      std::string_view text = content.text();
      if (at_ < lines_.size() && !lines_[at_].empty() && (lines_[at_][0] == ' ' || lines_[at_][0] == '\t')) {
        join(content, 0);
        content.joined.append(lines_[at_++].substr(1));
      } else if (text.ends_with('=') && at_ < lines_.size() && is_quoted_printable(text)) {
        join(content, 1);
        content.joined.append(lines_[at_++]);
      } else {
        return true;
      }
    }
  }

 private:
  // Makes the line its own copy, less `drop` bytes at its end.
  static void join(ContentLine& content, std::size_t drop) {
    if (!content.is_joined) {
      content.joined.assign(content.view);
      content.is_joined = true;
    }
    content.joined.resize(content.joined.size() - drop);
  }

  std::vector<std::string_view> lines_;
  std::size_t at_ = 0;
};

// ---- Reading: properties

struct Property {
  std::string name;                // upper case, without its group
  std::vector<std::string> types;  // upper case: TYPE values and bare parameters
  std::string encoding, charset;   // upper case
  bool uri = false;                // VALUE=uri: a phone written "tel:..."
  bool pref = false;
  std::string_view value;  // as written, escapes and all
  long line = 0;
};

void add_types(std::string_view values, std::vector<std::string>& types) {
  while (true) {
    std::size_t comma = values.find(',');
    std::string type = upper(values.substr(0, comma));
    std::erase(type, '"');
    if (!type.empty()) types.push_back(type);
    if (comma == std::string_view::npos) break;
    values.remove_prefix(comma + 1);
  }
}

// Splits "name;param;param" at the semicolons outside double quotes.
std::vector<std::string_view> split_parameters(std::string_view head) {
  std::vector<std::string_view> parts;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= head.size(); ++i) {
    if (i < head.size() && head[i] == '"') quoted = !quoted;
    if (i == head.size() || (head[i] == ';' && !quoted)) {
      parts.push_back(head.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool is_wanted(std::string_view name) {
  for (std::string_view wanted : {"N", "FN", "ADR", "TEL", "BEGIN", "END"})
    if (same_letters(name, wanted)) return true;
  return false;
}

// The property on `content`, which must outlive it; its parameters are read
// only for the properties a contact is made of.
std::optional<Property> parse_property(const ContentLine& content) {
  std::string_view text = content.text();
  std::size_t colon = value_colon(text);
  if (colon == std::string::npos) return std::nullopt;
  Property property;
  property.line = content.line;
  property.value = text.substr(colon + 1);
  std::string_view head = text.substr(0, colon);
  std::string_view name = head.substr(0, head.find(';'));
  if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  property.name = upper(name);
  if (!is_wanted(name)) return property;
  std::vector<std::string_view> parts = split_parameters(head);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) {
      std::string bare = upper(part);
      if (bare == "QUOTED-PRINTABLE" || bare == "BASE64" || bare == "8BIT")
        property.encoding = bare;
      else
        add_types(part, property.types);
      continue;
    }
    std::string key = upper(part.substr(0, equals));
    std::string_view values = part.substr(equals + 1);
    if (key == "TYPE") add_types(values, property.types);
    if (key == "ENCODING") property.encoding = upper(values);
    if (key == "CHARSET") property.charset = upper(values);
    if (key == "PREF") property.pref = true;
    if (key == "VALUE") property.uri = same_letters(values, "uri");
  }
  if (std::find(property.types.begin(), property.types.end(), "PREF") != property.types.end()) property.pref = true;
  return property;
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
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

// The value's bytes as UTF-8 text, escapes still in; none for a broken
// quoted-printable.
std::optional<std::string> decoded_value(const Property& property) {
  std::string value(property.value);
  if (property.encoding == "QUOTED-PRINTABLE" || property.encoding == "QP") {
    std::optional<std::string> decoded = decode_quoted_printable(value);
    if (!decoded) return std::nullopt;
    value = std::move(*decoded);
  }
  if (!property.charset.empty() && property.charset != "UTF-8" && property.charset != "UTF8")
    if (std::optional<std::string> converted = to_utf8(value, property.charset)) value = std::move(*converted);
  return value;
}

// The components of a structured value, split at the semicolons that are not
// escaped, each with its escapes undone.
std::vector<std::string> components(std::string_view value) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < value.size(); ++i) {
    char ch = value[i];
    if (ch == ';') {
      parts.emplace_back();
    } else if (ch == '\\' && i + 1 < value.size()) {
      char next = value[++i];
      if (next == 'n' || next == 'N')
        parts.back() += '\n';
      else if (next == '\\' || next == ';' || next == ',')
        parts.back() += next;
      else
        parts.back().append({'\\', next});
    } else {
      parts.back() += ch;
    }
  }
  return parts;
}

std::string component(const std::vector<std::string>& parts, std::size_t index) {
  return index < parts.size() ? parts[index] : std::string();
}

bool has_type(const Property& property, std::string_view type) {
  return std::find(property.types.begin(), property.types.end(), type) != property.types.end();
}

// Lower is better: the address to take from a card.
int address_rank(const Property& adr) { return has_type(adr, "HOME") || adr.pref ? 0 : 1; }

// Lower is better: the phone to take from a card. A home phone counts as a
// voice line, as the address taken is the home one.
int phone_rank(const Property& tel) {
  if (tel.pref) return 0;
  if (has_type(tel, "VOICE") || has_type(tel, "CELL") || has_type(tel, "HOME")) return 1;
  return 2;
}

// ---- Reading: cards

class CardReader {
 public:
  explicit CardReader(long begin) { contact_.line_start = begin; }

  // Takes one property of the card; an error for a broken value.
  std::optional<ParseError> take(const Property& property) {
    if (property.name != "N" && property.name != "FN" && property.name != "ADR" && property.name != "TEL")
      return std::nullopt;
    // A broken value is an error also in a property that is not taken.
    std::string decoded;
    std::string_view value = property.value;
    if (!property.encoding.empty() || !property.charset.empty()) {
      std::optional<std::string> converted = decoded_value(property);
      if (!converted) return ParseError{property.line, "broken quoted-printable"};
      decoded = std::move(*converted);
      value = decoded;
    }
    if (property.name == "N" && !name_) name_ = Taken{components(value), property.line};
    if (property.name == "FN" && !full_name_) full_name_ = Taken{components(value), property.line};
    if (property.name == "ADR") better(address_, address_rank(property), property.line, value);
    if (property.name == "TEL") better(phone_, phone_rank(property), property.line, value, property.uri);
    return std::nullopt;
  }

  Contact finish() {
    if (name_) {
      set(LastNameField, component(name_->parts, 0), name_->line);
      set(FirstNameField, component(name_->parts, 1), name_->line);
    } else if (full_name_) {
      std::string full = join(full_name_->parts);
      std::size_t space = full.rfind(' ');
      if (space == std::string::npos) {
        set(FirstNameField, full, full_name_->line);
      } else {
        set(FirstNameField, full.substr(0, space), full_name_->line);
        set(LastNameField, full.substr(space + 1), full_name_->line);
      }
    }
    if (address_.taken) {
      const Taken& adr = address_.taken.value();
      std::string street = component(adr.parts, 2), extended = component(adr.parts, 1);
      if (!extended.empty()) street += (street.empty() ? "" : ", ") + extended;
      set(StreetField, street, adr.line);
      set(CityField, component(adr.parts, 3), adr.line);
      set(StateField, component(adr.parts, 4), adr.line);
      set(ZipField, component(adr.parts, 5), adr.line);
    }
    if (phone_.taken) {
      std::string phone = join(phone_.taken->parts);
      if (phone_.taken->uri && phone.size() >= 4 && same_letters(std::string_view(phone).substr(0, 4), "tel:"))
        phone.erase(0, 4);
      set(PhoneField, phone, phone_.taken->line);
    }
    return std::move(contact_);
  }

 private:
  struct Taken {
    std::vector<std::string> parts;
    long line;
    bool uri = false;
  };
  struct Best {
    std::optional<Taken> taken;
    int rank = 99;
  };

  // Takes the value when it ranks above the one taken so far.
  static void better(Best& best, int rank, long line, std::string_view value, bool uri = false) {
    if (rank < best.rank) best = Best{Taken{components(value), line, uri}, rank};
  }
  // An unstructured value read as components: put back together.
  static std::string join(const std::vector<std::string>& parts) {
    std::string whole = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) whole += ";" + parts[i];
    return whole;
  }
  void set(ContactField field, std::string text, long line) {
    contact_.text[field] = std::move(text);
    contact_.line[field] = line;
  }

  Contact contact_;
  std::optional<Taken> name_, full_name_;
  Best address_, phone_;
};

bool is_card_edge(const Property& property, std::string_view edge) {
  return property.name == edge && same_letters(property.value, "VCARD");
}

}  // namespace

std::optional<ParseError> read_vcards(std::string_view input, std::vector<Contact>& contacts) {
  Unfolder lines(input);
  std::optional<CardReader> card;
  long begin = 0;
  std::vector<Contact> read;
  for (ContentLine line; lines.next(line);) {
    if (line.text().find_first_not_of(" \t") == std::string::npos) continue;
    std::optional<Property> property = parse_property(line);
    if (!property) {
      if (card) return ParseError{line.line, "not a vCard property"};
      return ParseError{line.line, "not a vCard"};
    }
    if (is_card_edge(*property, "BEGIN")) {
      if (card) return ParseError{begin, "card without END"};
      card.emplace(line.line);
      begin = line.line;
    } else if (!card) {
      return ParseError{line.line, "not in a card: no BEGIN:VCARD before it"};
    } else if (is_card_edge(*property, "END")) {
      read.push_back(card->finish());
      card.reset();
    } else if (std::optional<ParseError> error = card->take(*property)) {
      return error;
    }
  }
  if (card) return ParseError{begin, "card without END"};
  contacts.insert(contacts.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
  return std::nullopt;
}
