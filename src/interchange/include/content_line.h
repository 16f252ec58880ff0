// The content lines of a vCard: the one model that import, export and the
// sync's card patcher read and write. A line is unfolded from every
// continuation form a card may use; it has a group, a name, parameters and
// a value, the bytes of the card it came from, and the form (version,
// encoding, character set) a value written back on it must take.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "contact.h"

// ---- Reading

// What a reader says of a line it joined across a line break inside a
// quoted parameter (a server's damage).
inline constexpr std::string_view DamagedLineReport = "a line break inside a quoted parameter: its lines read as one";

// One content line: a physical line, or several joined.
struct ContentLine {
  std::string_view view;  // the line itself when nothing was joined to it
  std::string joined;
  bool is_joined = false;
  bool damaged = false;    // a line break inside a quoted parameter, joined
  long line = 0;           // where it begins
  ByteRange range;         // its bytes in the input, line ends included
  std::string_view end;    // its last line end as written; empty at the input's end
  [[nodiscard]] std::string_view text() const { return is_joined ? std::string_view(joined) : view; }
};

// Reads the content lines of `input` one at a time: folded lines joined, the
// soft line breaks of quoted-printable values too, a quoted parameter cut by
// a line break, and, when asked (in 2.1 cards), lines continued by a
// trailing backslash. A line ends at LF, CR LF, CR CR LF or a lone CR.
class LineReader {
 public:
  explicit LineReader(std::string_view input, std::size_t from = 0);

  // The physical lines read so far.
  [[nodiscard]] long lines() const { return lines_; }
  // The next line into `content`; false at the end or at a line too long,
  // which error() then gives.
  bool next(ContentLine& content);
  void join_at_backslashes(bool on) { backslash_joins_ = on; }
  [[nodiscard]] const std::optional<Failure>& error() const { return error_; }

 private:
  std::string_view take_line();
  [[nodiscard]] std::size_t line_end(std::size_t start) const;
  void join(ContentLine& content, std::size_t drop);
  bool join_damaged(ContentLine& content);

  std::string_view input_;
  std::size_t at_ = 0;
  std::string_view last_end_;  // the line end of the last physical line taken
  long lines_ = 0;
  bool backslash_joins_ = false;
  std::optional<Failure> error_;
};

// The parts of a content line, views into it.
struct Property {
  std::string_view group;       // "item1" of "item1.TEL"; empty for none
  std::string_view name;        // as written
  std::string_view parameters;  // after the name's ';', as written; empty for none
  std::string_view value;       // as written: encoded, escaped
};
// The parts of `line`; false for a line that is no property (no colon
// outside double quotes).
bool split_property(std::string_view line, Property& property);

// Gives each parameter of `parameters` to `take(key, values)`, split at the
// semicolons outside double quotes; a bare one (2.1's "HOME") has an empty
// key and is its own values.
template <class Take>
void for_each_parameter(std::string_view parameters, Take take) {
  if (parameters.empty()) return;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= parameters.size(); ++i) {
    if (i < parameters.size() && parameters[i] == '"') quoted = !quoted;
    if (i == parameters.size() || (parameters[i] == ';' && !quoted)) {
      std::string_view part = parameters.substr(start, i - start);
      std::size_t equals = part.find('=');
      if (equals == std::string_view::npos)
        take(std::string_view(), part);
      else
        take(part.substr(0, equals), part.substr(equals + 1));
      start = i + 1;
    }
  }
}

// The version a VERSION value names; 3.0 for any other.
CardVersion card_version(std::string_view value);

// How a value is written on its line.
struct ValueForm {
  CardVersion version = CardVersion::V30;
  bool quoted_printable = false;
  bool other_charset = false;  // a CHARSET other than UTF-8
  bool uri = false;            // VALUE=uri
  std::string_view charset;    // as written
};
ValueForm value_form(const Property& property, CardVersion version);
// True when a bare parameter (2.1's "QUOTED-PRINTABLE") names an encoding,
// not a kind.
bool is_encoding(std::string_view word);
// True when a value in `form` must be decoded before it is text.
inline bool needs_decoding(const ValueForm& form) { return form.quoted_printable || form.other_charset; }

// What decoding a value met.
struct Decoding {
  bool broken_quoted_printable = false;  // an '=' that starts no escape, kept as written
  bool windows_1252 = false;             // bytes that are not UTF-8 read as Windows-1252
};
// The value of a line in `form` as UTF-8 text with its escapes: a
// quoted-printable one decoded, one of another character set converted,
// bytes that are not UTF-8 and say no set read as Windows-1252.
std::string decoded_value(std::string_view value, const ValueForm& form, Decoding& decoding);

// The value of a hexadecimal digit, either case; -1 for any other byte.
int hex_digit(char ch);

// ---- Values

// The first `count` components of a structured value as written, split at
// the semicolons that are not escaped; those it lacks are empty. Returns
// how many it has.
std::size_t split_components(std::string_view value, std::string_view* parts, std::size_t count);
// `value` with its escapes undone, into `text`; a semicolon that is not
// escaped stays.
void unescape(std::string_view value, std::string& text);
std::string unescaped(std::string_view value);
// The bytes a text escapes with a backslash.
inline constexpr char EscapedBytes[3] = {'\\', ',', ';'};
inline bool is_escaped_byte(char ch) { return ch == EscapedBytes[0] || ch == EscapedBytes[1] || ch == EscapedBytes[2]; }
// `text` escaped for a value, appended to `out`; a line break as "\n". (A
// record's CP437 fields are escaped by escaped_glyphs, a table of the same.)
void escape(std::string_view text, std::string& out);

// ---- Writing

// No physical line of a card written is longer than this.
inline constexpr std::size_t FoldOctets = 75;

// The line of `head` (a group, a name, parameters) and the escaped UTF-8
// `value` in `form`, ended by `eol`: folded at 75 octets in 3.0 and 4.0,
// never folded in 2.1, quoted-printable with soft line breaks where the
// form is; never split inside a character or an escape.
std::string written_line(std::string_view head, std::string_view value, const ValueForm& form, std::string_view eol);
// The group, name and parameters of `property` for a value written anew in
// UTF-8: a CHARSET of another set says UTF-8, a line break inside a quoted
// parameter is written as RFC 6868's "^n".
std::string written_head(const Property& property, const ValueForm& form);
