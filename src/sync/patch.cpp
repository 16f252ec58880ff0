// Cards read and patched.
#include "patch.h"

#include <cstring>
#include <vector>

#include "card.h"
#include "text.h"
#include "vcard.h"

// ---- Content lines

namespace {

// A content line: where it lies in the card (line end and folds included)
// and its text unfolded.
struct Line {
  std::size_t begin = 0, end = 0;
  std::string text;
  std::string_view name;  // without its group, into text
  std::size_t colon = 0;  // where its value starts, less one
};

// The colon that ends the name and parameters, outside double quotes.
std::size_t value_colon(std::string_view text) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ':' && !quoted) return i;
  }
  return std::string_view::npos;
}

std::vector<Line> content_lines(std::string_view card) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < card.size()) {
    std::size_t newline = card.find('\n', at);
    std::size_t next = newline == std::string_view::npos ? card.size() : newline + 1;
    std::string_view physical = card.substr(at, next - at);
    while (physical.ends_with('\n') || physical.ends_with('\r')) physical.remove_suffix(1);
    if ((card[at] == ' ' || card[at] == '\t') && !lines.empty()) {
      lines.back().text.append(physical.substr(1));
      lines.back().end = next;
    } else {
      lines.push_back({at, next, std::string(physical), {}, 0});
    }
    at = next;
  }
  for (Line& line : lines) {
    line.colon = value_colon(line.text);
    std::string_view head = std::string_view(line.text).substr(0, line.colon);
    head = head.substr(0, head.find(';'));
    std::size_t dot = head.rfind('.');
    line.name = dot == std::string_view::npos ? head : head.substr(dot + 1);
  }
  return lines;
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

// The lines of the properties the record's fields come from, as import
// chooses them, and the card's END; -1 where the card has none.
struct Parts {
  int n = -1, fn = -1, adr = -1, tel = -1, uid = -1, end = -1;
};

Parts find_parts(const std::vector<Line>& lines, const CardRead& read) {
  Parts parts;
  auto line_at = [&](CardProperty property) {
    const std::optional<ByteRange>& range = read.ranges[property];
    for (int i = 0; range && i < static_cast<int>(lines.size()); ++i)
      if (lines[static_cast<std::size_t>(i)].begin == range->begin) return i;
    return -1;
  };
  parts.n = line_at(NameProperty), parts.fn = line_at(FullNameProperty), parts.adr = line_at(AddressProperty);
  parts.tel = line_at(PhoneProperty), parts.uid = line_at(UidProperty);
  for (int i = 0; i < static_cast<int>(lines.size()) && parts.end < 0; ++i)
    if (same_letters(lines[static_cast<std::size_t>(i)].name, "END")) parts.end = i;
  return parts;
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

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  ch = ascii_upper(ch);
  return ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
}

// The value of `line` as UTF-8 text, a quoted-printable one decoded.
std::string plain_value(const Line& line) {
  std::string value(value_of(line));
  bool quoted_printable = false;
  for (std::string_view part : parameters(line))
    quoted_printable |= holds_quoted_printable(part);
  if (!quoted_printable) return value;
  std::string decoded;
  for (std::size_t i = 0; i < value.size(); ++i) {
    int high, low;
    if (value[i] == '=' && i + 2 < value.size() && (high = hex_value(value[i + 1])) >= 0 &&
        (low = hex_value(value[i + 2])) >= 0) {
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      decoded += value[i];
    }
  }
  return decoded;
}

struct Patcher {
  const std::vector<Line>& lines;
  const Fields& record;
  FieldMask fields;
  std::string_view eol;
  std::vector<std::string> replaced;  // one a line: its new text, or the old bytes
  std::string added;                  // lines to put before END

  bool has(int field) const { return fields & (1u << field); }
  void set(int index, const std::string& head, const std::string& value) {
    replaced[static_cast<std::size_t>(index)] = folded(head + ":" + value, eol);
  }

  void names(int n, int fn) {
    if (!has(FirstNameField) && !has(LastNameField)) return;
    std::string family = value_text(record, LastNameField), given = value_text(record, FirstNameField);
    if (n >= 0) {
      const Line& line = lines[static_cast<std::size_t>(n)];
      std::vector<std::string> parts = components(plain_value(line), 5);
      parts[0] = family, parts[1] = given;
      set(n, head_of(line), joined(parts));
    } else {
      added += folded("N:" + family + ";" + given + ";;;", eol);
    }
    if (fn >= 0)
      set(fn, head_of(lines[static_cast<std::size_t>(fn)]), full_name(record));
    else
      added += folded("FN:" + full_name(record), eol);
  }

  void address(int adr) {
    constexpr int Parts[] = {2, 3, 4, 5};  // street, locality, region, code
    constexpr int Field[] = {StreetField, CityField, StateField, ZipField};
    if (!has(StreetField) && !has(CityField) && !has(StateField) && !has(ZipField)) return;
    const Line* line = adr >= 0 ? &lines[static_cast<std::size_t>(adr)] : nullptr;
    std::vector<std::string> parts = components(line ? plain_value(*line) : std::string(), 7);
    for (int i = 0; i < 4; ++i)
      if (has(Field[i])) parts[static_cast<std::size_t>(Parts[i])] = value_text(record, Field[i]);
    // Import joined the post-office box and the extended part into the
    // street: a street written anew holds all of it.
    if (has(StreetField)) parts[0].clear(), parts[1].clear();
    bool empty = true;
    for (const std::string& part : parts) empty &= part.empty();
    if (line && empty)
      replaced[static_cast<std::size_t>(adr)].clear();
    else if (line)
      set(adr, head_of(*line), joined(parts));
    else if (!empty)
      added += folded("ADR;TYPE=HOME:" + joined(parts), eol);
  }

  void phone(int tel) {
    if (!has(PhoneField)) return;
    std::string number = value_text(record, PhoneField);
    if (tel < 0) {
      if (!number.empty()) added += folded("TEL;TYPE=HOME,VOICE:" + number, eol);
      return;
    }
    const Line& line = lines[static_cast<std::size_t>(tel)];
    std::string old = plain_value(line);
    if (number.empty())
      replaced[static_cast<std::size_t>(tel)].clear();
    else
      set(tel, head_of(line), (old.size() >= 4 && same_letters(old.substr(0, 4), "tel:") ? "tel:" : "") + number);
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
  std::vector<Line> lines = content_lines(card);
  Parts parts = find_parts(lines, read);
  Patcher patcher{lines, record, fields, line_end_of(card), {}, {}};
  for (const Line& line : lines) patcher.replaced.emplace_back(card.substr(line.begin, line.end - line.begin));
  patcher.names(parts.n, parts.fn);
  patcher.address(parts.adr);
  patcher.phone(parts.tel);
  if (!uid.empty()) {
    if (parts.uid < 0)
      patcher.added += folded("UID:" + std::string(uid), patcher.eol);
    else if (value_of(lines[static_cast<std::size_t>(parts.uid)]) != uid)
      patcher.set(parts.uid, head_of(lines[static_cast<std::size_t>(parts.uid)]), std::string(uid));
  }
  std::string out;
  out.reserve(card.size() + patcher.added.size() + 64);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (static_cast<int>(i) == parts.end) out += patcher.added;
    out += patcher.replaced[i];
  }
  if (parts.end < 0) out += patcher.added;
  return out;
}

std::string new_card(const Fields& record, std::string_view uid) {
  address image{};
  std::memcpy(&image, record.data(), record.size());
  std::string text(vcard_most_bytes(uid.size()), '\0');
  text.resize(static_cast<std::size_t>(put_vcard(image, uid, text.data()) - text.data()));
  return text;
}
