// The content lines of a vCard, read and written.
#include "content_line.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ascii_case.h"
#include "card_writer.h"
#include "charsets.h"
#include "choose.h"
#include "line_end.h"

// ---- Reading lines

namespace {

// A longer line is not a card's: refused before it costs memory.
constexpr std::size_t LongestLine = std::size_t{16} << 20;
// A quoted parameter cut by more line breaks than this is not joined.
constexpr int MostDamagedLines = 8;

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

// True when `line` ends in a backslash that escapes nothing but its line end.
bool ends_in_lone_backslash(std::string_view line) {
  std::size_t slashes = 0;
  while (slashes < line.size() && line[line.size() - 1 - slashes] == '\\') ++slashes;
  return slashes % 2 == 1;
}

// True when a line ending in '=' is a quoted-printable value's, whose soft
// line break joins the next line to it.
bool continues_quoted_printable(std::string_view line) {
  Property property;
  return split_property(line, property) && value_form(property, CardVersion::V21).quoted_printable;
}

bool is_name_byte(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.';
}

// True when `line` begins as a property: a name, then ':' or ';'.
bool begins_property(std::string_view line) {
  std::size_t name = 0;
  while (name < line.size() && is_name_byte(line[name])) ++name;
  return name > 0 && name < line.size() && (line[name] == ':' || line[name] == ';');
}

// True when `line` is a property's name and parameters up to a quoted
// parameter value that it leaves open, with no value after it.
bool opens_quoted_parameter(std::string_view line) {
  std::size_t quote = line.substr(0, line.find(':')).find('"');
  if (quote == std::string_view::npos || quote == 0 || line[quote - 1] != '=') return false;
  std::size_t semicolon = line.find(';');
  if (semicolon == 0 || semicolon > quote) return false;
  return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(semicolon), is_name_byte) &&
         value_colon(line) == std::string_view::npos;
}

}  // namespace

LineReader::LineReader(std::string_view input, std::size_t from) : input_(input), at_(from) {
  if (at_ == 0 && input_.starts_with("\xEF\xBB\xBF")) at_ = 3;
}

bool LineReader::next(ContentLine& content) {
  if (at_ >= input_.size() || error_) return false;
  content.range.begin = at_;
  content.view = take_line();
  content.is_joined = content.damaged = false;
  content.line = lines_;
  for (;;) {
    std::string_view text = content.text();
    if (text.size() > LongestLine) {
      error_ = parse_failure(content.line, "a line longer than 16 MiB");
      return false;
    }
    if (at_ == input_.size()) break;
    if (input_[at_] == ' ' || input_[at_] == '\t') {
      join(content, 0);
      content.joined.append(take_line().substr(1));
    } else if (text.ends_with('=') && continues_quoted_printable(text)) {
      join(content, 1);
      content.joined.append(take_line());
    } else if (backslash_joins_ && ends_in_lone_backslash(text)) {
      join(content, 0);
      content.joined += 'n';  // the line end, escaped
      content.joined.append(take_line());
    } else if (!join_damaged(content)) {
      break;
    }
  }
  content.range.end = at_;
  content.end = last_end_;
  return true;
}

// A line whose parameters open a double quote that its line does not close
// (a server's raw line break inside a quoted parameter, as in LABEL="…") is
// joined to the lines that close it, a line break where each was cut, when
// the quote closes within a few lines and a value follows, and no line
// between begins as a property does. False when not joined.
bool LineReader::join_damaged(ContentLine& content) {
  std::string_view text = content.text();
  if (!opens_quoted_parameter(text)) return false;
  std::size_t at = at_;
  long lines = lines_;
  std::string_view end = last_end_;
  std::string joined(text);
  for (int i = 0; i < MostDamagedLines && at_ < input_.size(); ++i) {
    std::string_view next = take_line();
    if (begins_property(next)) break;
    joined += '\n';
    joined.append(next);
    if (value_colon(joined) == std::string_view::npos) continue;
    content.joined = std::move(joined);
    content.is_joined = content.damaged = true;
    return true;
  }
  at_ = at, lines_ = lines, last_end_ = end;
  return false;
}

// The next physical line without its line end.
std::string_view LineReader::take_line() {
  ++lines_;
  std::size_t start = at_, end = line_end(start), size = input_.size();
  at_ = end == size ? size : end + line_end_size(input_.substr(end));
  last_end_ = input_.substr(end, at_ - end);
  return input_.substr(start, end - start);
}

// Where the line from `start` ends: its first CR or LF, or the input's end.
std::size_t LineReader::line_end(std::size_t start) const {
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
void LineReader::join(ContentLine& content, std::size_t drop) {
  if (!content.is_joined) {
    content.joined.assign(content.view);
    content.is_joined = true;
  }
  content.joined.resize(content.joined.size() - drop);
}

// ---- Reading properties

bool split_property(std::string_view line, Property& property) {
  // One look at the name and parameters: where the first semicolon and the
  // colon are; quotes are looked at again.
  std::size_t colon = std::string_view::npos, semicolon = std::string_view::npos;
  bool quotes = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char ch = line[i];
    if (ch == ':') {
      colon = i;
      break;
    }
    if (ch == '"') {
      quotes = true;
      break;
    }
    if (ch == ';' && semicolon == std::string_view::npos) semicolon = i;
  }
  if (quotes) {
    colon = value_colon(line);
    semicolon = line.substr(0, colon).find(';');
  }
  if (colon == std::string_view::npos) return false;
  semicolon = std::min(semicolon, colon);
  std::string_view name = line.substr(0, semicolon);
  std::size_t dot = name.find('.');
  property.group = dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
  property.name = dot == std::string_view::npos ? name : name.substr(dot + 1);
  property.parameters = semicolon == colon ? std::string_view() : line.substr(semicolon + 1, colon - semicolon - 1);
  property.value = line.substr(colon + 1);
  return true;
}

CardVersion card_version(std::string_view value) {
  value = trim(value);
  return value == "2.1" ? CardVersion::V21 : value == "4.0" ? CardVersion::V40 : CardVersion::V30;
}

ValueForm value_form(const Property& property, CardVersion version) {
  ValueForm form;
  form.version = version;
  for_each_parameter(property.parameters, [&](std::string_view key, std::string_view values) {
    // The last encoding said holds; 2.1 may say it bare.
    if (same_letters(key, "ENCODING"))
      form.quoted_printable = same_letters(values, "QUOTED-PRINTABLE") || same_letters(values, "QP");
    else if (key.empty() && is_encoding(values))
      form.quoted_printable = same_letters(values, "QUOTED-PRINTABLE");
    if (same_letters(key, "CHARSET")) form.charset = values;
    if (same_letters(key, "VALUE")) form.uri = same_letters(values, "uri");
  });
  form.other_charset = !form.charset.empty() && !same_letters(form.charset, "UTF-8") && !same_letters(form.charset, "UTF8");
  return form;
}

bool is_encoding(std::string_view word) {
  return same_letters(word, "QUOTED-PRINTABLE") || same_letters(word, "BASE64") || same_letters(word, "8BIT");
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  ch = ascii_upper(ch);
  return ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
}

namespace {

std::string decoded_quoted_printable(std::string_view text, bool& broken) {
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

}  // namespace

std::string decoded_value(std::string_view value, const ValueForm& form, Decoding& decoding) {
  std::string text(value);
  if (form.quoted_printable) text = decoded_quoted_printable(text, decoding.broken_quoted_printable);
  if (form.other_charset) {
    std::string charset(form.charset);
    for (char& ch : charset) ch = ascii_upper(ch);
    if (std::optional<std::string> converted = to_utf8(text, charset)) return std::move(*converted);
  }
  if (is_utf8(text)) return text;
  decoding.windows_1252 = true;
  return utf8_from_windows_1252(text);
}

// ---- Values

std::size_t split_components(std::string_view value, std::string_view* parts, std::size_t count) {
  std::fill(parts, parts + count, std::string_view());
  std::size_t part = 0, start = 0;
  for (std::size_t i = 0; i < value.size() && part < count; ++i) {
    if (value[i] == '\\') {
      ++i;
    } else if (value[i] == ';') {
      parts[part++] = value.substr(start, i - start);
      start = i + 1;
    }
  }
  if (part < count) parts[part++] = value.substr(std::min(start, value.size()));
  return part;
}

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
      else if (is_escaped_byte(next))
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

void escape(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (std::size_t size = break_size(text, i)) {
      i += size - 1;
      out += "\\n";
      continue;
    }
    if (is_escaped_byte(ch)) out += '\\';
    out += ch;
  }
}

// ---- Writing

namespace {

void append_hex(char byte, std::string& out) {
  constexpr const char* Digits = "0123456789ABCDEF";
  auto b = static_cast<unsigned char>(byte);
  out += '=';
  out += Digits[b >> 4];
  out += Digits[b & 15];
}

// `value` quoted-printable after a line's first `used` octets, a soft line
// break ('=' and the line end) before any line would pass 75 octets. A
// space or tab that would begin or end a physical line is encoded, so that
// no soft break is taken for a fold and no line loses its end.
void put_quoted_printable(std::string_view value, std::size_t used, std::string_view eol, std::string& out) {
  std::string piece;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char ch = value[i];
    auto byte = static_cast<unsigned char>(ch);
    bool blank = ch == ' ' || ch == '\t';
    piece.clear();
    if ((byte > ' ' && byte < 0x7F && ch != '=') || (blank && i + 1 < value.size()))
      piece += ch;
    else
      append_hex(ch, piece);
    if (used + piece.size() + 1 > FoldOctets) {
      out += '=';
      out.append(eol);
      used = 0;
      if (blank) {
        piece.clear();
        append_hex(ch, piece);
      }
    }
    out += piece;
    used += piece.size();
  }
}

// `value` on a 2.1 line: an escaped line break inside it as a backslash at
// the end of a line, as 2.1 cards continue a value, where the line after
// cannot be taken for a fold.
void put_continued(std::string_view value, std::string_view eol, CardWriter& line) {
  std::size_t from = 0;
  for (std::size_t i = 0; i + 1 < value.size(); ++i) {
    if (value[i] != '\\') continue;
    bool line_break = (value[i + 1] == 'n' || value[i + 1] == 'N') && i + 2 < value.size() && value[i + 2] != ' ' &&
                      value[i + 2] != '\t';
    if (line_break) {
      line.escaped(value.substr(from, i + 1 - from));
      line.lines(eol);
      from = i + 2;
    }
    ++i;
  }
  line.escaped(value.substr(from));
}

}  // namespace

std::string written_line(std::string_view head, std::string_view value, const ValueForm& form, std::string_view eol) {
  std::string out;
  if (form.quoted_printable) {
    out.append(head).append(":");
    put_quoted_printable(value, out.size(), eol, out);
    return out.append(eol);
  }
  out.resize(CardWriter::most_bytes(head.size() + 1, value.size(), eol.size()));
  CardWriter line(out.data(), eol, form.version != CardVersion::V21);
  line.start(std::string(head) + ":");
  if (form.version == CardVersion::V21)
    put_continued(value, eol, line);
  else
    line.escaped(value);
  line.end_line();
  out.resize(static_cast<std::size_t>(line.end() - out.data()));
  return out;
}

std::string written_head(const Property& property, const ValueForm& form) {
  std::string head;
  if (!property.group.empty()) head.append(property.group).append(".");
  head.append(property.name);
  for_each_parameter(property.parameters, [&](std::string_view key, std::string_view values) {
    if (!form.uri && same_letters(key, "VALUE") && same_letters(values, "uri")) return;
    head += ';';
    if (form.other_charset && same_letters(key, "CHARSET")) {
      head.append(key).append("=UTF-8");
      return;
    }
    std::string_view part = key.empty() ? values : std::string_view(key.data(), values.data() + values.size() - key.data());
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (std::size_t size = break_size(part, i)) {
        i += size - 1;
        head += "^n";
      } else {
        head += part[i];
      }
    }
  });
  return head;
}
