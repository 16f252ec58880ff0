/*
 * Checks that patching a server card changes what was asked for and leaves the other bytes as they
 * were. A test turns card text into fields with read(), overwrites a field with with(), and passes
 * text, fields and a mask of edited fields to patch_card. The expected text is mostly made from
 * the original by replaced(), so comparing whole strings also proves that the untouched lines
 * survived. Many tests then read the patched card again and expect the very fields that were asked
 * for. The cases that differ in their data only stand in two tables, each run by one parameterized
 * test.
 */
#include "patch.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A card as a phone's address book leaves it on a server: grouped
// properties, a folded photo, three phones, a name with a prefix and suffix.
const std::string Phone =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "PRODID:-//Example//Phone 1.0//EN\r\n"
    "UID:8a3c-11\r\n"
    "N:Smith;Anna;Maria;Dr.;PhD\r\n"
    "FN:Dr. Anna Smith\r\n"
    "item1.EMAIL;TYPE=INTERNET:anna@example.org\r\n"
    "item1.X-ABLabel:private\r\n"
    "TEL;TYPE=WORK:+1 555 0102\r\n"
    "TEL;TYPE=CELL:+1 555 0101\r\n"
    "TEL;TYPE=FAX:+1 555 0103\r\n"
    "ADR;TYPE=WORK:;;9 Office Park;Capital City;IL;62702;USA\r\n"
    "ADR;TYPE=HOME:;Apt 4;1 Main St;Springfield;IL;62701;USA\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAA\r\n"
    " DUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==\r\n"
    "X-SOCIAL;TYPE=x:https://example.org/anna\r\n"
    "END:VCARD\r\n";

// Reads a card that a test expects to be good. gtest's ASSERT macros need a function returning
// void, so a card that is refused is reported by EXPECT_TRUE and the caller goes on with zeroed
// fields.
Fields read(const std::string& text) {
  Failure failure;
  std::optional<Card> card = read_server_card(text, failure);
  EXPECT_TRUE(card) << failure.reason;
  return card ? card->fields : Fields{};
}

// Overwrites one field in a copy of `f`. The whole box is cleared first, since a shorter text
// would keep the tail of the old one: "555-9999" over "+1 555 0101" would read "555-9999101".
// Nothing checks the length, so `text` must fit the width of the field.
Fields with(Fields f, int field, const char* text) {
  const FieldPlace& place = field_places[field];
  std::memset(f.data() + place.offset, 0, place.width);
  std::memcpy(f.data() + place.offset, text, std::strlen(text));
  return f;
}

// `card` with `from` replaced by `to`, once.
std::string replaced(std::string card, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced, so `from` must be long enough that the first match is
  // the line meant. A `from` that is not found fails the test and gives the card back unchanged.
  std::size_t at = card.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? card : card.replace(at, from.size(), to);
}

// The work address stands before the home address, and the work phone before the cell phone, so
// taking the first line of a kind would fail here. `lossy` stays 0: joining the extended part into
// the street does not count as an alteration.
TEST(ServerCard, ReadsAsImportDoes) {
  Failure failure;
  std::optional<Card> card = read_server_card(Phone, failure);
  ASSERT_TRUE(card) << failure.reason;
  EXPECT_EQ(field_of(card->fields, FirstNameField), "Anna");
  EXPECT_EQ(field_of(card->fields, LastNameField), "Smith");
  EXPECT_EQ(field_of(card->fields, StreetField), "Apt 4, 1 Main St");  // the home address, its extended part joined
  EXPECT_EQ(field_of(card->fields, PhoneField), "+1 555 0101");      // the cell phone
  EXPECT_EQ(card->uid, "8a3c-11");
  EXPECT_EQ(card->lossy, 0u);
}

// Each altered field sets its own bit. The two bytes of the first letter become a plain "L", which
// marks the first name. The street, with "Apt 4, " joined before it, comes to 52 characters and is
// cut, which marks the street.
TEST(ServerCard, MarksWhatItCutOrTransliterated) {
  std::string card = replaced(replaced(Phone, "N:Smith;Anna", "N:Kowalski;\xC5\x81ukasz"), "1 Main St",
                              "1234 Extraordinarily Long Boulevard Name East");
  Failure failure;
  std::optional<Card> read = read_server_card(card, failure);
  ASSERT_TRUE(read) << failure.reason;
  EXPECT_EQ(field_of(read->fields, FirstNameField), "Lukasz");
  EXPECT_EQ(read->lossy, (1u << FirstNameField) | (1u << StreetField));
}

// For the empty text only the refusal is checked, not the reason: read_server_card also returns
// nothing with its failure cleared, when a card reads as empty.
TEST(ServerCard, RefusesWhatIsNotOneCard) {
  Failure failure;
  EXPECT_FALSE(read_server_card("<html>", failure));
  EXPECT_FALSE(failure.reason.empty());
  EXPECT_FALSE(read_server_card("", failure));
}

// The mask holds the phone alone and the UID is empty, so names(), address() and uid() return
// without an edit. The TEL replaced is the second of three, the one import took, and it keeps its
// TYPE.
TEST(PatchCard, APhoneChangesTheTelImportTookAndNothingElse) {
  Fields record = with(read(Phone), PhoneField, "555-9999");
  EXPECT_EQ(patch_card(Phone, record, 1u << PhoneField, ""),
            replaced(Phone, "TEL;TYPE=CELL:+1 555 0101", "TEL;TYPE=CELL:555-9999"));
}

// N and FN are edited in two ways. In N the first of five components is replaced. In FN the old
// family name is searched from the end: "Smith" stands at 9 in "Dr. Anna Smith" and only those
// five characters are exchanged, so the prefix stays.
TEST(PatchCard, ANameKeepsPrefixesSuffixesAndAdditionalNames) {
  Fields record = with(read(Phone), LastNameField, "Smythe");
  std::string expected = replaced(replaced(Phone, "N:Smith;Anna;Maria;Dr.;PhD", "N:Smythe;Anna;Maria;Dr.;PhD"),
                                  "FN:Dr. Anna Smith", "FN:Dr. Anna Smythe");
  EXPECT_EQ(patch_card(Phone, record, 1u << LastNameField, ""), expected);
}

// Import reads the street as "Apt 4, 1 Main St". If the extended part stayed in the card when the
// street is written, the next import would join it in again and read "Apt 4, 7 Oak Ave".
TEST(PatchCard, AStreetIsWrittenWholeAndTheJoinedPartsEmptied) {
  Fields record = with(read(Phone), StreetField, "7 Oak Ave");
  EXPECT_EQ(patch_card(Phone, record, 1u << StreetField, ""),
            replaced(Phone, "ADR;TYPE=HOME:;Apt 4;1 Main St;", "ADR;TYPE=HOME:;;7 Oak Ave;"));
  // The same address with a post-office box in place of the extended part. A new street empties
  // that component too, so the result is the same line as above.
  std::string boxed = replaced(Phone, "ADR;TYPE=HOME:;Apt 4;", "ADR;TYPE=HOME:PO Box 9;;");
  EXPECT_EQ(patch_card(boxed, record, 1u << StreetField, ""),
            replaced(Phone, "ADR;TYPE=HOME:;Apt 4;1 Main St;", "ADR;TYPE=HOME:;;7 Oak Ave;"));
  // A city alone leaves the parts joined into the street as they were.
  EXPECT_EQ(patch_card(boxed, with(read(boxed), CityField, "Salem"), 1u << CityField, ""),
            replaced(boxed, "Springfield", "Salem"));
}

// Components are escaped one by one and joined afterwards. The ';' inside the city therefore
// becomes "\;" and does not start a new component, and the backslash at the end is doubled so that
// it does not escape the separator after it.
TEST(PatchCard, TextsAreEscapedAndLongLinesFolded) {
  Fields record = with(read(Phone), CityField, "Bad;City,IL\\");
  std::string patched = patch_card(Phone, record, 1u << CityField, "").value();
  EXPECT_NE(patched.find("ADR;TYPE=HOME:;Apt 4;1 Main St;Bad\\;City\\,IL\\\\;IL;62701;USA\r\n"), std::string::npos);
  Fields longer = with(record, StreetField, "12345678901234567890123456789012345678");
  // With the street of 38 characters and this city of 19, the unfolded line is 87 bytes long, more
  // than the 75 that fit on one line.
  longer = with(longer, CityField, "Long City Name Here");
  patched = patch_card(Phone, longer, (1u << StreetField) | (1u << CityField), "").value();
  std::size_t start = patched.find("ADR;TYPE=HOME");
  // The search starts at the home address. The photo further down has a fold of its own, which
  // would be found if the address had none; the exact distance of 75 tells the two apart.
  std::size_t fold = patched.find("\r\n ", start);
  ASSERT_NE(fold, std::string::npos);
  EXPECT_EQ(fold - start, 75u);
  // Reading joins the folded line again, so the fold must neither add nor lose a character.
  EXPECT_EQ(read(patched), longer);
}

// Lines added go before END in the order in which patch_card calls the Patcher: address, then
// phone. The ADR is written with its seven components, the city being the fourth. With a single
// TEL, a home address cannot change which phone import takes, so it keeps TYPE=HOME.
TEST(PatchCard, ACardWithoutAdrOrTelGetsOne) {
  std::string bare = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cy Young\r\nN:Young;Cy;;;\r\nEND:VCARD\r\n";
  Fields record = with(with(read(bare), CityField, "Boston"), PhoneField, "555");
  EXPECT_EQ(patch_card(bare, record, (1u << CityField) | (1u << PhoneField), ""),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cy Young\r\nN:Young;Cy;;;\r\n"
            "ADR;TYPE=HOME:;;;Boston;;;\r\nTEL;TYPE=HOME,VOICE:555\r\nEND:VCARD\r\n");
}

// Without an address import takes 555 0100. A home address would make it prefer the home phone,
// 555 0199, and the record's phone would change though nobody edited it. patch_card reads both
// variants back, finds that the phones differ and keeps the ADR without a type.
TEST(PatchCard, AnAddressAddedLeavesThePhoneImportTook) {
  std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Young;Cy;;;\r\nTEL:555 0100\r\nTEL;TYPE=HOME:555 0199\r\nEND:VCARD\r\n";
  Fields record = with(read(card), CityField, "Boston");
  std::string patched = patch_card(card, record, 1u << CityField, "").value();
  EXPECT_EQ(patched, replaced(card, "END:VCARD", "ADR:;;;Boston;;;\r\nEND:VCARD"));
  EXPECT_EQ(read(patched), record);
}

// The removed range includes the line end, so no blank line is left behind. The two other TELs
// stay.
TEST(PatchCard, APhoneEmptiedRemovesItsTel) {
  Fields record = with(read(Phone), PhoneField, "");
  EXPECT_EQ(patch_card(Phone, record, 1u << PhoneField, ""), replaced(Phone, "TEL;TYPE=CELL:+1 555 0101\r\n", ""));
}

// With an empty mask only uid() can make an edit. A UID equal to the card's makes none, and the
// card comes back byte for byte.
TEST(PatchCard, ANewUidReplacesTheOld) {
  EXPECT_EQ(patch_card(Phone, read(Phone), 0, "copy-1"), replaced(Phone, "UID:8a3c-11", "UID:copy-1"));
  EXPECT_EQ(patch_card(Phone, read(Phone), 0, "8a3c-11"), Phone);
}

// The edited line takes the line end it had, here a bare LF. "+1-556" consists of a plus, digits
// and separators, so it can be written as a tel: URI and VALUE=uri stays.
TEST(PatchCard, KeepsTheCardsOwnLineEnds) {
  std::string lf = "BEGIN:VCARD\nVERSION:4.0\nN:Young;Cy;;;\nFN:Cy Young\nTEL;VALUE=uri:tel:+1-555\nEND:VCARD\n";
  Fields record = with(read(lf), PhoneField, "+1-556");
  EXPECT_EQ(patch_card(lf, record, 1u << PhoneField, ""), replaced(lf, "tel:+1-555", "tel:+1-556"));
}

TEST(PatchCard, AQuotedPrintableNameStaysQuotedPrintable) {
  std::string old =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;Hans;;Herr;\r\n"
      "END:VCARD\r\n";
  Fields record = with(read(old), FirstNameField, "Hanna");
  std::string patched = patch_card(old, record, 1u << FirstNameField, "").value();
  EXPECT_EQ(patched,
            "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;Hanna;;Herr;\r\n"
            "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Hanna M=C3=BCller\r\nEND:VCARD\r\n");
  EXPECT_EQ(read(patched), record);
}

// The byte FC is "ü" in ISO-8859-1. An edit writes the whole N line anew from its decoded value,
// so the family name, though not edited, changes its bytes to C3 BC and the line must say
// CHARSET=UTF-8. Both heads lead to the same line. FN is pure ASCII after the edit and gets no
// such parameter.
TEST(PatchCard, PartsKeptOfAnotherCharacterSetAreWrittenInUtf8) {
  for (const char* head : {"N;CHARSET=ISO-8859-1:", "N:"}) {  // said, or bytes that are not UTF-8
    std::string old = std::string("BEGIN:VCARD\r\nVERSION:2.1\r\n") + head + "M\xFCller;Hans;;Herr;\r\nFN:Hans\r\nEND:VCARD\r\n";
    Fields record = with(read(old), FirstNameField, "Hanna");
    std::string patched = patch_card(old, record, 1u << FirstNameField, "").value();
    EXPECT_EQ(patched, "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8:M\xC3\xBCller;Hanna;;Herr;\r\nFN:Hanna\r\nEND:VCARD\r\n");
    EXPECT_EQ(read(patched), record);
  }
}

// ---- Each line edited in the card's own form, the others as they were

struct FormCase {
  // Also the suffix of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string card;
  // The one field edited; its bit alone is passed as the mask.
  int field;
  const char* text;
  std::string from, to;  // the one change expected in the card
};
// gtest finds this through the argument's type, so it must stay in the same namespace as the
// struct. It makes a failure show the name of the case.
void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

// Has no END line: each case adds its own property and closes the card. It must stay above
// form_cases, whose initializers read it, because objects in one file are constructed in the order
// they are defined.
const std::string V21 = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Park;Min;;;\r\nFN:Min Park\r\n";

// Some cases by their values: "+4.(30)-9 x 12" is split at " x " into number and extension and
// becomes "tel:+4.(30)-9;ext=12". "+49 30 987654" holds spaces, which tel_uri does not accept, so
// it goes as text and VALUE=uri is dropped. "Town\" ends in a single backslash, which would escape
// the ';' now added after it; it is doubled first. In the 2.1 cards a backslash or a soft break at
// the end of a line continues it, so the street or city must be read across the break.
const FormCase form_cases[] = {
    {"BackslashContinuedStreetKeptOnACityEdit",
     V21 + "ADR;HOME:;;12 Garden Road\\\r\nFlat 4;Leeds;;LS6 1AA;United Kingdom\r\nEND:VCARD\r\n", CityField, "York",
     "Leeds", "York"},
    {"QuotedPrintableStreetKeptOnACityEdit",
     V21 + "ADR;CHARSET=UTF-8;QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe 1;Berlin;;10115;\r\nEND:VCARD\r\n",
     CityField, "Bonn", "Berlin", "Bonn"},
    {"QuotedPrintableSoftBreaksJoinedAndWrittenAgain",
     V21 + "ADR;CHARSET=UTF-8;QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe 1;Ber=\r\nlin;;10115;\r\nEND:VCARD\r\n",
     ZipField, "10117", "Hauptstra=C3=9Fe 1;Ber=\r\nlin;;10115;", "Hauptstra=C3=9Fe 1;Berlin;;10117;"},
    {"ABackslashOfATextIn21IsEscapedNotAContinuation",
     V21 + "ADR;HOME:;;1 Main St;Leeds;;;\r\nEND:VCARD\r\n", CityField, "Leeds\\nWest", "Leeds;", "Leeds\\\\nWest;"},
    {"AFourZeroTelUriStaysAUri",
     "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Cy\r\nN:Young;Cy;;;\r\nTEL;VALUE=uri;TYPE=cell:tel:+1-555-0100\r\nEND:VCARD\r\n",
     PhoneField, "+4.(30)-9 x 12", "tel:+1-555-0100", "tel:+4.(30)-9;ext=12"},
    {"APhoneNoTelUriHoldsGoesAsText",
     "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Cy\r\nN:Young;Cy;;;\r\nTEL;VALUE=uri;TYPE=cell:tel:+1-555-0100\r\nEND:VCARD\r\n",
     PhoneField, "+49 30 987654", "TEL;VALUE=uri;TYPE=cell:tel:+1-555-0100", "TEL;TYPE=cell:+49 30 987654"},
    {"ABackslashEndingAValueEscapesNoPartAdded",
     "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Young;Cy;;;\r\nFN:Cy Young\r\nADR:;;1 Main St;Town\\\r\nEND:VCARD\r\n", StateField,
     "IL", "Town\\\r\n", "Town\\\\;IL;;\r\n"},
    {"GroupedLinesKeepTheirGroup",
     "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Young;Cy;;;\r\nFN:Cy Young\r\nitem1.TEL:555 0100\r\nitem1.X-ABLabel:boat\r\n"
     "END:VCARD\r\n",
     PhoneField, "555 0199", "item1.TEL:555 0100", "item1.TEL:555 0199"},
};

struct FormTest : ::testing::TestWithParam<FormCase> {};

// Two checks that need each other: the text comparison shows that no other byte moved, and reading
// again shows that import understands the new line as the edit asked for.
TEST_P(FormTest, ImportReadsTheEditAndEveryOtherLineIsAsItWas) {
  const FormCase& c = GetParam();
  Fields record = with(read(c.card), c.field, c.text);
  std::string patched = patch_card(c.card, record, 1u << c.field, "").value();
  EXPECT_EQ(patched, replaced(c.card, c.from, c.to));
  EXPECT_EQ(read(patched), record);
}

INSTANTIATE_TEST_SUITE_P(Cards, FormTest, ::testing::ValuesIn(form_cases), [](const auto& test) { return test.param.name; });

// ---- Names

struct NameCase {
  const char* name;
  // Whole content lines with their property names but without line ends, which the test adds.
  std::string n, fn;
  int field;
  const char* text;
  std::string n_after, fn_after;
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

// The record may hold a name in a poorer form than the card: the given name of the first case
// reads "Lukasz" there. Only the edited part comes from the record, and the other keeps the card's
// bytes, be it transliterated, cut or not representable. In the last case "Ann" is not found in
// "Nancy", since the search minds upper and lower case; FN is then built anew as "Anne Smith".
const NameCase name_cases[] = {
    {"AGivenNameTheRecordTransliteratedKeepsItsBytes", "N:Kowalski;\xC5\x81ukasz;;;", "FN:\xC5\x81ukasz Kowalski",
     LastNameField, "Nowak", "N:Nowak;\xC5\x81ukasz;;;", "FN:\xC5\x81ukasz Nowak"},
    {"AGivenNameTheRecordCannotHoldKeepsItsBytes", "N:Wang;\xE5\xB0\x8F\xE6\x98\x8E;;;",
     "FN:\xE5\xB0\x8F\xE6\x98\x8E Wang", LastNameField, "Li", "N:Li;\xE5\xB0\x8F\xE6\x98\x8E;;;",
     "FN:\xE5\xB0\x8F\xE6\x98\x8E Li"},
    {"AFamilyNameLongerThanItsBoxIsKeptWhole", "N:Wolkenstein-Rodeneck;Oswald;;;", "FN:Oswald Wolkenstein-Rodeneck",
     FirstNameField, "Ossi", "N:Wolkenstein-Rodeneck;Ossi;;;", "FN:Ossi Wolkenstein-Rodeneck"},
    {"TheOldPartIsReplacedInsideTheWholeName", "N:Schmidt;Anna;Maria;Dr.;", "FN:Dr. Anna Maria Schmidt",
     LastNameField, "Schulz", "N:Schulz;Anna;Maria;Dr.;", "FN:Dr. Anna Maria Schulz"},
    {"AWholeNameWithoutTheOldPartIsGivenThenFamily", "N:Smith;Ann;;;", "FN:Nancy", FirstNameField, "Anne",
     "N:Smith;Anne;;;", "FN:Anne Smith"},
};

struct NameTest : ::testing::TestWithParam<NameCase> {};

TEST_P(NameTest, OnlyTheEditedPartIsWritten) {
  const NameCase& c = GetParam();
  std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\n" + c.n + "\r\n" + c.fn + "\r\nEND:VCARD\r\n";
  Fields record = with(read(card), c.field, c.text);
  std::string patched = patch_card(card, record, 1u << c.field, "").value();
  EXPECT_EQ(patched, "BEGIN:VCARD\r\nVERSION:3.0\r\n" + c.n_after + "\r\n" + c.fn_after + "\r\nEND:VCARD\r\n");
  EXPECT_EQ(read(patched), record);
}

INSTANTIATE_TEST_SUITE_P(Cards, NameTest, ::testing::ValuesIn(name_cases), [](const auto& test) { return test.param.name; });

// Import took both names from FN, as "Anna Maria" and "Schmidt". With no N to edit, one is added
// with both parts, the unedited one included. FN is edited where it stands, so N follows it.
TEST(PatchCard, ANameFromTheWholeNameGoesWholeIntoN) {
  std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna Maria Schmidt\r\nEND:VCARD\r\n";
  Fields record = with(read(card), LastNameField, "Schulz");
  EXPECT_EQ(patch_card(card, record, 1u << LastNameField, ""),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna Maria Schulz\r\nN:Schulz;Anna Maria;;;\r\nEND:VCARD\r\n");
}

// N is empty and the name comes from the company. While there is no first name, N stays empty; the
// first unit of ORG and the whole name are rewritten, and the unit "Sales" is kept.
TEST(PatchCard, ACompanysNameIsWrittenWhereImportFoundIt) {
  std::string card =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:Acme Widgets GmbH\r\nORG:Acme Widgets GmbH;Sales\r\n"
      "X-ABShowAs:COMPANY\r\nEND:VCARD\r\n";
  Fields record = read(card);
  EXPECT_EQ(field_of(record, LastNameField), "Acme Widgets G");  // cut to its box
  record = with(record, LastNameField, "Acme AG");
  std::string patched = patch_card(card, record, 1u << LastNameField, "").value();
  // The old name is searched in FN in its uncut form. With the record's "Acme Widgets G" only that
  // much would be replaced, and FN would end up as "Acme AGmbH".
  EXPECT_EQ(patched, replaced(replaced(card, "FN:Acme Widgets GmbH", "FN:Acme AG"), "ORG:Acme Widgets GmbH;", "ORG:Acme AG;"));
  EXPECT_EQ(read(patched), record);
  // A first name given makes it a person's card, the company's name its family name.
  Fields person = with(record, FirstNameField, "Bob");
  // Patches the original card again, not the result above. No old first name can be found in FN,
  // so it becomes given name, space, family name; ORG is left alone.
  patched = patch_card(card, person, (1u << FirstNameField) | (1u << LastNameField), "").value();
  EXPECT_EQ(patched, replaced(replaced(card, "N:;;;;", "N:Acme AG;Bob;;;"), "FN:Acme Widgets GmbH", "FN:Bob Acme AG"));
  EXPECT_EQ(read(patched), person);
}

// The ADR is the fifth line and spans two physical ones. Any edit of it writes the whole line
// again, so the break inside LABEL comes out as "^n", the parameter escape for a line break, and
// the card is whole afterwards.
TEST(PatchCard, ALineTheServerBrokeInsideAQuoteIsReplacedWhole) {
  std::string card =
      "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Smith\r\nN:Smith;Ann;;;\r\n"
      "ADR;TYPE=home;LABEL=\"1 Main St\r\nSpringfield\":;;1 Main St;Springfield;IL;62701;\r\nEND:VCARD\r\n";
  Failure failure;
  std::vector<std::string> notes;
  ASSERT_TRUE(read_server_card(card, failure, &notes));
  EXPECT_EQ(notes, (std::vector<std::string>{"line 5: a line break inside a quoted parameter: its lines read as one"}));
  Fields record = with(read(card), CityField, "Salem");
  // Both functions append to the list, so the note of the reading must go before those of the
  // patch are compared.
  notes.clear();
  std::string patched = patch_card(card, record, 1u << CityField, "", &notes).value();
  EXPECT_EQ(notes, (std::vector<std::string>{"line 5: ADR broken inside a quoted parameter, written anew"}));
  EXPECT_EQ(patched, replaced(card, "LABEL=\"1 Main St\r\nSpringfield\":;;1 Main St;Springfield;",
                              "LABEL=\"1 Main St^nSpringfield\":;;1 Main St;Salem;"));
  EXPECT_EQ(read(patched), record);
}

// Searching with the line ends on both sides matches whole lines wherever they stand in the card.
// For PRODID only the start is compared, so its value is left open.
TEST(NewCard, IsVCard3WithUidAndProdid) {
  Fields record = with(with(Fields{}, FirstNameField, "Cy"), LastNameField, "Young");
  std::string card = new_card(record, "u-1");
  EXPECT_TRUE(card.starts_with("BEGIN:VCARD\r\nVERSION:3.0\r\n"));
  EXPECT_NE(card.find("\r\nUID:u-1\r\n"), std::string::npos);
  EXPECT_NE(card.find("\r\nPRODID:"), std::string::npos);
  EXPECT_NE(card.find("\r\nN:Young;Cy;;;\r\n"), std::string::npos);
  EXPECT_NE(card.find("\r\nFN:Cy Young\r\n"), std::string::npos);
  EXPECT_EQ(read(card), record);
}

}  // namespace
