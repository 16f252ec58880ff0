// Contacts' texts into records' fields.
#include "fields.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "ascii_case.h"
#include "choose.h"
#include "cp437_conversion.h"
#include "glyph_writers.h"
#include "line_end.h"
#include "message_text.h"

// Fits the texts of one contact into a fixed-width record and notes what was lost on the way.
// fit_contact zeroes the record and runs fit_field over each field. A text that plain_cp437 takes
// whole goes straight in; any other is flattened to one line, converted to cp437, then shortened
// by a rule or cut. Flags in `altered` and lines in `reports` collect in the FittedContact that
// the caller passes.
const char NoName[] = "(no name)";

namespace {

// A text on one line: line ends become ", ", tabs spaces.
std::string one_line(std::string_view text) {
  if (text.find_first_of("\r\n\t") == std::string_view::npos) return std::string(text);
  std::string flat;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    // A break may span several bytes; the loop's own ++i steps over the last, so it yields a
    // single ", ".
    if (std::size_t size = break_size(text, i)) {
      i += size - 1;
      flat += ", ";
    } else {
      flat += ch == '\t' ? ' ' : ch;
    }
  }
  return flat;
}

// The name that opens each report. The space goes in only when both parts have text, so a lone
// last name gets no leading blank.
std::string contact_name(const Contact& contact) {
  std::string name(trim(contact.text[FirstNameField]));
  std::string_view last = trim(contact.text[LastNameField]);
  if (!name.empty() && !last.empty()) name += ' ';
  name += last;
  name = brief(one_line(name));
  return name.empty() ? NoName : name;
}

// Reports are UTF-8, so cp437 bytes must become glyphs again before they are quoted in one.
std::string glyphs_of(std::string_view bytes) {
  std::string shown;
  append_glyphs(bytes, shown);
  return shown;
}

// A phone without its spaces, dashes, dots and brackets, an extension
// marked "x".
std::string compact_phone(std::string_view bytes) {
  std::string phone;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char ch = bytes[i];
    // strchr also finds the string's terminator, so a zero byte would count as punctuation without
    // the second test.
    if (std::strchr(" -.()[]", ch) && ch != '\0') continue;
    // "(555) 123-4567 ext. 89" becomes "5551234567x89": "ext" gives the x, and its dot and space
    // are dropped as punctuation.
    if (i + 3 <= bytes.size() && same_letters(bytes.substr(i, 3), "ext")) {
      phone += 'x';
      i += 2;
      continue;
    }
    phone += ch == 'X' ? 'x' : ch;
  }
  return phone;
}

bool is_zip_plus_four(std::string_view zip) {
  auto digits = [&](std::size_t from, std::size_t count) {
    return std::all_of(zip.begin() + static_cast<std::ptrdiff_t>(from),
                       zip.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char ch) { return ch >= '0' && ch <= '9'; });
  };
  // The size is tested first, as `digits` reads at fixed places without a bounds check.
  return zip.size() == 10 && digits(0, 5) && (zip[5] == '-' || zip[5] == ' ') && digits(6, 4);
}

// The shorter form a rule gives a text too long for its field; none when no
// rule applies.
std::optional<std::string> shorter(ContactField field, std::string_view text, std::string_view bytes) {
  switch (field) {
    case PhoneField: return compact_phone(bytes);
    case StateField:
      // Looked up by the UTF-8 text, not the cp437 bytes, because the table's names are UTF-8
      // ("Québec").
      if (std::string_view code = region_code(trim(text)); !code.empty()) return std::string(code);
      return std::nullopt;
    case ZipField:
      // "12345-6789" is kept as "12345".
      if (is_zip_plus_four(bytes)) return std::string(bytes.substr(0, 5));
      return std::nullopt;
    default: return std::nullopt;
  }
}

// The bytes of one field into `field`, with what became of them.
void fit_field(const Contact& contact, int i, char* field, FittedContact& fitted) {
  const FieldPlace& place = field_places[i];
  // The last byte of the field is left out, so the zero set by fit_contact stays as terminator.
  std::size_t room = place.width - 1;
  std::string_view given = contact.text[i];
  if (!contact.exact) given = trim(given);
  // Most texts are taken as they are: one line of characters cp437 has.
  if (std::optional<std::size_t> size = plain_cp437(given, field, room)) return;
  // plain_cp437 may have written part of the text before giving up; leftovers would show behind a
  // shorter result.
  std::memset(field, 0, room);
  std::string text = one_line(given);
  if (!contact.exact) text = std::string(trim(text));
  bool replaced = false;
  std::string bytes = to_cp437(text, replaced);
  long line = contact.line[i];
  std::string where = contact_name(contact) + ": " + place.name + " ";
  if (replaced) {
    fitted.altered[i] |= Transliterated;
    fitted.reports.push_back({line, where + quoted(text) + " written as " + quoted(glyphs_of(bytes))});
  }
  // Measured after conversion, since a character of several UTF-8 bytes may take one byte here,
  // and a transliteration may take more than one.
  if (bytes.size() > room) {
    if (std::optional<std::string> rule = shorter(static_cast<ContactField>(i), text, bytes)) {
      // A phone can be too long even when compacted; it is then cut as well, but still flagged
      // Shortened, and the report shows what was stored.
      if (rule->size() > room) rule->resize(room);
      fitted.altered[i] |= Shortened;
      fitted.reports.push_back({line, where + quoted(text) + " stored as " + quoted(glyphs_of(*rule))});
      bytes = std::move(*rule);
    } else {
      bytes.resize(room);
      fitted.altered[i] |= Cut;
      fitted.reports.push_back({line, where + "cut to " + std::to_string(room) + " characters"});
    }
  }
  std::copy_n(bytes.data(), bytes.size(), field);
}

}  // namespace

// `fitted` can be reused from contact to contact, as everything in it is reset first. The zeroing
// also matters to fit_field, which writes no terminator or padding after a text.
void fit_contact(const Contact& contact, FittedContact& fitted) {
  fitted.record = address{};
  fitted.altered.fill(Unaltered);
  fitted.reports.clear();
  auto* image = reinterpret_cast<char*>(&fitted.record);
  bool empty = true;
  for (int i = 0; i < ContactFields; ++i) {
    fit_field(contact, i, image + field_places[i].offset, fitted);
    // A first byte of zero means an empty field, because the conversions never produce a zero
    // byte.
    empty = empty && image[field_places[i].offset] == '\0';
  }
  // An exact contact is never called empty, even with all its fields blank.
  fitted.empty = empty && !contact.exact;
  // Fields are visited in record order, which need not be line order. A stable sort keeps a
  // field's conversion report ahead of its shortening or cut.
  std::stable_sort(fitted.reports.begin(), fitted.reports.end(),
                   [](const Report& a, const Report& b) { return a.line < b.line; });
}

std::string_view region_code(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> codes[] = {
      {"Alabama", "AL"}, {"Alaska", "AK"}, {"Arizona", "AZ"}, {"Arkansas", "AR"}, {"California", "CA"},
      {"Colorado", "CO"}, {"Connecticut", "CT"}, {"Delaware", "DE"}, {"Florida", "FL"}, {"Georgia", "GA"},
      {"Hawaii", "HI"}, {"Idaho", "ID"}, {"Illinois", "IL"}, {"Indiana", "IN"}, {"Iowa", "IA"},
      {"Kansas", "KS"}, {"Kentucky", "KY"}, {"Louisiana", "LA"}, {"Maine", "ME"}, {"Maryland", "MD"},
      {"Massachusetts", "MA"}, {"Michigan", "MI"}, {"Minnesota", "MN"}, {"Mississippi", "MS"},
      {"Missouri", "MO"}, {"Montana", "MT"}, {"Nebraska", "NE"}, {"Nevada", "NV"}, {"New Hampshire", "NH"},
      {"New Jersey", "NJ"}, {"New Mexico", "NM"}, {"New York", "NY"}, {"North Carolina", "NC"},
      {"North Dakota", "ND"}, {"Ohio", "OH"}, {"Oklahoma", "OK"}, {"Oregon", "OR"}, {"Pennsylvania", "PA"},
      {"Rhode Island", "RI"}, {"South Carolina", "SC"}, {"South Dakota", "SD"}, {"Tennessee", "TN"},
      {"Texas", "TX"}, {"Utah", "UT"}, {"Vermont", "VT"}, {"Virginia", "VA"}, {"Washington", "WA"},
      {"West Virginia", "WV"}, {"Wisconsin", "WI"}, {"Wyoming", "WY"}, {"District of Columbia", "DC"},
      {"American Samoa", "AS"}, {"Guam", "GU"}, {"Northern Mariana Islands", "MP"}, {"Puerto Rico", "PR"},
      {"U.S. Virgin Islands", "VI"}, {"US Virgin Islands", "VI"}, {"Virgin Islands", "VI"},
      {"United States Minor Outlying Islands", "UM"}, {"Alberta", "AB"}, {"British Columbia", "BC"},
      {"Manitoba", "MB"}, {"New Brunswick", "NB"}, {"Newfoundland and Labrador", "NL"},
      {"Newfoundland", "NL"}, {"Nova Scotia", "NS"}, {"Ontario", "ON"}, {"Prince Edward Island", "PE"},
      {"Quebec", "QC"}, {"Québec", "QC"}, {"Saskatchewan", "SK"}, {"Northwest Territories", "NT"},
      {"Nunavut", "NU"}, {"Yukon", "YT"}, {"Yukon Territory", "YT"},
  };
  // The whole name must match, so "TX" itself finds nothing. The result views a literal and stays
  // valid after the call.
  for (const auto& [full, code] : codes)
    if (same_letters(name, full)) return code;
  return {};
}
