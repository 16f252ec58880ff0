// Fuzz target of the vCard and CSV readers. The first byte picks what the
// rest is: a vCard or CSV input to read, or a record to write and read back,
// which must give back its texts exactly.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "card.h"
#include "charsets.h"
#include "cp437_conversion.h"
#include "derived_uid.h"
#include "csv.h"
#include "fields.h"
#include "glyph_writers.h"
#include "message_text.h"
#include "vcard.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool shows_no_control(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F; });
}

// Every contact read makes a record whose fields end within their widths,
// with reports fit for a terminal; a card read alone gives ranges within
// its text, each a property's own lines.
void read_input(bool vcard, std::string_view input) {
  if (std::optional<std::string> utf8 = utf8_from_utf16(input)) require(is_utf8(*utf8));
  ContactList read;
  std::vector<std::string> ignored;
  std::optional<Failure> error = vcard ? read_vcards(input, read) : read_csv(input, read, ignored);
  require(!error || (error->what.starts_with("line ") && std::stol(error->what.substr(5)) >= 1));
  FittedContact fitted;
  for (const Contact& contact : read.contacts) {
    for (const std::string& text : contact.text) {
      bool replaced = false;
      std::string bytes = to_cp437(text, replaced);
      require(bytes.find('\0') == std::string::npos);
      require(shows_no_control(printable(text)));
    }
    fit_contact(contact, fitted);
    const auto* image = reinterpret_cast<const char*>(&fitted.record);
    for (const FieldPlace& place : field_places) require(image[place.offset + place.width - 1] == '\0');
    for (const Report& report : fitted.reports) require(shows_no_control(report.message));
  }
  for (const std::string& report : read.reports) require(shows_no_control(report));
  CardRead card;
  if (vcard && !read_card(input, card))
    for (const auto& range : card.ranges)
      require(!range || (range->begin < range->end && range->end <= input.size()));
}

void round_trip(bool vcard, std::string_view bytes) {
  address record{};
  std::memcpy(reinterpret_cast<char*>(&record), bytes.data(), std::min(bytes.size(), RecordTextBytes));
  std::string out(2 * std::max(VCardMostBytes, CsvRowMostBytes), '\0');
  char* end = vcard ? put_vcard(record, card_uid(record), out.data()) : put_csv_row(record, put_csv_header(out.data()));
  out.resize(static_cast<std::size_t>(end - out.data()));
  ContactList read;
  std::vector<std::string> ignored;
  require(!(vcard ? read_vcards(out, read) : read_csv(out, read, ignored)));
  require(read.contacts.size() == 1);
  const std::string_view fields[] = {
      field_text(record.FirstName), field_text(record.LastName), field_text(record.Street), field_text(record.City),
      field_text(record.State),     field_text(record.Zip),      field_text(record.Phone)};
  for (int i = 0; i < ContactFields; ++i) {
    std::string glyphs;
    append_glyphs(fields[i], glyphs);
    require(read.contacts[0].text[i] == glyphs);
  }
}

}  // namespace

int check_interchange_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: read_input(true, rest); break;
    case 1: read_input(false, rest); break;
    case 2: round_trip(true, rest); break;
    case 3: round_trip(false, rest); break;
  }
  return 0;
}

#ifndef ADDRLIST_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return check_interchange_input(data, size);
}
#endif
