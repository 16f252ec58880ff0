// vCard cards read: the contacts of versions 2.1, 3.0 and 4.0 as address
// books and phones write them.
#include <algorithm>
#include <cstddef>
#include <utility>

#include "ascii_case.h"
#include "charsets.h"
#include "choose.h"
#include "content_line.h"
#include "vcard.h"

namespace {

// ---- Properties

enum class PropertyName { Other, N, FN, Org, Adr, Tel, Uid, Version, ProdId, Agent, Begin, End, Kind, ShowAs };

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
    case 4: return same_letters(name, "KIND") ? PropertyName::Kind : PropertyName::Other;
    case 5:
      return same_letters(name, "BEGIN")   ? PropertyName::Begin
             : same_letters(name, "AGENT") ? PropertyName::Agent
                                           : PropertyName::Other;
    case 6: return same_letters(name, "PRODID") ? PropertyName::ProdId : PropertyName::Other;
    case 7: return same_letters(name, "VERSION") ? PropertyName::Version : PropertyName::Other;
    case 10: return same_letters(name, "X-ABSHOWAS") ? PropertyName::ShowAs : PropertyName::Other;
    default: return PropertyName::Other;
  }
}

// A property as a contact is made of it: views into its content line,
// which must outlive it.
struct Read {
  PropertyName name = PropertyName::Other;
  Kinds kinds;  // among its TYPE values and bare parameters
  ValueForm form;
  std::string_view value;  // as written, escapes and all
};

// Takes each of the comma-separated types, double quotes left out.
void add_types(std::string_view values, Kinds& kinds) {
  while (true) {
    std::size_t comma = values.find(',');
    std::string_view type = values.substr(0, comma);
    if (type.find('"') == std::string_view::npos) {
      mark_kind(type, kinds);
    } else {
      std::string bare(type);
      std::erase(bare, '"');
      mark_kind(bare, kinds);
    }
    if (comma == std::string_view::npos) break;
    values.remove_prefix(comma + 1);
  }
}

// The property on `line` into `read`; false for a line that is no property.
// The parameters are read only for the properties a contact is made of.
bool read_property(std::string_view line, CardVersion version, Read& read) {
  Property property;
  if (!split_property(line, property)) return false;
  read = Read{};
  read.value = property.value;
  read.name = property_name(property.name);
  if (read.name == PropertyName::Other || property.parameters.empty()) {
    read.form.version = version;
    return true;
  }
  read.form = value_form(property, version);
  for_each_parameter(property.parameters, [&](std::string_view key, std::string_view values) {
    if (key.empty() && !is_encoding(values)) add_types(values, read.kinds);
    if (same_letters(key, "TYPE")) add_types(values, read.kinds);
    if (same_letters(key, "PREF")) read.kinds.pref = true;
  });
  return true;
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

// ---- Cards

// A value kept from a card: a view into the input, or its own copy when the
// line it was read from does not last or was decoded.
struct Value {
  std::string copy;
  std::string_view view;
  bool copied = false;
  long line = 0;  // zero: none kept
  ByteRange range;
  CardVersion version{};  // of the card where it was read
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
    contact_.version = version_ = CardVersion::V30;
    said_version_ = false;
    name_.line = full_name_.line = organisation_.line = uid_.line = 0;
    addresses_ = phones_ = 0;
    company_ = false;
  }
  // The version lines read from now on are in; the card's is its first.
  void version(CardVersion version) {
    version_ = version;
    if (!said_version_) contact_.version = version;
    said_version_ = true;
  }
  [[nodiscard]] CardVersion version() const { return version_; }

  // Takes one property of the card, whose value lasts as long as the input
  // when its line does.
  void take(const Read& property, const ContentLine& line) {
    switch (property.name) {
      case PropertyName::N: first_of(name_, property, line); break;
      case PropertyName::FN: first_of(full_name_, property, line); break;
      case PropertyName::Org: first_of(organisation_, property, line); break;
      case PropertyName::Uid: first_of(uid_, property, line); break;
      case PropertyName::Adr: keep(next_of(addresses_list_, addresses_), property, line); break;
      case PropertyName::Tel: keep(next_of(phones_list_, phones_), property, line); break;
      case PropertyName::ProdId: contact_.exact = property.value == OwnProdId; break;
      case PropertyName::Kind: company_ |= same_letters(trim(property.value), "org"); break;
      case PropertyName::ShowAs: company_ |= same_letters(trim(property.value), "COMPANY"); break;
      default: break;
    }
  }

  // The contact of the card ending at `end`, which lasts until the next start().
  const Contact& finish(const ContentLine& end) {
    contact_.end = end.range.begin;
    take_name();
    Kinds address_kinds = take_address();
    take_phone(address_kinds);
    if (uid_.line) {
      unescape(uid_.text(), contact_.uid);
      mark(UidProperty, uid_);
    }
    if (organisation_.line) mark(OrganisationProperty, organisation_);
    return contact_;
  }

 private:
  void mark(CardProperty property, const Value& value) {
    contact_.ranges[property] = value.range;
    contact_.versions[property] = value.version;
  }
  static Value& next_of(std::vector<Value>& values, std::size_t& used) {
    if (used == values.size()) values.emplace_back();
    return values[used++];
  }
  void first_of(Value& value, const Read& property, const ContentLine& line) {
    if (value.line == 0) keep(value, property, line);
  }
  void keep(Value& value, const Read& property, const ContentLine& line) {
    value.line = line.line;
    value.range = line.range;
    value.version = property.form.version;
    value.kinds = property.kinds;
    value.copied = line.is_joined || needs_decoding(property.form) || !is_utf8(property.value);
    if (!value.copied) {
      value.view = property.value;
      return;
    }
    Decoding decoding;
    value.copy = decoded_value(property.value, property.form, decoding);
    if (decoding.broken_quoted_printable) sink_.report(line.line, "broken quoted-printable kept as written");
    // Bytes that are not UTF-8 and say no character set are read as
    // Windows-1252, as Outlook writes them: said once for the input.
    if (decoding.windows_1252 && !said_windows_1252_) sink_.report(line.line, std::string(Windows1252Report));
    said_windows_1252_ |= decoding.windows_1252;
  }

  void take_name() {
    NameOffer offer;
    last_.clear();
    first_.clear();
    if (name_.line) {
      std::string_view parts[2];
      split_components(name_.text(), parts, 2);
      unescape(parts[0], last_);
      unescape(parts[1], first_);
      offer.last = last_;
      offer.first = first_;
      offer.structured = true;
      mark(NameProperty, name_);
    }
    if (full_name_.line) mark(FullNameProperty, full_name_);
    // The whole name and the organisation only stand in for an empty name.
    if (!has_text(last_) && !has_text(first_) && !(offer.structured && contact_.exact)) {
      if (full_name_.line) {
        unescape(full_name_.text(), full_);
        offer.full = full_;
      }
      if (organisation_.line) {
        std::string_view unit;
        split_components(organisation_.text(), &unit, 1);
        unescape(unit, organisation_text_);
        offer.organisation = organisation_text_;
      }
      // A company's card: its whole name is the last name.
      if (company_ || (has_text(offer.full) && trim(offer.full) == trim(offer.organisation))) {
        if (!has_text(offer.organisation)) offer.organisation = offer.full;
        offer.full = {};
      }
    }
    ChosenName name = choose_name(offer, contact_.exact);
    bool from_full = name.from == ChosenName::From::Full ||
                     (name.from == ChosenName::From::Organisation && offer.organisation.data() == full_.data());
    long line = name.from == ChosenName::From::Parts ? name_.line
                : from_full                          ? full_name_.line
                : name.from == ChosenName::From::Organisation ? organisation_.line
                                                              : 0;
    contact_.name_from = name.from == ChosenName::From::Parts          ? NameSource::Parts
                         : name.from == ChosenName::From::Full         ? NameSource::Full
                         : name.from == ChosenName::From::Organisation ? NameSource::Company
                                                                       : NameSource::None;
    contact_.text[FirstNameField] = std::move(name.first);
    contact_.text[LastNameField] = std::move(name.last);
    contact_.line[FirstNameField] = contact_.line[LastNameField] = line;
  }

  // Takes the address chosen; returns its kinds.
  Kinds take_address() {
    offers_.clear();
    address_parts_.resize(std::max(address_parts_.size(), addresses_));
    for (std::size_t i = 0; i < addresses_; ++i) {
      auto& parts = address_parts_[i];
      split_components(addresses_list_[i].text(), parts.data(), parts.size());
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
    mark(AddressProperty, adr);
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
    mark(PhoneProperty, tel);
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
  bool company_ = false;               // said to be a company's card (KIND, X-ABShowAs)
  CardVersion version_ = CardVersion::V30;
  bool said_version_ = false;
  bool said_windows_1252_ = false;
};

bool is_card_edge(const Read& property, PropertyName edge) {
  return property.name == edge && same_letters(trim(property.value), "VCARD");
}

// The cards of an input, one after another; a card inside a card (an
// inline AGENT) is skipped whole.
class CardsReader {
 public:
  CardsReader(std::string_view input, ContactSink& sink) : lines_(input), card_(sink), sink_(sink) {}

  std::optional<Failure> read() {
    Read property;
    for (ContentLine line; lines_.next(line);) {
      std::string_view text = line.text();
      if (std::all_of(text.begin(), text.end(), [](char ch) { return ch == ' ' || ch == '\t'; })) continue;
      if (line.damaged) sink_.report(line.line, std::string(DamagedLineReport));
      if (read_property(text, card_.version(), property))
        take(property, line);
      else
        sink_.report(line.line, in_card_ ? "not a vCard property, skipped" : "not in a card, skipped");
    }
    if (lines_.error()) return lines_.error();
    if (in_card_) return parse_failure(begin_, "card without END");
    if (!cards_) return parse_failure(1, "not a vCard: no BEGIN:VCARD");
    return std::nullopt;
  }
  [[nodiscard]] long lines() const { return lines_.lines(); }

 private:
  void take(const Read& property, const ContentLine& line) {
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
      sink_.take(card_.finish(line));
      in_card_ = false;
    } else if (property.name == PropertyName::Version) {
      card_.version(card_version(property.value));
      lines_.join_at_backslashes(card_.version() == CardVersion::V21);
    } else {
      card_.take(property, line);
    }
  }

  LineReader lines_;
  CardReader card_;
  ContactSink& sink_;
  bool in_card_ = false;
  int inner_ = 0;
  long begin_ = 0, cards_ = 0;
};

}  // namespace

std::optional<Failure> read_vcards(std::string_view input, ContactSink& sink, long* lines) {
  CardsReader reader(input, sink);
  std::optional<Failure> error = reader.read();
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
