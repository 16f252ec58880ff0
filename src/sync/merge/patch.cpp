// Cards read and patched, on the content lines import reads.
#include "patch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ascii_case.h"
#include "card.h"
#include "choose.h"
#include "content_line.h"
#include "glyph_writers.h"
#include "vcard.h"

// ---- Reading

std::optional<Card> read_server_card(std::string_view text, Failure& failure, std::vector<std::string>* notes) {
  CardRead read;
  if (std::optional<Failure> error = read_card(text, read)) {
    failure = {"", "", error->text()};
    return std::nullopt;
  }
  if (notes)
    for (const Report& report : read.reports)
      if (report.message == DamagedLineReport) notes->push_back("line " + std::to_string(report.line) + ": " + report.message);
  if (read.empty) {
    failure = {};
    return std::nullopt;
  }
  Card card;
  card.text.assign(text);
  std::memcpy(card.fields.data(), &read.record, card.fields.size());
  for (int f = 0; f < ContactFields; ++f)
    if (read.altered[static_cast<std::size_t>(f)] != Unaltered) card.lossy |= 1u << f;
  card.uid = read.uid;
  return card;
}

// ---- Writing

namespace {

constexpr FieldMask AddressFields = (1u << StreetField) | (1u << CityField) | (1u << StateField) | (1u << ZipField);

// A property of the card as import read it: its content line read again
// at the same place, its parts, the form of its value, the value decoded.
// The parts and the form are views into the line: it stays where it is made.
struct Line {
  ContentLine content;
  Property property;
  ValueForm form;
  std::string value;  // UTF-8, escapes kept
};
using LineRead = std::unique_ptr<const Line>;

LineRead line_at(std::string_view card, const std::optional<ByteRange>& range, CardVersion version) {
  if (!range) return nullptr;
  LineReader reader(card.substr(0, range->end), range->begin);
  reader.join_at_backslashes(version == CardVersion::V21);
  auto line = std::make_unique<Line>();
  if (!reader.next(line->content) || !split_property(line->content.text(), line->property)) return nullptr;
  line->form = value_form(line->property, version);
  Decoding decoding;
  line->value = decoded_value(line->property.value, line->form, decoding);
  return line;
}

// The components of an escaped value, at least `least` of them.
std::vector<std::string> components(std::string_view value, std::size_t least) {
  std::vector<std::string_view> parts(std::max<std::size_t>(least, std::count(value.begin(), value.end(), ';') + 1));
  parts.resize(split_components(value, parts.data(), parts.size()));
  if (parts.size() < least) parts.resize(least);
  std::vector<std::string> written(parts.begin(), parts.end());
  // A backslash that ends a part is text (it escapes nothing): written so
  // that it escapes no ';' after it either.
  for (std::string& part : written) {
    std::size_t slashes = 0;
    while (slashes < part.size() && part[part.size() - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2) part += '\\';
  }
  return written;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out.append(i ? ";" : "").append(parts[i]);
  return out;
}

std::string escaped(std::string_view text) {
  std::string out;
  escape(text, out);
  return out;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// A phone as a tel: URI that import reads back as the same text: a global
// number of digits and RFC 3966's visual separators, an extension " x N"
// as ";ext=N". None when the phone is no such number.
std::optional<std::string> tel_uri(std::string_view phone) {
  std::string_view number = phone, extension;
  if (std::size_t x = phone.find(" x "); x != std::string_view::npos)
    number = phone.substr(0, x), extension = phone.substr(x + 3);
  auto phonedigits = [](std::string_view text) {
    return !text.empty() && std::any_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) &&
           std::all_of(text.begin(), text.end(), [](char ch) { return (ch >= '0' && ch <= '9') || std::strchr("-.()", ch); });
  };
  if (!number.starts_with('+') || !phonedigits(number.substr(1))) return std::nullopt;
  if (phone.size() != number.size() && !phonedigits(extension)) return std::nullopt;
  std::string uri = "tel:" + std::string(number);
  if (!extension.empty()) uri.append(";ext=").append(extension);
  return uri;
}

// The old part of a whole name replaced by a new one; false when the old
// part is not in it.
struct NamePart {
  bool edited = false;
  std::string old_text, text;  // UTF-8, unescaped
};

// The whole name made again: each edited part replaced where its old text
// stands in `full`, the family name from the end; else "given family".
std::string remade_full_name(std::string_view full, const NamePart& given, const NamePart& family) {
  std::string made(trim(full));
  auto at = [&](const NamePart& part, bool from_end) {
    std::string_view old = trim(part.old_text);
    if (old.empty()) return std::string_view::npos;
    return from_end ? made.rfind(old) : made.find(old);
  };
  std::size_t family_at = family.edited ? at(family, true) : 0, given_at = given.edited ? at(given, false) : 0;
  bool overlap = family.edited && given.edited && family_at != std::string::npos && given_at != std::string::npos &&
                 given_at < family_at + trim(family.old_text).size() && family_at < given_at + trim(given.old_text).size();
  if (family_at != std::string::npos && given_at != std::string::npos && !overlap && !made.empty()) {
    // From the end first, so that the place of the other stays.
    std::vector<std::pair<std::size_t, const NamePart*>> edits;
    if (family.edited) edits.emplace_back(family_at, &family);
    if (given.edited) edits.emplace_back(given_at, &given);
    std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [where, part] : edits) made.replace(where, trim(part->old_text).size(), trim(part->text));
    return std::string(trim(made));
  }
  std::string_view first = trim(given.text), last = trim(family.text);
  return std::string(first).append(first.empty() || last.empty() ? "" : " ").append(last);
}

// The changes of a patch: replaced ranges of the card, and lines added
// before its END.
class Patcher {
 public:
  // An address added is a home one where `home_address`, else of no kind.
  Patcher(std::string_view card, const CardRead& read, const Fields& record, FieldMask fields, bool home_address,
          std::vector<std::string>* notes)
      : card_(card), read_(read), record_(record), fields_(fields), home_address_(home_address), notes_(notes) {
    LineReader lines(card);
    ContentLine first;
    if (lines.next(first) && !first.end.empty()) eol_ = first.end;
  }

  void names();
  void address();
  void phone();
  void uid(std::string_view wanted);
  std::string patched();
  [[nodiscard]] bool adds_address() const { return !read_.ranges[AddressProperty] && (fields_ & AddressFields); }

 private:
  [[nodiscard]] bool has(int field) const { return fields_ & (1u << field); }
  [[nodiscard]] LineRead line(CardProperty property) const {
    return line_at(card_, read_.ranges[property], read_.versions[property]);
  }
  // The field's text as the UTF-8 of its glyphs.
  [[nodiscard]] std::string text_of(int field) const {
    std::string utf8;
    append_glyphs(field_of(record_, field), utf8);
    return utf8;
  }
  void set(const Line& line, std::string_view value, const ValueForm& form) {
    std::string_view eol = line.content.end.empty() ? eol_ : line.content.end;
    if (line.content.damaged && notes_) {
      LineReader before(card_.substr(0, line.content.range.begin));
      for (ContentLine skipped; before.next(skipped);) {
      }
      notes_->push_back("line " + std::to_string(before.lines() + 1) + ": " + std::string(line.property.name) +
                        " broken inside a quoted parameter, written anew");
    }
    std::string head = written_head(line.property, form);
    // A 2.1 card's text is ASCII unless a line says otherwise.
    if (form.version == CardVersion::V21 && form.charset.empty() && !is_ascii(value)) head += ";CHARSET=UTF-8";
    edits_.push_back({line.content.range, written_line(head, value, form, eol)});
  }
  void set(const Line& line, std::string_view value) { set(line, value, line.form); }
  void remove(const Line& line) { edits_.push_back({line.content.range, ""}); }
  // A line added in the card's version; in 2.1, text that is not ASCII as
  // quoted-printable UTF-8.
  void add(std::string head, std::string_view value) {
    ValueForm form;
    form.version = read_.version;
    if (form.version == CardVersion::V21 && !is_ascii(value)) {
      head += ";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE";
      form.quoted_printable = true;
    }
    added_ += written_line(head, value, form, eol_);
  }
  void company_name(const std::string& name);

  std::string_view card_;
  const CardRead& read_;
  const Fields& record_;
  FieldMask fields_;
  bool home_address_;
  std::vector<std::string>* notes_;
  std::string_view eol_ = "\r\n";
  std::vector<std::pair<ByteRange, std::string>> edits_;
  std::string added_;
};

void Patcher::names() {
  if (!has(FirstNameField) && !has(LastNameField)) return;
  LineRead n = line(NameProperty), fn = line(FullNameProperty);
  NamePart given{has(FirstNameField), read_.texts[FirstNameField], text_of(FirstNameField)};
  NamePart family{has(LastNameField), read_.texts[LastNameField], text_of(LastNameField)};
  // A company's card stays one while it has no first name: its name is
  // where import found it.
  if (read_.name_from == NameSource::Company && trim(given.text).empty()) {
    if (family.edited) company_name(family.text);
    return;
  }
  std::vector<std::string> parts = components(n ? std::string_view(n->value) : std::string_view(), 5);
  if (read_.name_from == NameSource::Parts) {
    // Only the parts edited are written; the others keep the card's bytes.
    given.old_text = unescaped(parts[1]);
    family.old_text = unescaped(parts[0]);
    if (family.edited) parts[0] = escaped(family.text);
    if (given.edited) parts[1] = escaped(given.text);
  } else {
    // The names came from elsewhere in the card: both go into N.
    parts[0] = escaped(family.edited ? family.text : family.old_text);
    parts[1] = escaped(given.edited ? given.text : given.old_text);
  }
  if (!given.edited) given.text = unescaped(parts[1]);
  if (!family.edited) family.text = unescaped(parts[0]);
  if (n)
    set(*n, joined(parts));
  else
    add("N", joined(parts));
  std::string full = remade_full_name(fn ? unescaped(fn->value) : std::string(), given, family);
  if (fn)
    set(*fn, escaped(full));
  else if (!full.empty())
    add("FN", escaped(full));
}

// A company's name written where import read it: the organisation's first
// part, or the whole name; the whole name follows.
void Patcher::company_name(const std::string& name) {
  LineRead org = line(OrganisationProperty), fn = line(FullNameProperty);
  std::vector<std::string> units = components(org ? std::string_view(org->value) : std::string_view(), 1);
  bool in_organisation = org && has_text(unescaped(units[0]));
  if (in_organisation) {
    units[0] = escaped(name);
    set(*org, joined(units));
  }
  NamePart family{true, read_.texts[LastNameField], name};
  std::string full = remade_full_name(fn ? unescaped(fn->value) : std::string(), {}, family);
  if (fn)
    set(*fn, escaped(full));
  else
    add("FN", escaped(full));
}

void Patcher::address() {
  constexpr int Parts[] = {2, 3, 4, 5};  // street, locality, region, code
  constexpr int Field[] = {StreetField, CityField, StateField, ZipField};
  if (!has(StreetField) && !has(CityField) && !has(StateField) && !has(ZipField)) return;
  LineRead adr = line(AddressProperty);
  std::vector<std::string> parts = components(adr ? std::string_view(adr->value) : std::string_view(), 7);
  for (int i = 0; i < 4; ++i)
    if (has(Field[i])) parts[static_cast<std::size_t>(Parts[i])] = escaped(text_of(Field[i]));
  // Import joined the post-office box and the extended part into the
  // street: a street written anew holds all of it.
  if (has(StreetField)) parts[0].clear(), parts[1].clear();
  bool empty = std::all_of(parts.begin(), parts.end(), [](const std::string& part) { return part.empty(); });
  if (adr && empty)
    remove(*adr);
  else if (adr)
    set(*adr, joined(parts));
  else if (!empty)
    add(!home_address_ ? "ADR" : read_.version == CardVersion::V21 ? "ADR;HOME" : "ADR;TYPE=HOME", joined(parts));
}

void Patcher::phone() {
  if (!has(PhoneField)) return;
  std::string number = text_of(PhoneField);
  LineRead tel = line(PhoneProperty);
  if (!tel) {
    if (!number.empty()) add(read_.version == CardVersion::V21 ? "TEL;HOME;VOICE" : "TEL;TYPE=HOME,VOICE", escaped(number));
    return;
  }
  if (number.empty()) return remove(*tel);
  ValueForm form = tel->form;
  bool uri = !read_.exact && (form.uri || (tel->value.size() >= 4 && same_letters(std::string_view(tel->value).substr(0, 4), "tel:")));
  std::optional<std::string> written = uri ? tel_uri(number) : std::nullopt;
  // A phone that no tel: URI holds as it stands goes as text, which a 4.0
  // card's TEL is unless it says otherwise.
  form.uri = written.has_value() && form.uri;
  set(*tel, written ? *written : escaped(number), form);
}

void Patcher::uid(std::string_view wanted) {
  if (wanted.empty()) return;
  LineRead line_of_uid = line(UidProperty);
  if (!line_of_uid)
    add("UID", escaped(wanted));
  else if (read_.uid != wanted)
    set(*line_of_uid, escaped(wanted));
}

std::string Patcher::patched() {
  edits_.push_back({{read_.end, read_.end}, added_});
  std::stable_sort(edits_.begin(), edits_.end(), [](const auto& a, const auto& b) { return a.first.begin < b.first.begin; });
  std::string out;
  out.reserve(card_.size() + added_.size() + 64);
  std::size_t at = 0;
  for (const auto& [range, text] : edits_) {
    if (range.begin < at) continue;  // the reader's ranges do not overlap; no edit is made twice
    out.append(card_.substr(at, range.begin - at)).append(text);
    at = range.end;
  }
  return out.append(card_.substr(at));
}

}  // namespace

std::optional<std::string> patch_card(std::string_view card, const Fields& record, FieldMask fields,
                                      std::string_view uid, std::vector<std::string>* notes) {
  CardRead read;
  if (read_card(card, read)) return std::nullopt;
  // An address added is a home one, unless that makes import take another
  // phone (it prefers a phone of the address's kind).
  std::vector<std::string> said;
  auto patch = [&](bool home_address) {
    said.clear();
    Patcher patcher(card, read, record, fields, home_address, &said);
    patcher.names();
    patcher.address();
    patcher.phone();
    patcher.uid(uid);
    return std::pair(patcher.patched(), patcher.adds_address());
  };
  auto [patched, added] = patch(true);
  if (added) {
    std::string plain = patch(false).first;  // takes the phone a card without an address would
    CardRead home, of_no_kind;
    bool same = !read_card(patched, home) && !read_card(plain, of_no_kind) &&
                std::memcmp(home.record.Phone, of_no_kind.record.Phone, sizeof home.record.Phone) == 0;
    if (!same) patched = std::move(plain);
  }
  if (notes) notes->insert(notes->end(), said.begin(), said.end());
  return patched;
}

std::string new_card(const Fields& record, std::string_view uid) {
  address image{};
  std::memcpy(&image, record.data(), record.size());
  std::string text(vcard_most_bytes(uid.size()), '\0');
  text.resize(static_cast<std::size_t>(put_vcard(image, uid, text.data()) - text.data()));
  return text;
}
