// Cards read and patched.
#include "patch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ascii_case.h"
#include "card.h"
#include "charsets.h"
#include "glyph_writers.h"
#include "vcard.h"

// ---- Content lines

namespace {

// A physical line: its bytes, and where the next begins. A line ends at a
// line feed, a carriage return and line feed, or a carriage return alone,
// as the reader takes them.
struct Physical {
  std::string_view text;
  std::size_t next;
};

Physical physical_line(std::string_view card, std::size_t at) {
  std::size_t end = at;
  while (end < card.size() && card[end] != '\n' && card[end] != '\r') ++end;
  std::size_t next = end;
  if (next < card.size() && card[next] == '\r') ++next;
  if (next < card.size() && card[next] == '\r' && next + 1 < card.size() && card[next + 1] == '\n') ++next;
  if (next < card.size() && card[next] == '\n' && (next == end || card[next - 1] == '\r')) ++next;
  return {card.substr(at, end - at), next};
}

// A property as the reader found it: where it lies in the card (folds and
// line end included) and its text unfolded.
struct Line {
  std::size_t begin = 0, end = 0;
  std::string text;
  std::size_t colon = 0;  // where its value starts, less one
};

// The property at `range`: its lines joined, a fold's space or a
// quoted-printable soft break's '=' left out.
Line property_at(std::string_view card, const ByteRange& range) {
  Line line{range.begin, range.end, {}, 0};
  for (std::size_t at = range.begin; at < range.end;) {
    Physical physical = physical_line(card, at);
    std::string_view text = physical.text;
    if (at != range.begin && (text.starts_with(' ') || text.starts_with('\t')))
      text.remove_prefix(1);
    else if (at != range.begin && line.text.ends_with('='))
      line.text.pop_back();
    line.text.append(text);
    at = std::max(physical.next, at + 1);
  }
  line.colon = value_colon(line.text);
  return line;
}

std::string_view value_of(const Line& line) {
  return line.colon == std::string_view::npos ? std::string_view() : std::string_view(line.text).substr(line.colon + 1);
}

// The parameters of a line, split at the semicolons outside quotes.
std::vector<std::string_view> parameters(const Line& line) {
  std::string_view head = std::string_view(line.text).substr(0, line.colon);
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
  parts.erase(parts.begin());  // the name
  return parts;
}

// Where the card's END line starts, for the lines a patch adds; the end of
// the text when it has none.
std::size_t end_line(std::string_view card) {
  for (std::size_t at = 0; at < card.size();) {
    Physical physical = physical_line(card, at);
    std::string_view text = physical.text;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (same_letters(text, "END:VCARD")) return at;
    at = std::max(physical.next, at + 1);
  }
  return card.size();
}

}  // namespace

// ---- Reading

std::optional<Card> read_server_card(std::string_view text, std::string& why) {
  CardRead read;
  if (std::optional<ParseError> error = read_card(text, read)) {
    why = "line " + std::to_string(error->line) + ": " + error->message;
    return std::nullopt;
  }
  if (read.empty) {
    why.clear();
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

constexpr std::size_t FoldOctets = 75;

std::string escaped(std::string_view utf8) {
  std::string out;
  for (char ch : utf8) {
    if (ch == '\\' || ch == ',' || ch == ';') out += '\\';
    out += ch;
  }
  return out;
}

// The field's text as the UTF-8 of its glyphs, escaped for a vCard value.
std::string value_text(const Fields& record, int field) {
  std::string utf8;
  append_glyphs(field_of(record, field), utf8);
  return escaped(utf8);
}

std::string full_name(const Fields& record) {
  std::string first = value_text(record, FirstNameField), last = value_text(record, LastNameField);
  if (first.empty() && last.empty()) return "(no name)";
  return first + (first.empty() || last.empty() ? "" : " ") + last;
}

// A content line folded at 75 octets, never inside a UTF-8 character.
std::string folded(std::string_view line, std::string_view eol) {
  std::string out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t size = 1;
    while (i + size < line.size() && (static_cast<unsigned char>(line[i + size]) & 0xC0) == 0x80) ++size;
    if (used + size > FoldOctets) out.append(eol).append(" "), used = 1;
    out.append(line.substr(i, size));
    used += size;
    i += size;
  }
  return out.append(eol);
}

// The components of a structured value, split at semicolons not escaped,
// at least `least` of them.
std::vector<std::string> components(std::string_view value, std::size_t least) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      parts.back().append(value.substr(i, 2));
      ++i;
    } else if (value[i] == ';') {
      parts.emplace_back();
    } else {
      parts.back() += value[i];
    }
  }
  if (parts.size() < least) parts.resize(least);
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out.append(i ? ";" : "").append(parts[i]);
  return out;
}

// The name and parameters of `line` for a value written anew in UTF-8: an
// encoding or character set of the old value is left out.
std::string head_of(const Line& line) {
  std::string_view text = line.text;
  std::string head(text.substr(0, std::min(text.find(';'), line.colon)));
  for (std::string_view part : parameters(line)) {
    std::string_view key = part.substr(0, part.find('='));
    if (same_letters(key, "ENCODING") || same_letters(key, "CHARSET") || same_letters(part, "QUOTED-PRINTABLE") ||
        same_letters(part, "8BIT"))
      continue;
    head.append(";").append(part);
  }
  return head;
}

bool holds_quoted_printable(std::string_view parameter) {
  std::size_t equals = parameter.find('=');
  std::string_view value = equals == std::string_view::npos ? parameter : parameter.substr(equals + 1);
  return same_letters(value, "QUOTED-PRINTABLE");
}

// The value of `line` as UTF-8 text, as import reads it: a quoted-printable
// one decoded, one of another character set converted, bytes that are not
// UTF-8 taken as Windows-1252.
std::string plain_value(const Line& line) {
  std::string value(value_of(line));
  bool quoted_printable = false;
  std::string charset;
  for (std::string_view part : parameters(line)) {
    quoted_printable |= holds_quoted_printable(part);
    std::size_t equals = part.find('=');
    if (equals != std::string_view::npos && same_letters(part.substr(0, equals), "CHARSET"))
      for (char ch : part.substr(equals + 1)) charset += ascii_upper(ch);
  }
  if (quoted_printable) {
    bool broken = false;  // an '=' that starts no escape is kept as import keeps it
    value = decode_quoted_printable(value, broken);
  }
  if (!charset.empty() && charset != "UTF-8" && charset != "UTF8")
    if (std::optional<std::string> converted = to_utf8(value, charset)) return *converted;
  return is_utf8(value) ? value : utf8_from_windows_1252(value);
}

// The changes of a patch: replaced ranges of the card, and lines added
// before its END.
struct Patcher {
  std::string_view card;
  const CardRead& read;
  const Fields& record;
  FieldMask fields;
  std::string_view eol;
  std::vector<std::pair<ByteRange, std::string>> edits;
  std::string added;

  [[nodiscard]] bool has(int field) const { return fields & (1u << field); }
  [[nodiscard]] std::optional<Line> line(CardProperty property) const {
    const std::optional<ByteRange>& range = read.ranges[property];
    if (!range) return std::nullopt;
    return property_at(card, *range);
  }
  void set(const Line& line, const std::string& value) {
    edits.push_back({{line.begin, line.end}, folded(head_of(line) + ":" + value, eol)});
  }
  void remove(const Line& line) { edits.push_back({{line.begin, line.end}, ""}); }

  void names() {
    if (!has(FirstNameField) && !has(LastNameField)) return;
    std::string family = value_text(record, LastNameField), given = value_text(record, FirstNameField);
    if (std::optional<Line> n = line(NameProperty)) {
      std::vector<std::string> parts = components(plain_value(*n), 5);
      parts[0] = family, parts[1] = given;
      set(*n, joined(parts));
    } else {
      added += folded("N:" + family + ";" + given + ";;;", eol);
    }
    if (std::optional<Line> fn = line(FullNameProperty))
      set(*fn, full_name(record));
    else
      added += folded("FN:" + full_name(record), eol);
  }

  void address() {
    constexpr int Parts[] = {2, 3, 4, 5};  // street, locality, region, code
    constexpr int Field[] = {StreetField, CityField, StateField, ZipField};
    if (!has(StreetField) && !has(CityField) && !has(StateField) && !has(ZipField)) return;
    std::optional<Line> adr = line(AddressProperty);
    std::vector<std::string> parts = components(adr ? plain_value(*adr) : std::string(), 7);
    for (int i = 0; i < 4; ++i)
      if (has(Field[i])) parts[static_cast<std::size_t>(Parts[i])] = value_text(record, Field[i]);
    // Import joined the post-office box and the extended part into the
    // street: a street written anew holds all of it.
    if (has(StreetField)) parts[0].clear(), parts[1].clear();
    bool empty = true;
    for (const std::string& part : parts) empty &= part.empty();
    if (adr && empty)
      remove(*adr);
    else if (adr)
      set(*adr, joined(parts));
    else if (!empty)
      added += folded("ADR;TYPE=HOME:" + joined(parts), eol);
  }

  void phone() {
    if (!has(PhoneField)) return;
    std::string number = value_text(record, PhoneField);
    std::optional<Line> tel = line(PhoneProperty);
    if (!tel) {
      if (!number.empty()) added += folded("TEL;TYPE=HOME,VOICE:" + number, eol);
      return;
    }
    std::string old = plain_value(*tel);
    if (number.empty())
      remove(*tel);
    else
      set(*tel, (old.size() >= 4 && same_letters(old.substr(0, 4), "tel:") ? "tel:" : "") + number);
  }

  void uid(std::string_view wanted) {
    if (wanted.empty()) return;
    std::optional<Line> line_of_uid = line(UidProperty);
    if (!line_of_uid)
      added += folded("UID:" + std::string(wanted), eol);
    else if (read.uid != wanted)
      set(*line_of_uid, std::string(wanted));
  }
};

std::string_view line_end_of(std::string_view card) {
  std::size_t newline = card.find('\n');
  return newline != std::string_view::npos && newline > 0 && card[newline - 1] == '\r' ? "\r\n" : "\n";
}

}  // namespace

std::optional<std::string> patch_card(std::string_view card, const Fields& record, FieldMask fields,
                                      std::string_view uid) {
  CardRead read;
  if (read_card(card, read)) return std::nullopt;
  Patcher patcher{card, read, record, fields, line_end_of(card), {}, {}};
  patcher.names();
  patcher.address();
  patcher.phone();
  patcher.uid(uid);
  std::size_t end = end_line(card);
  patcher.edits.push_back({{end, end}, patcher.added});
  std::stable_sort(patcher.edits.begin(), patcher.edits.end(),
                   [](const auto& a, const auto& b) { return a.first.begin < b.first.begin; });
  std::string out;
  out.reserve(card.size() + patcher.added.size() + 64);
  std::size_t at = 0;
  for (const auto& [range, text] : patcher.edits) {
    if (range.begin < at) continue;  // the reader's ranges do not overlap; no edit is made twice
    out.append(card.substr(at, range.begin - at)).append(text);
    at = range.end;
  }
  return out.append(card.substr(at));
}

std::string new_card(const Fields& record, std::string_view uid) {
  address image{};
  std::memcpy(&image, record.data(), record.size());
  std::string text(vcard_most_bytes(uid.size()), '\0');
  text.resize(static_cast<std::size_t>(put_vcard(image, uid, text.data()) - text.data()));
  return text;
}
