// CSV rows written and read.
#include "csv.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "text.h"

// ---- Writing

namespace {

constexpr SpecialBytes Quoted{{',', '"', '\0'}};

// The piece of each byte: its glyph, a quote doubled (glyphs are never line
// ends).
const std::array<GlyphBytes, 256>& cell_pieces() {
  static const std::array<GlyphBytes, 256> table = [] {
    std::array<GlyphBytes, 256> pieces = glyph_table();
    pieces['"'] = {{'"', '"'}, 2};
    return pieces;
  }();
  return table;
}

// Writes the cell of a field of `text` (its bytes at `offset`, `width` of
// them at most) at `at`, quoted when it holds a comma or a quote; returns
// the end. Needs room for 3 bytes a byte, 2, and 16 past the end.
char* put_cell(const RecordText& text, std::size_t offset, std::size_t width, const std::array<GlyphBytes, 256>& pieces,
               char* at) {
  // Written unquoted, then moved over for the opening quote if one was needed.
  PiecesWritten written = put_pieces(text.bytes + offset, width, Quoted, pieces, at);
  if (!written.escaped) return written.end;
  std::memmove(at + 1, at, static_cast<std::size_t>(written.end - at));
  *at = '"';
  written.end[1] = '"';
  return written.end + 2;
}

constexpr std::string_view Header = "First Name,Last Name,Street,City,State,Zip,Phone\r\n";

}  // namespace

char* put_csv_header(char* at) {
  std::memcpy(at, Header.data(), Header.size());
  return at + Header.size();
}

char* put_csv_row(const address& record, char* at) {
  const std::array<GlyphBytes, 256>& pieces = cell_pieces();
  RecordText text(record);
  for (const FieldPlace& place : field_places) {
    if (&place != field_places.data()) *at++ = ',';
    at = put_cell(text, place.offset, place.width, pieces, at);
  }
  *at++ = '\r';
  *at++ = '\n';
  return at;
}

// ---- Reading rows

namespace {

struct Row {
  std::vector<std::string_view> cells;  // into the input, or into `unquoted`
  std::vector<std::string> unquoted;    // the cells whose doubled quotes were undone
  std::vector<std::size_t> unquoted_cells;
  long line = 0;
};

// Splits `input` into rows of cells: a quoted cell may hold commas, line
// ends and doubled quotes; a row ends at CRLF, LF or CR.
class RowReader {
 public:
  explicit RowReader(std::string_view input) : input_(input) {
    if (input_.starts_with("\xEF\xBB\xBF")) input_.remove_prefix(3);
  }

  // The next row into `row`, `read` false at the end of the input; an error
  // for a row that does not parse.
  std::optional<ParseError> next(Row& row, bool& read) {
    read = false;
    if (at_ == input_.size()) return std::nullopt;
    row.cells.clear();
    row.unquoted.clear();
    row.unquoted_cells.clear();
    row.line = line_;
    for (;;) {
      std::string_view cell;
      if (at_ < input_.size() && input_[at_] == '"') {
        if (std::optional<ParseError> error = quoted(row, cell)) return error;
      } else {
        std::size_t start = at_;
        while (at_ < input_.size() && input_[at_] != ',' && input_[at_] != '\r' && input_[at_] != '\n') ++at_;
        cell = input_.substr(start, at_ - start);
      }
      row.cells.push_back(cell);
      if (at_ == input_.size()) break;
      if (input_[at_] == '\r' || input_[at_] == '\n') {
        line_end();
        break;
      }
      if (input_[at_] != ',') return ParseError{line_, "text after a closing quote"};
      ++at_;
    }
    for (std::size_t i = 0; i < row.unquoted_cells.size(); ++i) row.cells[row.unquoted_cells[i]] = row.unquoted[i];
    read = true;
    return std::nullopt;
  }

 private:
  void line_end() {
    if (input_[at_] == '\r' && at_ + 1 < input_.size() && input_[at_ + 1] == '\n') ++at_;
    ++at_;
    ++line_;
  }

  // A quoted cell: a view of the text between its quotes, or, when it has
  // doubled quotes, a copy with them undone (the row's cell filled in later).
  std::optional<ParseError> quoted(Row& row, std::string_view& cell) {
    std::size_t start = ++at_;
    bool doubled = false;
    for (;;) {
      if (at_ == input_.size()) return ParseError{row.line, "quoted field without its closing quote"};
      char ch = input_[at_];
      if (ch == '"') {
        if (at_ + 1 < input_.size() && input_[at_ + 1] == '"') {
          doubled = true;
          at_ += 2;
          continue;
        }
        break;
      }
      if (ch == '\r' || ch == '\n')
        line_end();
      else
        ++at_;
    }
    cell = input_.substr(start, at_ - start);
    ++at_;
    if (doubled) {
      std::string text;
      for (std::size_t i = 0; i < cell.size(); ++i) {
        text += cell[i];
        if (cell[i] == '"') ++i;
      }
      row.unquoted.push_back(std::move(text));
      row.unquoted_cells.push_back(row.cells.size());
    }
    return std::nullopt;
  }

  std::string_view input_;
  std::size_t at_ = 0;
  long line_ = 1;
};

bool blank_row(const Row& row) { return row.cells.size() == 1 && row.cells[0].empty(); }

// ---- Columns

struct FieldColumns {
  ContactField field;
  std::vector<std::string_view> names;      // in order of preference
  std::vector<std::string_view> fallbacks;  // taken when the names give nothing
};

const std::vector<FieldColumns>& known_columns() {
  static const std::vector<FieldColumns> columns = {
      {FirstNameField, {"First Name", "Given Name"}, {}},
      {LastNameField, {"Last Name", "Family Name"}, {}},
      {StreetField, {"Street", "Address 1 - Street", "Home Street"}, {"Business Street"}},
      {CityField, {"City", "Address 1 - City", "Home City"}, {"Business City"}},
      {StateField, {"State", "Address 1 - Region", "Home State"}, {"Business State"}},
      {ZipField, {"Zip", "Address 1 - Postal Code", "Home Postal Code"}, {"Business Postal Code"}},
      {PhoneField, {"Phone", "Phone 1 - Value", "Home Phone"}, {"Business Phone"}},
  };
  return columns;
}

std::string_view trimmed(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// For each field, the header's columns for it: preferred, then fallback.
struct ColumnMap {
  std::array<std::vector<std::size_t>, ContactFields> preferred, fallback;
  std::optional<std::size_t> google_phone;  // the column that may hold several numbers
};

// The columns of `header`; none when it names no column this program knows.
std::optional<ColumnMap> map_columns(const Row& header, std::vector<std::string>& ignored) {
  ColumnMap map;
  std::vector<bool> used(header.cells.size());
  for (const FieldColumns& field : known_columns()) {
    auto collect = [&](const std::vector<std::string_view>& names, std::vector<std::size_t>& into) {
      for (std::string_view name : names)
        for (std::size_t i = 0; i < header.cells.size(); ++i)
          if (same_letters(trimmed(header.cells[i]), name)) {
            into.push_back(i);
            used[i] = true;
          }
    };
    collect(field.names, map.preferred[field.field]);
    collect(field.fallbacks, map.fallback[field.field]);
  }
  for (std::size_t i = 0; i < header.cells.size(); ++i)
    if (same_letters(trimmed(header.cells[i]), "Phone 1 - Value")) map.google_phone = i;
  for (std::size_t i = 0; i < header.cells.size(); ++i)
    if (!used[i] && !trimmed(header.cells[i]).empty()) ignored.emplace_back(trimmed(header.cells[i]));
  if (std::find(used.begin(), used.end(), true) == used.end()) return std::nullopt;
  return map;
}

std::string_view first_filled(const Row& row, const std::vector<std::size_t>& columns) {
  for (std::size_t column : columns)
    if (column < row.cells.size() && !row.cells[column].empty()) return row.cells[column];
  return {};
}

// The contact of `row` into `contact`.
void contact_of(const Row& row, const ColumnMap& map, Contact& contact) {
  contact.line.fill(row.line);
  for (int field = 0; field < ContactFields; ++field) contact.text[field] = first_filled(row, map.preferred[field]);
  // An address is taken whole: the fallback one only when the row has no other.
  bool has_address = false;
  for (int field = StreetField; field <= ZipField; ++field) has_address = has_address || !contact.text[field].empty();
  if (!has_address)
    for (int field = StreetField; field <= ZipField; ++field)
      contact.text[field] = first_filled(row, map.fallback[field]);
  if (contact.text[PhoneField].empty()) contact.text[PhoneField] = first_filled(row, map.fallback[PhoneField]);
  // Google puts several numbers in one cell, " ::: " between them.
  std::size_t more = contact.text[PhoneField].find(" ::: ");
  if (more != std::string::npos && map.google_phone && *map.google_phone < row.cells.size() &&
      contact.text[PhoneField] == row.cells[*map.google_phone])
    contact.text[PhoneField].erase(more);
}

}  // namespace

std::optional<ParseError> read_csv(std::string_view input, ContactSink& sink, std::vector<std::string>& ignored) {
  RowReader reader(input);
  Row row;
  bool got = false;
  do {
    if (std::optional<ParseError> error = reader.next(row, got)) return error;
  } while (got && blank_row(row));
  if (!got) return ParseError{1, "no header row"};
  std::optional<ColumnMap> map = map_columns(row, ignored);
  if (!map) return ParseError{row.line, "the header names no column this program knows"};
  Contact contact;
  for (;;) {
    if (std::optional<ParseError> error = reader.next(row, got)) return error;
    if (!got) break;
    if (blank_row(row)) continue;
    contact_of(row, *map, contact);
    sink.take(contact);
  }
  return std::nullopt;
}
