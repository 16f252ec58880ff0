// vCard cards written: a record as a vCard 3.0 card.
#include "card_writer.h"
#include "vcard.h"

// Built once, on the first call: the plain glyph table with each character of Escaped replaced by
// a backslash and itself, two bytes.
const std::array<GlyphBytes, 256>& escaped_glyphs() {
  static const std::array<GlyphBytes, 256> table = [] {
    std::array<GlyphBytes, 256> pieces = glyph_table();
    // The cast keeps the index within 0 to 255 where char is signed.
    for (char special : Escaped.escaped) pieces[static_cast<unsigned char>(special)] = {{'\\', special}, 2};
    return pieces;
  }();
  return table;
}

namespace {

bool empty_field(const char* field) { return field[0] == '\0'; }

}  // namespace

char* put_vcard(const address& record, std::string_view uid, char* at) {
  RecordText text(record);
  CardWriter card(at);
  card.lines("BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:");
  card.lines(OwnProdId);
  card.end_line();
  card.start("UID:");
  card.uid(uid);
  card.end_line();
  card.start("N:");
  card.field(text, LastNameField);
  card.text(";");
  card.field(text, FirstNameField);
  // Ends the first name and leaves the last three of N's five components empty.
  card.text(";;;");
  card.end_line();

  card.start("FN:");
  card.field(text, FirstNameField);
  // The space needs both names, so a lone one gets no stray blank.
  if (!empty_field(record.FirstName) && !empty_field(record.LastName)) card.text(" ");
  card.field(text, LastNameField);
  // vCard 3.0 requires FN, so a nameless record still gets a value.
  if (empty_field(record.FirstName) && empty_field(record.LastName)) card.text(NoName);
  card.end_line();

  if (!empty_field(record.Street) || !empty_field(record.City) || !empty_field(record.State) ||
      !empty_field(record.Zip)) {
    // Post-office box and extended address stay empty, putting the street third, where
    // take_address() expects it: "1 Elm" in "Rome" alone gives ";;1 Elm;Rome;;;".
    card.start("ADR;TYPE=HOME:;;");
    card.field(text, StreetField);
    card.text(";");
    card.field(text, CityField);
    card.text(";");
    card.field(text, StateField);
    card.text(";");
    card.field(text, ZipField);
    card.text(";");
    card.end_line();
  }
  if (!empty_field(record.Phone)) {
    card.start("TEL;TYPE=HOME,VOICE:");  // abook takes a phone only with one of its kinds
    card.field(text, PhoneField);
    card.end_line();
  }
  card.lines("END:VCARD\r\n");
  return card.end();
}
