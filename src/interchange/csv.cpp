// CSV rows written and read.
#include "csv.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "ascii_case.h"
#include "charsets.h"
#include "choose.h"
#include "glyph_writers.h"
#include "line_end.h"
#include "message_text.h"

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

// A longer field is not a contact's: refused before it costs memory.
constexpr std::size_t LongestField = std::size_t{16} << 20;

struct Row {
  std::vector<std::string_view> cells;  // into the input, or into `unquoted`
  std::vector<std::string> unquoted;    // the cells whose doubled quotes were undone
  std::vector<std::size_t> unquoted_cells;
  long line = 0;
};

// The separator of the header line at the start of `input`: a semicolon or
// a tab when there are more of them than commas outside quotes.
char separator_of(std::string_view input) {
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  for (char ch : input) {
    if (ch == '"') quoted = !quoted;
    if (quoted) continue;
    if (ch == '\n' || ch == '\r') break;
    commas += ch == ',';
    semicolons += ch == ';';
    tabs += ch == '\t';
  }
  if (semicolons > commas && semicolons >= tabs) return ';';
  if (tabs > commas) return '\t';
  return ',';
}

// Splits `input` into rows of cells: a quoted cell may hold separators,
// line ends and doubled quotes; a row ends at LF, CR LF, CR CR LF or CR.
class RowReader {
 public:
  explicit RowReader(std::string_view input) : input_(input) {
    if (input_.starts_with("\xEF\xBB\xBF")) input_.remove_prefix(3);
    separator_ = separator_of(input_);
  }

  // The next row into `row`, `read` false at the end of the input; an error
  // for a row that does not parse.
  std::optional<Failure> next(Row& row, bool& read) {
    read = false;
    if (at_ == input_.size()) return std::nullopt;
    row.cells.clear();
    row.unquoted.clear();
    row.unquoted_cells.clear();
    row.line = line_;
    for (;;) {
      std::string_view cell;
      if (at_ < input_.size() && input_[at_] == '"') {
        if (std::optional<Failure> error = quoted(row, cell)) return error;
      } else {
        std::size_t start = at_;
        while (at_ < input_.size() && input_[at_] != separator_ && input_[at_] != '\r' && input_[at_] != '\n') ++at_;
        cell = input_.substr(start, at_ - start);
        if (cell.size() > LongestField) return parse_failure(line_, "a field longer than 16 MiB");
      }
      row.cells.push_back(cell);
      if (at_ == input_.size()) break;
      if (input_[at_] == '\r' || input_[at_] == '\n') {
        line_end();
        break;
      }
      if (input_[at_] != separator_) return parse_failure(line_, "text after a closing quote");
      ++at_;
    }
    for (std::size_t i = 0; i < row.unquoted_cells.size(); ++i) row.cells[row.unquoted_cells[i]] = row.unquoted[i];
    read = true;
    return std::nullopt;
  }
  // True when the input begins with `header` (its line end left out) on a line of its own.
  [[nodiscard]] bool begins_with_line(std::string_view header) const {
    header = header.substr(0, header.find('\r'));
    return input_.starts_with(header) && (input_.size() == header.size() || input_[header.size()] == '\r' ||
                                          input_[header.size()] == '\n');
  }

 private:
  void line_end() {
    at_ += line_end_size(input_.substr(at_));
    ++line_;
  }

  // A quoted cell: a view of the text between its quotes, or, when it has
  // doubled quotes, a copy with them undone (the row's cell filled in later).
  std::optional<Failure> quoted(Row& row, std::string_view& cell) {
    std::size_t start = ++at_;
    bool doubled = false;
    for (;;) {
      if (at_ == input_.size()) return parse_failure(row.line, "quoted field without its closing quote");
      if (at_ - start > LongestField) return parse_failure(row.line, "a field longer than 16 MiB");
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
  char separator_ = ',';
};

bool blank_row(const Row& row) { return row.cells.size() == 1 && row.cells[0].empty(); }

// ---- Columns

enum NameColumn { FirstColumn, LastColumn, FullColumn, OrganisationColumn };
enum AddressPart { PoBoxPart, ExtendedPart, StreetPart, CityPart, RegionPart, CodePart };
constexpr int AddressParts = 6;

// The columns of one address: its parts, and its kinds or the cell that says them.
struct AddressColumns {
  Kinds kinds;
  std::optional<std::size_t> kind_cell;
  std::array<std::vector<std::size_t>, AddressParts> parts;  // a street may take several
  int number = -1;                                           // Google's "Address N"
};
struct PhoneColumn {
  Kinds kinds;
  std::optional<std::size_t> kind_cell;
  std::size_t column = 0;
  int number = -1;  // Google's "Phone N"
};

// For each part of a contact, the header's columns for it.
struct ColumnMap {
  std::array<std::vector<std::size_t>, 4> names;  // in order of preference
  std::vector<AddressColumns> addresses;
  std::vector<PhoneColumn> phones;
};

Kinds kinds_of(std::string_view words) {
  Kinds kinds;
  if (words.starts_with("* ")) {  // Google marks the primary one so
    kinds.pref = true;
    words.remove_prefix(2);
  }
  for (std::size_t at = 0; at <= words.size();) {
    std::size_t space = std::min(words.find(' ', at), words.size());
    mark_kind(words.substr(at, space - at), kinds);
    at = space + 1;
  }
  return kinds;
}

struct NamedColumn {
  std::string_view name;
  NameColumn column;
};
constexpr NamedColumn name_columns[] = {
    {"First Name", FirstColumn},        {"Given Name", FirstColumn},   {"Last Name", LastColumn},
    {"Family Name", LastColumn},        {"Name", FullColumn},          {"Display Name", FullColumn},
    {"Company", OrganisationColumn},    {"Organization", OrganisationColumn},
    {"Organization 1 - Name", OrganisationColumn}, {"Organization Name", OrganisationColumn},
};

struct AddressColumn {
  std::string_view name;
  int address;  // 0 no kind, 1 home, 2 work, 3 other
  AddressPart part;
};
constexpr AddressColumn address_columns[] = {
    {"Street", 0, StreetPart},
    {"City", 0, CityPart},
    {"State", 0, RegionPart},
    {"Zip", 0, CodePart},
    {"Home PO Box", 1, PoBoxPart},
    {"Home Street", 1, StreetPart},
    {"Home Street 2", 1, StreetPart},
    {"Home Street 3", 1, StreetPart},
    {"Home Address", 1, StreetPart},
    {"Home Address 2", 1, StreetPart},
    {"Home City", 1, CityPart},
    {"Home State", 1, RegionPart},
    {"Home Postal Code", 1, CodePart},
    {"Home ZipCode", 1, CodePart},
    {"Business PO Box", 2, PoBoxPart},
    {"Business Street", 2, StreetPart},
    {"Business Street 2", 2, StreetPart},
    {"Business Street 3", 2, StreetPart},
    {"Work Address", 2, StreetPart},
    {"Work Address 2", 2, StreetPart},
    {"Business City", 2, CityPart},
    {"Work City", 2, CityPart},
    {"Business State", 2, RegionPart},
    {"Work State", 2, RegionPart},
    {"Business Postal Code", 2, CodePart},
    {"Work ZipCode", 2, CodePart},
    {"Other PO Box", 3, PoBoxPart},
    {"Other Street", 3, StreetPart},
    {"Other Street 2", 3, StreetPart},
    {"Other Street 3", 3, StreetPart},
    {"Other City", 3, CityPart},
    {"Other State", 3, RegionPart},
    {"Other Postal Code", 3, CodePart},
};

struct PhoneName {
  std::string_view name;
  std::string_view kinds;  // as words for kinds_of
};
constexpr PhoneName phone_columns[] = {
    {"Phone", ""},
    {"Primary Phone", "PREF"},
    {"Home Phone", "HOME"},
    {"Home Phone 2", "HOME"},
    {"Mobile Phone", "CELL"},
    {"Mobile Number", "CELL"},
    {"Business Phone", "WORK"},
    {"Business Phone 2", "WORK"},
    {"Work Phone", "WORK"},
    {"Company Main Phone", "WORK"},
    {"Home Fax", "HOME FAX"},
    {"Business Fax", "WORK FAX"},
    {"Other Fax", "FAX"},
    {"Fax Number", "FAX"},
    {"Pager", "PAGER"},
    {"Pager Number", "PAGER"},
    {"Other Phone", "OTHER"},
    {"Car Phone", "OTHER"},
};

// Google's numbered columns, "Address 1 - City" or "Phone 2 - Value": the
// number and what follows " - "; none for another name.
std::optional<std::pair<int, std::string_view>> numbered(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || !same_letters(name.substr(0, prefix.size()), prefix)) return std::nullopt;
  std::size_t at = prefix.size();
  int number = 0;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9' && number < 1000) number = number * 10 + (name[at++] - '0');
  if (at == prefix.size() || !name.substr(at).starts_with(" - ")) return std::nullopt;
  return std::pair{number, name.substr(at + 3)};
}

AddressColumns& google_address(ColumnMap& map, int number) {
  for (AddressColumns& address : map.addresses)
    if (address.number == number) return address;
  map.addresses.push_back({});
  map.addresses.back().number = number;
  return map.addresses.back();
}
PhoneColumn& google_phone(ColumnMap& map, int number) {
  for (PhoneColumn& phone : map.phones)
    if (phone.number == number) return phone;
  map.phones.push_back({});
  map.phones.back().number = number;
  map.phones.back().column = std::string_view::npos;
  return map.phones.back();
}

// Takes a Google column; false when `name` is none.
bool map_google(std::string_view name, std::size_t i, ColumnMap& map) {
  if (auto part = numbered(name, "Address ")) {
    static constexpr std::pair<std::string_view, AddressPart> parts[] = {
        {"PO Box", PoBoxPart}, {"Extended Address", ExtendedPart}, {"Street", StreetPart},
        {"City", CityPart},     {"Region", RegionPart},             {"Postal Code", CodePart}};
    for (const auto& [suffix, which] : parts)
      if (same_letters(part->second, suffix)) return google_address(map, part->first).parts[which].push_back(i), true;
    if (same_letters(part->second, "Type") || same_letters(part->second, "Label"))
      return google_address(map, part->first).kind_cell = i, true;
  }
  if (auto part = numbered(name, "Phone ")) {
    if (same_letters(part->second, "Value")) return google_phone(map, part->first).column = i, true;
    if (same_letters(part->second, "Type") || same_letters(part->second, "Label"))
      return google_phone(map, part->first).kind_cell = i, true;
  }
  return false;
}

// Takes a column of a fixed name; false when `name` is none.
bool map_fixed(std::string_view name, std::size_t i, ColumnMap& map, std::array<std::vector<std::pair<std::size_t, std::size_t>>, 4>& names) {
  for (std::size_t k = 0; k < std::size(name_columns); ++k)
    if (same_letters(name, name_columns[k].name)) return names[name_columns[k].column].push_back({k, i}), true;
  for (const AddressColumn& column : address_columns)
    if (same_letters(name, column.name)) {
      AddressColumns& address = map.addresses[static_cast<std::size_t>(column.address)];
      address.parts[column.part].push_back(i);
      return true;
    }
  for (const PhoneName& phone : phone_columns)
    if (same_letters(name, phone.name)) {
      PhoneColumn column;
      column.kinds = kinds_of(phone.kinds);
      column.column = i;
      map.phones.push_back(column);
      return true;
    }
  return false;
}

// Whether `name` is that of an e-mail column: "E-mail Address", "E-mail 2
// - Value", "Primary Email". No field takes one, but a row of nothing else
// is a contact with nothing to keep, not a file of another kind.
bool names_email(std::string_view name) {
  std::string letters;
  for (char c : name)
    if (c != '-' && c != ' ') letters += ascii_lower(c);
  return letters.find("email") != std::string::npos;
}

// The columns of `header`; none when it names no column this program knows,
// nor one of e-mail addresses.
std::optional<ColumnMap> map_columns(const Row& header, std::vector<std::string>& ignored) {
  ColumnMap map;
  map.addresses.resize(4);
  mark_kind("HOME", map.addresses[1].kinds);
  mark_kind("WORK", map.addresses[2].kinds);
  mark_kind("OTHER", map.addresses[3].kinds);
  std::array<std::vector<std::pair<std::size_t, std::size_t>>, 4> names;  // (preference, column)
  bool known = false, email = false;
  for (std::size_t i = 0; i < header.cells.size(); ++i) {
    std::string_view name = trim(header.cells[i]);
    if (map_fixed(name, i, map, names) || map_google(name, i, map)) {
      known = true;
    } else if (!name.empty()) {
      ignored.emplace_back(name);
      email = email || names_email(name);
    }
  }
  if (!known && !email) return std::nullopt;
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::stable_sort(names[k].begin(), names[k].end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [preference, column] : names[k]) map.names[k].push_back(column);
  }
  std::erase_if(map.phones, [](const PhoneColumn& phone) { return phone.column == std::string_view::npos; });
  return map;
}

std::string_view cell(const Row& row, std::size_t column) {
  return column < row.cells.size() ? row.cells[column] : std::string_view();
}

std::string_view first_filled(const Row& row, const std::vector<std::size_t>& columns, bool exact) {
  for (std::size_t column : columns)
    if (has_text(cell(row, column), exact)) return cell(row, column);
  return {};
}

// Google puts several values in one cell, " ::: " between them: the first.
std::string_view first_value(std::string_view text, int google_number) {
  return google_number < 0 ? text : text.substr(0, text.find(" ::: "));
}

// Makes the contact of each row under one header.
class RowContacts {
 public:
  RowContacts(ColumnMap map, bool exact, ContactSink& sink) : map_(std::move(map)), sink_(sink) {
    contact_.exact = exact;
  }

  const Contact& contact_of(const Row& row) {
    contact_.line.fill(row.line);
    contact_.first_line = row.line;
    take_name(row);
    Kinds address = take_address(row);
    take_phone(row, address);
    // Bytes that are not UTF-8 are Windows-1252, as Outlook writes an ANSI
    // address book; said once for the input.
    for (std::string& text : contact_.text)
      if (!is_utf8(text)) {
        text = utf8_from_windows_1252(text);
        if (!said_windows_1252_) sink_.report(row.line, std::string(Windows1252Report));
        said_windows_1252_ = true;
      }
    return contact_;
  }

 private:
  void take_name(const Row& row) {
    NameOffer offer;
    offer.first = first_filled(row, map_.names[FirstColumn], contact_.exact);
    offer.last = first_filled(row, map_.names[LastColumn], contact_.exact);
    offer.full = first_filled(row, map_.names[FullColumn], contact_.exact);
    offer.organisation = first_filled(row, map_.names[OrganisationColumn], contact_.exact);
    offer.structured = !map_.names[FirstColumn].empty() || !map_.names[LastColumn].empty();
    ChosenName name = choose_name(offer, contact_.exact);
    contact_.text[FirstNameField] = std::move(name.first);
    contact_.text[LastNameField] = std::move(name.last);
  }

  Kinds kinds(const Row& row, const Kinds& fixed, const std::optional<std::size_t>& kind_cell) {
    return kind_cell ? kinds_of(first_value(trim(cell(row, *kind_cell)), 0)) : fixed;
  }

  Kinds take_address(const Row& row) {
    offers_.clear();
    for (const AddressColumns& address : map_.addresses) {
      bool text = false;
      for (const auto& part : address.parts) text = text || !first_filled(row, part, contact_.exact).empty();
      offers_.push_back({kinds(row, address.kinds, address.kind_cell), text});
    }
    std::optional<std::size_t> chosen = choose_address(offers_);
    for (int field = StreetField; field <= ZipField; ++field) contact_.text[field].clear();
    if (!chosen) return {};
    const AddressColumns& address = map_.addresses[*chosen];
    street_.clear();
    for (AddressPart part : {PoBoxPart, ExtendedPart, StreetPart})
      for (std::size_t column : address.parts[part]) street_.push_back(first_value(cell(row, column), address.number));
    contact_.text[StreetField] = join_street(street_, contact_.exact);
    contact_.text[CityField] = first_value(first_filled(row, address.parts[CityPart], contact_.exact), address.number);
    contact_.text[StateField] = first_value(first_filled(row, address.parts[RegionPart], contact_.exact), address.number);
    contact_.text[ZipField] = first_value(first_filled(row, address.parts[CodePart], contact_.exact), address.number);
    return offers_[*chosen].kinds;
  }

  void take_phone(const Row& row, const Kinds& address) {
    offers_.clear();
    for (const PhoneColumn& phone : map_.phones)
      offers_.push_back({kinds(row, phone.kinds, phone.kind_cell), has_text(cell(row, phone.column), contact_.exact)});
    std::optional<std::size_t> chosen = choose_phone(offers_, address);
    if (!chosen) {
      contact_.text[PhoneField].clear();
      return;
    }
    const PhoneColumn& phone = map_.phones[*chosen];
    contact_.text[PhoneField] = first_value(cell(row, phone.column), phone.number);
  }

  ColumnMap map_;
  ContactSink& sink_;
  bool said_windows_1252_ = false;
  Contact contact_;
  std::vector<Offer> offers_;
  std::vector<std::string_view> street_;
};

}  // namespace

std::optional<Failure> read_csv(std::string_view input, ContactSink& sink, std::vector<std::string>& ignored) {
  RowReader reader(input);
  Row row;
  bool got = false;
  do {
    if (std::optional<Failure> error = reader.next(row, got)) return error;
  } while (got && blank_row(row));
  if (!got) return parse_failure(1, "no header row");
  std::optional<ColumnMap> map = map_columns(row, ignored);
  if (!map) return parse_failure(row.line, "the header names no column this program knows");
  RowContacts contacts(std::move(*map), row.line == 1 && reader.begins_with_line(Header), sink);
  for (;;) {
    if (std::optional<Failure> error = reader.next(row, got)) return error;
    if (!got) break;
    if (blank_row(row)) continue;
    sink.take(contacts.contact_of(row));
  }
  return std::nullopt;
}
