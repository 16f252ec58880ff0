/*
 * Runs the export, find and import of address records against real files in temporary directories,
 * and compares both what would be said to the user and what is left on disk. Most import tests go
 * through import(), which calls import_file() and has said() turn its notes and failures into one
 * text; file_texts() then reads the data file back as CP437 texts. Tests of the readers alone give
 * them a ContactList instead of a data file, and so see contacts in UTF-8, before they are cut or
 * transliterated to fit a record. Tables of cases drive the parameterized suites, and a case's
 * name or file becomes the test's name.
 */
#include "interchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "charsets.h"
#include "cp437_conversion.h"
#include "csv.h"
#include "derived_uid.h"
#include "file_fixtures.h"
#include "file_lock.h"
#include "message_text.h"
#include "record_image.h"
#include "content_line.h"
#include "vcard.h"

// A case's format in the test's name; found by argument-dependent lookup,
// so beside the enumeration's own namespace.
static void PrintTo(Interchange format, std::ostream* out) { *out << (format == Interchange::VCard ? "VCard" : "Csv"); }

namespace {

using Texts = std::array<std::string, ContactFields>;

// The texts stand in the order that FirstNameField, LastNameField and the other indices count
// them, so a result may be indexed by those. field_text() ends a text at its zero byte: what a
// field holds after that is not compared, and a test that cares for those bytes must compare the
// file's image.
Texts record_texts(const address& r) {
  return {std::string(field_text(r.FirstName)), std::string(field_text(r.LastName)), std::string(field_text(r.Street)),
          std::string(field_text(r.City)),      std::string(field_text(r.State)),    std::string(field_text(r.Zip)),
          std::string(field_text(r.Phone))};
}

// Gives the texts in the order of the file, which tests rely on to check where import placed a
// record. The load is checked with EXPECT, since ASSERT can't be used in a function that returns a
// value; after a failed load the caller compares whatever was read. The texts are copied into
// strings because the records go with `list` and `chain` at the end.
std::vector<Texts> file_texts(const std::string& path) {
  AddressList list;
  RecordChain chain(list);
  FileOps posix;
  EXPECT_EQ(read_records(path, chain, posix), ReadResult::Loaded);
  std::vector<Texts> texts;
  for (const address* r = chain.first(); r; r = r->Next) texts.push_back(record_texts(*r));
  return texts;
}

std::string fixture(const std::string& name) {
  return read_file(std::string(ADDRLIST_SOURCE_DIR) + "/tests/fixtures/interchange/" + name);
}

// The lines the program writes to standard error of what a conversion did.
std::string said(const Conversion& done) {
  // Notes come first and failures after them, whichever arose first. ProgramName already ends in a
  // colon and a blank ("addrlist: "), so nothing is put between it and the text.
  std::string lines;
  for (const std::string& note : done.notes) lines += std::string(ProgramName) + note + "\n";
  for (const Failure& failure : done.failures) lines += std::string(ProgramName) + failure.text() + "\n";
  return lines;
}

// `failed` tells whether the conversion had a failure. Skipped contacts, cut texts and ignored
// columns are notes and leave it false.
struct Imported {
  bool failed;
  std::string messages;
};

// Imports with plain file operations and no callback for waiting. Tests that need failing
// operations or a second writer call import_file() themselves and pass the Conversion to said().
Imported import(Interchange format, std::string_view input, const std::string& path) {
  FileOps posix;
  Conversion done = import_file(format, input, path, posix);
  return {!done.failures.empty(), said(done)};
}

// ---- Round trips

// Random records whose texts hold any byte but zero, of any length that fits.
std::vector<address> random_records(std::mt19937& random, int count) {
  // The caller links the records through Next, so the vector must not grow or be copied once that
  // is done.
  std::vector<address> records(static_cast<std::size_t>(count));
  for (address& record : records) {
    address blank{};
    record = blank;
    // The first element is spelt as a std::pair to give the others their type. Its deduction turns
    // the array into a pointer, so `field` points into the record and the loop below writes there,
    // although the pair itself is a copy.
    for (auto [field, width] : {std::pair{record.FirstName, sizeof record.FirstName},
                                {record.LastName, sizeof record.LastName},
                                {record.Street, sizeof record.Street},
                                {record.City, sizeof record.City},
                                {record.State, sizeof record.State},
                                {record.Zip, sizeof record.Zip},
                                {record.Phone, sizeof record.Phone}}) {
      // At most width - 1, which leaves room for the zero byte that ends the text: a last name of
      // 15 bytes gets 0 to 14 characters.
      std::size_t length = std::uniform_int_distribution<std::size_t>(0, width - 1)(random);
      // About a quarter of the fields are made as long as they can be, since a text cut one byte
      // short, or a buffer sized one byte too small, shows only at full length.
      if (random() % 4 == 0) length = width - 1;
      // Drawn as int because uniform_int_distribution is not defined for character types. The
      // range starts at 1, as a zero would end the text early.
      for (std::size_t i = 0; i < length; ++i)
        field[i] = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
    }
  }
  return records;
}

struct RoundTrip : ::testing::TestWithParam<Interchange> {};

// Sends 400 records out and back into a new file. The message must be the count alone, so a report
// of a text cut, rewritten or skipped on the way fails the test as well as a changed byte does.
// The seed is fixed so that a failure can be repeated with the same standard library.
TEST_P(RoundTrip, GivesBackEveryByteOfEveryField) {
  std::mt19937 random(20261222);
  std::vector<address> records = random_records(random, 400);
  // Stops one short of the end, so the last index linked is 398 of 399; the last record gets its
  // null below, which is what ends the walk in export_records().
  for (std::size_t i = 0; i + 1 < records.size(); ++i) records[i].Next = &records[i + 1];
  records.back().Next = nullptr;
  TempDir dir;
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(export_records(GetParam(), &records[0], out));
  // Reading a stream after writing to it needs a repositioning in between, which this also
  // provides.
  std::rewind(out);
  std::string exported;
  // `ch` is an int so that EOF stays distinct from the byte 0xFF.
  for (int ch; (ch = std::fgetc(out)) != EOF;) exported += static_cast<char>(ch);
  std::fclose(out);

  Imported result = import(GetParam(), exported, dir.path("back.dat"));
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.messages, "addrlist: 400 records imported into " + dir.path("back.dat") + "\n");
  std::vector<Texts> expected, got = file_texts(dir.path("back.dat"));
  for (const address& record : records) expected.push_back(record_texts(record));
  // Import places records by name while the random ones come in no order, so both sides are sorted
  // first. Equal records still count: one lost or doubled makes the vectors differ.
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

// PrintToString finds the PrintTo at the top of the file, which gives "VCard" and "Csv".
// GoogleTest takes only letters, digits and underscores in a test's name.
INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::Values(Interchange::VCard, Interchange::Csv),
                         [](const auto& test) { return ::testing::PrintToString(test.param); });

// ---- Export

// The card of `record` as export writes it.
std::string card_of(const address& record) {
  std::string uid = card_uid(record);
  // put_vcard() writes with no check of the room it has, so the buffer must be of the full
  // vcard_most_bytes(): for a UID of 10 bytes, 696 + 30 = 726. The string is then cut back to the
  // end that put_vcard() returns.
  std::string card(vcard_most_bytes(uid.size()), '\0');
  card.resize(static_cast<std::size_t>(put_vcard(record, uid, card.data()) - card.data()));
  return card;
}

// The lines every card begins with.
std::string card_head(const address& record) {
  // The UID comes from the same card_uid() that card_of() calls, so these tests fix where the UID
  // stands in the card and not what its value is.
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//addrlist//addrlist//EN\r\nUID:" + card_uid(record) + "\r\n";
}

// Comma, semicolon and backslash get a backslash before them, so that the last name isn't taken
// for several parts of N: `Smith, Jr;\` becomes `Smith\, Jr\;\\`. N has the last name first, FN
// the first name first. In ADR the two parts before the street and the one after the zip stay
// empty.
TEST(VCardExport, CardWithItsSpecialCharactersEscaped) {
  address record = make_address("Ann", "Smith, Jr;\\", "1 High St", "Leeds", "WY", "LS1", "0113");
  EXPECT_EQ(card_of(record),
            card_head(record) + "N:Smith\\, Jr\\;\\\\;Ann;;;\r\nFN:Ann Smith\\, Jr\\;\\\\\r\n"
            "ADR;TYPE=HOME:;;1 High St;Leeds;WY;LS1;\r\nTEL;TYPE=HOME,VOICE:0113\r\nEND:VCARD\r\n");
}

// A vCard 3.0 card must have an FN, so a record with no name gets "(no name)", while ADR and TEL
// are left out. The second card has a zip and nothing else of an address: that alone brings in the
// whole ADR with its other parts empty. Its FN has no blank before "Smith", though the first name
// is empty.
TEST(VCardExport, EmptyPartsLeftOutAndFnNeverEmpty) {
  address blank = make_address("", "");
  EXPECT_EQ(card_of(blank), card_head(blank) + "N:;;;;\r\nFN:(no name)\r\nEND:VCARD\r\n");
  std::string card = card_of(make_address("", "Smith", "", "", "", "9"));
  EXPECT_NE(card.find("\r\nFN:Smith\r\nADR;TYPE=HOME:;;;;;9;\r\n"), std::string::npos) << card;
}

// CP437 gives control bytes a glyph, and export writes that glyph: 0x01 is ☺, 0x0A is ◙ and 0x7F
// is ⌂, so a line break in a field can't break a line of the card. The 39 bytes of the street
// become three octets each, 117 in all, which forces at least one fold into the ADR line.
TEST(VCardExport, ControlBytesAsGlyphsAndLinesFoldedAt75Octets) {
  address record = make_address("\x01\x0A\x7F", std::string(14, '\xDB'), std::string(39, '\x0D'));
  std::string card = card_of(record);
  EXPECT_NE(card.find("N:███"), std::string::npos);
  EXPECT_NE(card.find(";☺◙⌂;"), std::string::npos);
  for (std::string_view rest = card; !rest.empty();) {
    // Walks the card line by line. `end` doesn't count the CRLF, and neither does the limit of 75
    // octets.
    std::size_t end = rest.find("\r\n");
    ASSERT_NE(end, std::string_view::npos);
    EXPECT_LE(end, 75u);
    std::string_view line = rest.substr(0, end);
    for (char ch : line) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << line;
    // A line that starts with a blank continues the one before it. The octet after that blank must
    // not have the form 10xxxxxx, which marks the inside of a UTF-8 character: ♪ is E2 99 AA, and
    // a fold after E2 would show here as 99 & C0 = 80.
    if (end + 2 < rest.size() && rest[end + 2] == ' ') {
      unsigned char next = static_cast<unsigned char>(rest[end + 3]);
      EXPECT_NE(next & 0xC0, 0x80u) << "folded inside a character";
    }
    rest.remove_prefix(end + 2);
  }
  EXPECT_NE(card.find("\r\n "), std::string::npos) << "the street is longer than a line";
}

// The end that put_csv_header() returns is where the row starts, hence room for two rows. A comma
// or a quote puts the field in quotes, and a quote inside is doubled. The byte 0x0D is written as
// ♪, no longer a line break, and so needs no quotes; empty fields are nothing between commas.
TEST(CsvExport, HeaderAndRowsQuotedWhereNeeded) {
  std::string csv(2 * CsvRowMostBytes, '\0');
  char* end =
      put_csv_row(make_address("Ann", "Smith, Jr", "1 \"High\" St", "", "", "", "\x0D"), put_csv_header(csv.data()));
  csv.resize(static_cast<std::size_t>(end - csv.data()));
  EXPECT_EQ(csv,
            "First Name,Last Name,Street,City,State,Zip,Phone\r\nAnn,\"Smith, Jr\",\"1 \"\"High\"\" St\",,,,♪\r\n");
}

// ---- Fixtures from other address books

struct FixtureCase {
  std::string file;
  // As the reader gives them: UTF-8, at full length and with line breaks kept, in the order of the
  // file.
  std::vector<Texts> contacts;
};
// Names the case in GoogleTest's output, which would otherwise show the bytes of the object.
void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.file; }

// These texts are taken before fit_contact() sees them. The street "12 Elm Street\nApt 3" still
// has its line break here; an import would join its lines with a comma.
const FixtureCase fixtures[] = {
    {"google.vcf",
     {{"Jane", "Doe", "12 Elm Street\nApt 3", "Springfield", "IL", "62704", "+1 555-0100"},
      {"Pat", "O'Neil", "", "", "", "", "020 7946 0018"}}},
    {"apple.vcf",
     {{"Johnny", "Appleseed", "1 Infinite Loop", "Cupertino", "CA", "95014", "(408) 555-0199"},
      {"Zoë", "François", "Rue de la Paix 5", "Paris", "", "75002", "01 23 45 67 89"}}},
    {"android.vcf",
     {{"Jörg", "Müller", "Hauptstraße 1", "Berlin", "", "10115", "+49 1701234567"},
      {"Anna", "Smith", "", "", "", "", "555 0123"},
      {"Mom", "", "", "", "", "", "555 0000"}}},
    {"thunderbird.vcf",
     {{"Ada", "Lovelace", "12 St James's Square", "London", "", "SW1Y 4JH", "07700 900123"},
      {"Charles", "Babbage", "", "", "", "", "+44-20-7946-0001"}}},
    {"google.csv",
     {{"Jane", "Doe", "12 Elm Street", "Springfield", "IL", "62704", "+1 555-0100"},
      {"Pat", "O'Neil", "", "", "", "", "020 7946 0018"}}},
    {"outlook.csv",
     {{"Grace", "Hopper", "1 Navy Way", "Arlington", "VA", "22202", "(212) 555-0101"},
      {"Alan", "Turing", "Teddington Rd", "Teddington", "MX", "TW11 0LW", "0161 555 0100"}}},
};

struct FixtureTest : ::testing::TestWithParam<FixtureCase> {};

// Reads straight into a ContactList, without import_file(), so neither the widths of a record nor
// CP437 play a part. A name ending in ".csv" goes to read_csv() and the rest to read_vcards(). The
// ignored columns are collected because read_csv() asks for a place to put them, but they are not
// checked here.
TEST_P(FixtureTest, ReadsTheContacts) {
  ContactList read;
  std::vector<std::string> ignored;
  std::string input = fixture(GetParam().file);
  std::optional<Failure> error =
      GetParam().file.ends_with(".csv") ? read_csv(input, read, ignored) : read_vcards(input, read);
  ASSERT_FALSE(error) << error->text();
  std::vector<Texts> texts;
  texts.reserve(read.contacts.size());
  for (const Contact& contact : read.contacts) texts.push_back(contact.text);
  EXPECT_EQ(texts, GetParam().contacts);
}

INSTANTIATE_TEST_SUITE_P(Exporters, FixtureTest, ::testing::ValuesIn(fixtures), [](const auto& test) {
  // A dot is not allowed in a test's name. The extension is kept, as google.vcf and google.csv
  // must give two names: google_vcf and google_csv.
  std::string name = test.param.file;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
});

// The way from file to record in one case: the UTF-8 that quoted-printable spells is decoded by
// the reader, and the fitting makes one CP437 byte of each umlaut, ö 0x94 and ü 0x81. None of it
// is reported, since CP437 has these letters and nothing is lost.
TEST(FixtureImport, QuotedPrintableUtf8BecomesCp437) {
  TempDir dir;
  Imported result = import(Interchange::VCard, fixture("android.vcf"), dir.path("a.dat"));
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.messages, "addrlist: 3 records imported into " + dir.path("a.dat") + "\n");
  std::vector<Texts> texts = file_texts(dir.path("a.dat"));
  ASSERT_EQ(texts.size(), 3u);
  // In name order: Mom (no last name), Müller, Smith.
  EXPECT_EQ(texts[0][FirstNameField], "Mom");
  // The street is written as two literals because a hex escape takes in the hex digits that follow
  // it: "\xE1e" would be read as one number.
  EXPECT_EQ(texts[1], (Texts{"J\x94rg", "M\x81ller",
                             "Hauptstra\xE1"
                             "e 1",
                             "Berlin", "", "10115", "+49 1701234567"}));
  EXPECT_EQ(texts[2][LastNameField], "Smith");
}

// read_contacts() joins the unknown columns into a single note in the order of the header. It is
// added before the reports of the rows and the count, so it stands first.
TEST(CsvImport, NamesTheIgnoredColumnsOnce) {
  TempDir dir;
  Imported result = import(Interchange::Csv, fixture("google.csv"), dir.path("g.dat"));
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.messages,
            "addrlist: columns ignored: Additional Name, Nickname, Notes, Group Membership, E-mail 1 - Type, "
            "E-mail 1 - Value, Address 1 - Formatted, Address 1 - Country\naddrlist: 2 records imported into " +
                dir.path("g.dat") + "\n");
}

// With both names empty, the whole company goes into the last name and isn't split at its blanks
// as a person's name would be. "Acme Widgets GmbH" has 17 characters, more than the 14 a record
// keeps, and stands here uncut because the cut comes with the fitting. The empty `ignored` shows
// that the company's column counts as a known one.
TEST(CsvImport, ACompanyWithoutANameIsItsLastName) {
  for (const char* header : {"First Name,Last Name,Organization Name,Phone",  // Google
                             "First Name,Last Name,Company,Business Phone"}) {  // Outlook
    SCOPED_TRACE(header);
    ContactList read;
    std::vector<std::string> ignored;
    ASSERT_FALSE(read_csv(std::string(header) + "\n,,Acme Widgets GmbH,555\n", read, ignored));
    ASSERT_EQ(read.contacts.size(), 1u);
    EXPECT_EQ(read.contacts[0].text, (Texts{"", "Acme Widgets GmbH", "", "", "", "", "555"}));
    EXPECT_TRUE(ignored.empty());
  }
}

// Columns are found by their header, whatever its case or place, and the texts come out in the
// fixed order of Texts. Street, city and state have no column here and are empty, without a
// report.
TEST(CsvImport, ColumnsInAnyOrderAndCase) {
  ContactList read;
  std::vector<std::string> ignored;
  ASSERT_FALSE(read_csv("PHONE,zip,last name,First name\n555,Z1,Smith,Ann\n", read, ignored));
  ASSERT_EQ(read.contacts.size(), 1u);
  EXPECT_EQ(read.contacts[0].text, (Texts{"Ann", "Smith", "", "", "", "Z1", "555"}));
  EXPECT_TRUE(ignored.empty());
}

// ---- Files as other programs write them, each a case the reader once got wrong

struct WrittenCase {
  // `name` becomes the test's name, so letters and digits only. The ending of `file` chooses the
  // format: ".vcf" is read as vCard, the others as CSV.
  std::string name, file;
  std::vector<Texts> records;  // in the order of the data file
  std::string messages;        // FILE for the data file's path
};
void PrintTo(const WrittenCase& c, std::ostream* out) { *out << c.name; }

const WrittenCase written[] = {
    {"CrCrLfLineEnds", "iphone-crcrlf.vcf",
     {{"Chidi", "Okafor", "", "", "", "", "0803 555 0199"},
      {"Yuki", "Tanaka", "3-1 Marunouchi", "Tokyo", "", "100-0005", "+81312345678"}},
     "line 6: Yuki Tanaka: phone \"+81 3 1234 5678\" stored as \"+81312345678\"\n"
     "2 records imported into FILE\n"},
    {"LoneCrLineEndsAndAFold", "mac-cr.vcf",
     {{"Astrid", "Lindqvist", "Storgatan 12", "Uppsala", "", "753 20", "018 555 01"}},
     "1 records imported into FILE\n"},
    {"AgentCardInsideACard", "nokia-agent.vcf",
     {{"Big", "Boss", "1 Main St", "Springfield", "IL", "62701", "555 0100"}},
     "line 6: a card inside a card skipped\n1 records imported into FILE\n"},
    {"ValueContinuedByABackslash", "android-backslash.vcf",
     {{"Min", "Park", "12 Garden Road, Flat 4", "Leeds", "", "LS6 1AA", "07700 900456"}},
     "1 records imported into FILE\n"},
    {"LinesThatAreNoProperty", "stray-lines.vcf", {{"Petra", "Novak", "", "", "", "", "+420 555 0102"}},
     "line 3: not a vCard property, skipped\nline 6: not a vCard property, skipped\n1 records imported into FILE\n"},
    {"Windows1252WithoutCharset", "outlook-ansi.vcf",
     {{"J\x81rgen", "M\x81ller", "K\x94nigstra\xE1" "e 5", "K\x94ln", "", "50667", "0221 555 012"}},
     "line 3: text that is not UTF-8 read as Windows-1252 (said once)\n1 records imported into FILE\n"},
    {"Windows1252Csv", "outlook-ansi.csv",
     {{"Fran\x87ois", "Lef\x8Avre", "3 rue de l'\x90glise", "Reims", "", "51100", "03 26 55 01 02"},
      {"J\x81rgen", "M\x81ller", "K\x94nigstra\xE1" "e 5", "K\x94ln", "", "50667", "0221 555 012"}},
     "line 2: text that is not UTF-8 read as Windows-1252 (said once)\n2 records imported into FILE\n"},
    {"Utf16LittleEndianCsv", "outlook-unicode.csv",
     {{"Zo\x89", "Odeg\x86rd", "Strandvej 3", "Kobenhavn", "", "2100", "+45 3312 3456"}},
     "line 2: Zo\xC3\xAB \xC3\x98" "deg\xC3\xA5rd: last name \"\xC3\x98" "deg\xC3\xA5rd\" written as \"Odeg\xC3\xA5rd\"\n"
     "line 2: Zo\xC3\xAB \xC3\x98" "deg\xC3\xA5rd: city \"K\xC3\xB8" "benhavn\" written as \"Kobenhavn\"\n"
     "1 records imported into FILE\n"},
    {"Utf16BigEndianVCard", "utf16be.vcf", {{"Nuria", "Ib\xA0\xA4" "ez", "", "", "", "", "600 555 012"}},
     "1 records imported into FILE\n"},
    {"Utf16WithoutByteOrderMark", "utf16le-no-bom.vcf",
     {{"\x8Fsa", "Berg", "Storgatan 4", "Malm\x94", "", "211 34", "070 555 01 02"}},
     "1 records imported into FILE\n"},
    {"CsvOfEmailAddressesOnly", "email-addresses.csv", {},
     "columns ignored: E-mail Address, E-mail 2 Address\nline 2: a row with no name, address or phone skipped\n"
     "line 3: a row with no name, address or phone skipped\n0 records imported into FILE, 2 skipped\n"},
    {"SemicolonSeparator", "outlook-semicolon.csv",
     {{"Luc", "Dubois", "12 rue de Rivoli", "Paris", "", "75001", "01 42 55 01 23"}},
     "1 records imported into FILE\n"},
    {"TabSeparatorAndThunderbirdColumns", "thunderbird.tab",
     {{"Percy", "", "1 Strand", "London", "", "WC2N 5HR", "020 7946 0555"},
      {"Mary", "Shelley", "24 Chester Square, Belgravia", "London", "", "SW1W 9HS", "01632 960123"}},
     "columns ignored: Nickname, Primary Email, Secondary Email, Screen Name, Home Country, Work Country\n"
     "2 records imported into FILE\n"},
    {"ThunderbirdColumns", "thunderbird.csv",
     {{"Ada", "Byron", "12 St James's Square", "London", "", "SW1Y 4JH", "07700 900321"}},
     "columns ignored: Nickname, Primary Email, Secondary Email, Screen Name, Home Country, Work Country, Web Page 1, "
     "Web Page 2, Birth Year, Birth Month, Birth Day, Custom 1, Custom 2, Custom 3, Custom 4, Notes\n"
     "1 records imported into FILE\n"},
    {"OutlookMobilePrimaryAndSecondStreet", "outlook-phones.csv",
     {{"Ines", "Duarte", "", "", "", "", "091 555 0103"},
      {"Kofi", "Mensah", "5 Ring Road, Apartment 2", "Accra", "", "GA-123", "024 555 0101"}},
     "columns ignored: Title, Middle Name, Suffix, Department, Job Title, Business Country/Region, "
     "Home Country/Region, E-mail Address, Notes\n2 records imported into FILE\n"},
    {"GoogleNameAndPhoneTypes", "google-phones.csv",
     {{"Jo", "Kim", "P.O. Box 7, 8 Kings Road", "London", "", "SW3 4NX", "020 7946 0201"},
      {"Sam", "Lee", "", "", "", "", "07700 900111"}},
     "columns ignored: Additional Name\n2 records imported into FILE\n"},
    {"NameFromFnOrOrganisation", "names-from-fn-or-org.vcf",  // a company's whole name is its last name
     {{"", "Apple Computer", "", "", "", "", "0800 000 0001"},
      {"Erika", "Mustermann", "Heidestra\xE1" "e 17", "K\x94ln", "", "51147", ""},
      {"", "Widget Works", "", "", "", "", "0161 555 0102"}},
     "line 6: Apple Computer AG: last name cut to 14 characters\n3 records imported into FILE\n"},
    {"AddressWithTextByItsKind", "empty-home-address.vcf",
     {{"Omar", "Haddad", "200 Park Avenue", "New York", "NY", "10166", "212 555 0147"},
      {"Gia", "Rossi", "Via Po 9", "Torino", "TO", "10124", ""}},
     "2 records imported into FILE\n"},
    {"PostOfficeBoxAndExtendedPart", "po-box.vcf",
     {{"Nia", "Brown", "P.O. Box 101, Suite 5, 9 Dock St", "Mobile", "AL", "36602", ""},
      {"Ravi", "Patel", "PO Box 44, Unit 12, Block B, 1500 Very ", "Pune", "MH", "411001", ""}},
     "line 11: Ravi Patel: street cut to 39 characters\n2 records imported into FILE\n"},
    {"PhoneByItsKind", "phones.vcf",
     {{"Rui", "Costa", "1 Rua Augusta", "Lisboa", "", "1100-048", "555 0012"},
      {"Only", "Fax", "", "", "", "", "555 0021"},
      {"Ama", "Osei", "", "", "", "", "555 0004"},
      {"Bare", "Uri", "", "", "", "", "020-7946-0958"},
      {"Val", "Uri", "", "", "", "", "555-0123 x 42"}},
     "5 records imported into FILE\n"},
    {"CardWithNothingKept", "email-only.vcf", {{"Ken", "Sato", "", "", "", "", ""}},
     "line 1: a card with no name, address or phone skipped\n1 records imported into FILE, 1 skipped\n"},
    {"RowWithNothingKept", "email-only.csv", {{"Ken", "Sato", "", "", "", "", ""}},
     "columns ignored: E-mail Address\nline 2: a row with no name, address or phone skipped\n"
     "1 records imported into FILE, 1 skipped\n"},
    {"ValuesTrimmed", "spaces.vcf", {{"Tess", "Walker", "7 Mill Lane", "Bath", "", "BA1 1AA", "01225 555010"}},
     "1 records imported into FILE\n"},
    {"ShortenedSoThatWhatIsKeptIsTrue", "too-long.vcf",
     {{"Ann", "Jones", "1 High St", "Leeds", "We", "LS1 1AB/2", ""},
      {"Inc.", "Red Hat", "100 East Davie Street", "Raleigh", "NC", "27601", "+19196769515"},
      {"Luc", "Tremblay", "1 Rue Sainte-Catherine", "Montr\x82" "al", "QC", "H3B 1A7", "+15145550100x1"}},
     "line 5: Inc. Red Hat: state \"North Carolina\" stored as \"NC\"\n"
     "line 5: Inc. Red Hat: zip \"27601-3502\" stored as \"27601\"\n"
     "line 6: Inc. Red Hat: phone \"+1-919-676-9515\" stored as \"+19196769515\"\n"
     "line 12: Luc Tremblay: state \"Qu\xC3\xA9" "bec\" stored as \"QC\"\n"
     "line 13: Luc Tremblay: phone \"+1 (514) 555-0100 ext. 12345\" stored as \"+15145550100x1\"\n"
     "line 19: Ann Jones: state cut to 2 characters\n3 records imported into FILE\n"},
};

struct WrittenTest : ::testing::TestWithParam<WrittenCase> {};

// Imports the file into a data file that doesn't exist yet, so the records found afterwards are
// those of the import alone.
TEST_P(WrittenTest, ImportsWhatItHolds) {
  const WrittenCase& c = GetParam();
  TempDir dir;
  std::string path = dir.path("people.dat");
  Interchange format = c.file.ends_with(".vcf") ? Interchange::VCard : Interchange::Csv;
  Imported result = import(format, fixture(c.file), path);
  EXPECT_FALSE(result.failed);
  std::string expected;
  for (std::string_view rest = c.messages; !rest.empty();) {
    // Takes one line with its line break. The messages of a case must end in "\n": without it
    // find() gives npos, npos + 1 is 0, and the loop would not move on.
    std::string line(rest.substr(0, rest.find('\n') + 1));
    rest.remove_prefix(line.size());
    // Replaces one FILE in a line, which is as many as a line of this table has.
    if (std::size_t file = line.find("FILE"); file != std::string::npos) line.replace(file, 4, path);
    expected += "addrlist: " + line;
  }
  EXPECT_EQ(result.messages, expected);
  // Compared in the order of the file, so the places by name are checked too. The case with no
  // records passes here because import writes a file that did not exist even when it gains
  // nothing: the file is there, and is empty.
  EXPECT_EQ(file_texts(path), c.records);
}

INSTANTIATE_TEST_SUITE_P(Writers, WrittenTest, ::testing::ValuesIn(written),
                         [](const auto& test) { return test.param.name; });

// UTF-16 is known by its byte-order mark, or by the zero bytes of its
// first line; text with none there, or with zeros on both sides of its
// units, is no UTF-16.
TEST(Utf16, KnownByItsMarkOrTheZeroBytesOfItsFirstLine) {
  using namespace std::string_literals;
  // The bytes are std::string literals (the s suffix) because they hold zeros, at which a plain C
  // string would end. Some are split so that an escape doesn't take in the next character: "\0"
  // followed by "4" would be the octal \04, and "\x30" followed by "B" a longer hex number. In
  // HalfItsUnitsAsciiIsEnough two of the four units have a zero byte, which suffices; in
  // FewerZerosThanHalfItsUnits it is one of four, which doesn't.
  struct {
    const char* name;
    std::string bytes;
    std::optional<std::string> utf8;
  } cases[] = {
      {"MarkLittleEndian", "\xFF\xFE" "A\0\xE9\0\n\0"s, "A\xC3\xA9\n"},
      {"MarkBigEndian", "\xFE\xFF" "\0A\0\xE9\0\n"s, "A\xC3\xA9\n"},
      {"LittleEndianWithoutMark", "B\0E\0G\0\xC5\0\r\0\n\0" "4\x26"s, "BEG\xC3\x85\r\n\xE2\x98\xB4"},
      {"BigEndianWithoutMark", "\0B\0E\0G\0\r\0\n\0x"s, "BEG\r\nx"},
      {"OneLineWithoutItsEnd", "L\0a\0s\0t\0"s, "Last"},
      {"HalfItsUnitsAsciiIsEnough", "A\0\x42\x30\x43\x30" "B\0"s, "A\xE3\x81\x82\xE3\x81\x83" "B"},
      {"Utf8", "BEGIN:VCARD\r\nN:M\xC3\xBCller\r\n"s, std::nullopt},
      {"ZeroBytesOnlyAfterTheFirstLine", "Last Name\nA\0B\0"s, std::nullopt},
      {"ZeroBytesOnBothSides", "A\0\0B\n"s, std::nullopt},
      {"FewerZerosThanHalfItsUnits", "ABCDEFG\0\n"s, std::nullopt},
      {"Empty", ""s, std::nullopt},
  };
  // std::nullopt is the answer for text that isn't UTF-16; import_file() then reads the input
  // bytes as they are.
  for (const auto& c : cases) EXPECT_EQ(utf8_from_utf16(c.bytes), c.utf8) << c.name;
}

// ---- What import reports

TEST(ImportReports, CutAndTransliterationNameTheLineContactAndField) {
  TempDir dir;
  // The three ways a text may fare: the first row fits and has no report, the second is cut and
  // transliterated, and in the third one character becomes three, "€" to "EUR". CP437 has ó but
  // not Ł or ź, so "Łódź" becomes "Lódz".
  std::string input =
      "First Name,Last Name,City,Phone\r\n"
      "Ann,Smith,York,1\r\n"
      "Bob,Mayweather-Longname,\"Łódź, \"\"PL\"\"\",2\r\n"
      "Ewa,Dąb,€,3\r\n";
  Imported result = import(Interchange::Csv, input, dir.path("r.dat"));
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.messages,
            "addrlist: line 3: Bob Mayweather-Longname: last name cut to 14 characters\n"
            "addrlist: line 3: Bob Mayweather-Longname: city \"Łódź, \"PL\"\" written as \"Lódz, \"PL\"\"\n"
            "addrlist: line 4: Ewa Dąb: last name \"Dąb\" written as \"Dab\"\n"
            "addrlist: line 4: Ewa Dąb: city \"€\" written as \"EUR\"\n"
            "addrlist: 3 records imported into " +
                dir.path("r.dat") + "\n");
  // The file is in name order and not in that of the rows, so the last row is the first record and
  // the second row the second.
  std::vector<Texts> texts = file_texts(dir.path("r.dat"));
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0][LastNameField], "Dab");
  EXPECT_EQ(texts[0][CityField], "EUR");
  EXPECT_EQ(texts[1][LastNameField], "Mayweather-Lon");
  EXPECT_EQ(texts[1][CityField],
            "L\xA2"
            "dz, \"PL\"");
}

TEST(ImportReports, VCardLinesAreThoseOfTheProperty) {
  TempDir dir;
  std::string input =
      "BEGIN:VCARD\r\nVERSION:3.0\r\n"
      "N:Smith;Ann;;;\r\nTEL:+1 (555) 123-4567 ext 89\r\nADR:;;;Zürich 日本;;;\r\nEND:VCARD\r\n";
  Imported result = import(Interchange::VCard, input, dir.path("v.dat"));
  EXPECT_EQ(result.messages,
            "addrlist: line 4: Ann Smith: phone \"+1 (555) 123-4567 ext 89\" stored as \"+15551234567x8\"\n"
            "addrlist: line 5: Ann Smith: city \"Zürich 日本\" written as \"Zürich ??\"\n"
            "addrlist: 1 records imported into " +
                dir.path("v.dat") + "\n");
}

TEST(ImportReports, ControlCharactersNeverReachTheMessages) {
  TempDir dir;
  Imported result = import(Interchange::Csv, "First Name,Last Name\n\"A\x1b[2J\",B\x07\n", dir.path("c.dat"));
  EXPECT_FALSE(result.failed);
  // The cast matters where char is signed: the octets of a UTF-8 character would be negative and
  // fail the comparison.
  for (char ch : result.messages) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20);
  // The escape byte is gone from the record too: it was made a '?' on the way in, while the
  // harmless rest of the sequence stays as text.
  EXPECT_EQ(file_texts(dir.path("c.dat"))[0][FirstNameField], "A?[2J");
}

TEST(ImportReports, LineBreaksInAStreetJoinWithACommaWithoutReport) {
  // The reader alone must take the card without an error; the import below checks what becomes of
  // it. The source's `\\n` is the two characters by which a vCard writes a line break inside a
  // value. The card has no name, and its address is enough to keep it.
  ContactList read;
  ASSERT_FALSE(read_vcards("BEGIN:VCARD\nADR:;;1 Main St\\n2nd floor;Town;;;\nEND:VCARD\n", read));
  TempDir dir;
  Imported result =
      import(Interchange::VCard, "BEGIN:VCARD\nADR:;;1 Main St\\n2nd floor;Town;;;\nEND:VCARD\n", dir.path("s.dat"));
  EXPECT_EQ(result.messages, "addrlist: 1 records imported into " + dir.path("s.dat") + "\n");
  EXPECT_EQ(file_texts(dir.path("s.dat"))[0][StreetField], "1 Main St, 2nd floor");
}

// The limit of 40 counts characters and not octets: "Ł" and 39 x are 40 characters but 41 octets,
// followed by "…". The city has 501 characters, and both its old and its new text are shortened in
// the message. For one field the rewriting is reported before the cut.
TEST(ImportReports, TextsAreQuotedAtMostFortyCharactersLong) {
  TempDir dir;
  std::string city = "Ł" + std::string(500, 'x');
  Imported result = import(Interchange::Csv, "Last Name,City\nSmith," + city + "\n", dir.path("q.dat"));
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.messages,
            "addrlist: line 2: Smith: city \"Ł" + std::string(39, 'x') + "…\" written as \"L" + std::string(39, 'x') +
                "…\"\naddrlist: line 2: Smith: city cut to 19 characters\naddrlist: 1 records imported into " +
                dir.path("q.dat") + "\n");
}

TEST(ImportReports, WhatIsSkippedOrReadOtherwiseIsSaid) {
  ContactList read;
  ASSERT_FALSE(read_vcards("junk before\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE:=4Fk=2;=\r\nAnn\r\n"
                           "END:VCARD\r\nEND:VCARD\r\n",
                           read));
  ASSERT_EQ(read.contacts.size(), 1u);
  EXPECT_EQ(read.contacts[0].text[LastNameField], "Ok=2");
  EXPECT_EQ(read.contacts[0].text[FirstNameField], "Ann");
  EXPECT_EQ(read.reports, (std::vector<std::string>{"line 1: not in a card, skipped",
                                                    "line 4: broken quoted-printable kept as written",
                                                    "line 7: not in a card, skipped"}));
}

// A card is taken for a company's when it has no name in N and one of three signs: its FN equals
// the organisation, it is shown as a company, or its KIND is org. The whole name then goes into
// the last name, without the department after the semicolon. An FN that differs from ORG is a
// person's and is split, and a filled N counts for more than KIND.
TEST(VCardImport, ACompanysWholeNameIsItsLastName) {
  struct Case {
    const char* name;
    std::string lines;
    std::string first, last;
  };
  const Case cases[] = {
      {"EmptyNameAndFnAsOrg", "N:;;;;\r\nFN:Acme Widgets GmbH\r\nORG:Acme Widgets GmbH;Sales\r\n", "",
       "Acme Widgets GmbH"},
      {"ShownAsCompany", "N:;;;;\r\nFN:Acme\r\nORG:Acme Widgets GmbH\r\nX-ABShowAs:COMPANY\r\n", "",
       "Acme Widgets GmbH"},
      {"KindOrgWithoutOrg", "KIND:org\r\nFN:Acme Widgets GmbH\r\n", "", "Acme Widgets GmbH"},
      {"APersonAtACompany", "FN:Anna Schmidt\r\nORG:Acme Widgets GmbH\r\n", "Anna", "Schmidt"},
      {"ACompanyCardWithAPersonsName", "N:Schmidt;Anna;;;\r\nKIND:org\r\nORG:Acme\r\n", "Anna", "Schmidt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContactList read;
    ASSERT_FALSE(read_vcards("BEGIN:VCARD\r\nVERSION:4.0\r\n" + c.lines + "END:VCARD\r\n", read));
    ASSERT_EQ(read.contacts.size(), 1u);
    EXPECT_EQ(read.contacts[0].text[FirstNameField], c.first);
    EXPECT_EQ(read.contacts[0].text[LastNameField], c.last);
  }
}

// The two halves of the ADR line are read as one, since the closing quote and the value come after
// the break. The report names the line where the property begins, and TEL after it is read as
// usual. The LABEL has no part in the address, which comes from the value.
TEST(VCardImport, AQuotedParameterCutByALineBreakIsReadAsOneLineAndSaid) {
  // DAViCal's vCard 4 LABEL with a raw line break inside its quotes.
  std::string card =
      "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Smith\r\nN:Smith;Ann;;;\r\n"
      "ADR;TYPE=home;LABEL=\"1 Main St\r\nSpringfield\":;;1 Main St;Springfield;IL;62701;\r\n"
      "TEL:555 0100\r\nEND:VCARD\r\n";
  ContactList read;
  ASSERT_FALSE(read_vcards(card, read));
  ASSERT_EQ(read.contacts.size(), 1u);
  EXPECT_EQ(read.contacts[0].text, (Texts{"Ann", "Smith", "1 Main St", "Springfield", "IL", "62701", "555 0100"}));
  EXPECT_EQ(read.reports, (std::vector<std::string>{"line 5: " + std::string(DamagedLineReport)}));
  // A quote left open with no value after it is no property.
  ContactList open;
  // Here no closing quote follows, so joining lines would swallow the N. Only the ADR line is
  // dropped and the name on the next line is still read. at(0) throws if there's no contact, which
  // fails the test instead of reading past the vector.
  ASSERT_FALSE(read_vcards("BEGIN:VCARD\r\nADR;LABEL=\"1 Main St\r\nN:Smith;Ann;;;\r\nEND:VCARD\r\n", open));
  EXPECT_EQ(open.reports, (std::vector<std::string>{"line 2: not a vCard property, skipped"}));
  EXPECT_EQ(open.contacts.at(0).text[LastNameField], "Smith");
}

// ---- All or nothing

struct MalformedCase {
  // The test adds "; <path> is left as it was" to `error` itself, so a case gives just the line
  // and the reason.
  std::string name;
  Interchange format;
  std::string input;
  std::string error;  // the message, after "addrlist: "
};
void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

const MalformedCase malformed[] = {
    {"CardWithoutEnd", Interchange::VCard, "BEGIN:VCARD\r\nN:A;B;;;\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:C;D;;;\r\n",
     "line 4: card without END"},
    {"CardInsideACard", Interchange::VCard, "BEGIN:VCARD\nN:A;B\nBEGIN:VCARD\nEND:VCARD\n", "line 1: card without END"},
    {"NotAVCard", Interchange::VCard, "First Name,Last Name\nAnn,Smith\n", "line 1: not a vCard: no BEGIN:VCARD"},
    {"Empty", Interchange::VCard, "", "line 1: not a vCard: no BEGIN:VCARD"},
    {"UnclosedQuote", Interchange::Csv, "First Name,Last Name\nAnn,Smith\n\"Bob,Jones\nCy,Dee\n",
     "line 3: quoted field without its closing quote"},
    {"TextAfterQuote", Interchange::Csv, "First Name,Last Name\r\n\"Bob\"by,Jones\r\n",
     "line 2: text after a closing quote"},
    {"NoKnownColumn", Interchange::Csv, "Foo,Bar\n1,2\n", "line 1: the header names no column this program knows"},
    {"NoHeader", Interchange::Csv, "", "line 1: no header row"},
};

struct MalformedTest : ::testing::TestWithParam<MalformedCase> {};

// The data file ends in a part record, which would be a reason to refuse it as well. That the
// message is about the input shows that the input is read in full before the data file is looked
// at.
TEST_P(MalformedTest, NamesTheLineAndLeavesTheFileAsItWas) {
  TempDir dir;
  std::string before = file_image(make_address("Old", "Record", "x")) + "tail";
  write_file(dir.path("f.dat"), before);
  Imported result = import(GetParam().format, GetParam().input, dir.path("f.dat"));
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.messages, "addrlist: " + GetParam().error + "; " + dir.path("f.dat") + " is left as it was\n");
  EXPECT_EQ(read_file(dir.path("f.dat")), before);
  // Nothing else may remain beside the data file, such as a half-written new one.
  EXPECT_EQ(dir.entries(), std::set<std::string>{"f.dat"});
}

INSTANTIATE_TEST_SUITE_P(Inputs, MalformedTest, ::testing::ValuesIn(malformed),
                         [](const auto& test) { return test.param.name; });

// A missing file counts as an empty list, so the first import makes a file of exactly one record.
// The second fails at the rename, the step that would put the new file in the old one's place, and
// the old bytes must still be there.
TEST(Import, MissingFileIsCreatedAndAFailedSaveLeavesTheOldOne) {
  TempDir dir;
  Imported made = import(Interchange::Csv, "Last Name\nSmith\n", dir.path("new.dat"));
  EXPECT_FALSE(made.failed);
  EXPECT_EQ(read_file(dir.path("new.dat")).size(), RecordBytes);

  std::string before = read_file(dir.path("new.dat"));
  FailingOps failing(FailingOps::Rename);
  Conversion failed = import_file(Interchange::Csv, "Last Name\nJones\n", dir.path("new.dat"), failing);
  EXPECT_EQ(failed.failures.size(), 1u);
  // The failure stands alone: the count of records imported is noted only after a save that
  // succeeded.
  EXPECT_EQ(said(failed), "addrlist: cannot save file " + dir.path("new.dat") + "; it is left as it was\n");
  EXPECT_EQ(read_file(dir.path("new.dat")), before);
}

// Another writer holds the file when the import begins: the import waits
// for it, then reads what it wrote and adds to that.
TEST(Import, WaitsForAnotherWriterOfTheFileAndKeepsWhatItWrote) {
  TempDir dir;
  std::string path = dir.path("people.dat");
  write_file(path, file_image(make_address("Ann", "Adams"), 9));
  // Plays the other program from inside the import's own thread, so the test needs no second
  // process or timing: the lock is taken before the import starts and given up in
  // check_interrupt(), which the import's waiting calls through its file operations.
  struct OtherWriter : FileOps {
    FileLock held;
    std::string path;
    void check_interrupt() override {
      // Acts once: a later call finds the lock released and leaves the file alone.
      if (!held.held()) return;
      // The file must be replaced before the lock is released, as the import may read it from then
      // on. The record added here is what would be lost if the import had kept what the file held
      // before it waited.
      write_file(path + ".new", file_image(make_address("Ann", "Adams"), 9) + file_image(make_address("Eve", "Evans"), 7));
      std::filesystem::rename(path + ".new", path);
      held.release();
    }
  } other;
  other.path = path;
  ASSERT_EQ(other.held.try_lock(path, other), FileLock::Result::Locked);
  Conversion done = import_file(Interchange::Csv, "Last Name\nBrown\n", path, other);
  ASSERT_TRUE(done.failures.empty()) << said(done);
  // The new record stands between the two of the other writer, whose ids 9 and 7 are kept; it has
  // no id itself.
  EXPECT_EQ(read_file(path), file_image(make_address("Ann", "Adams"), 9) + file_image(make_address("", "Brown")) +
                                 file_image(make_address("Eve", "Evans"), 7));
}

// The file's records keep their ids and their order, which need not be
// sorted; each contact goes where Add would put it, with no id.
TEST(Import, KeepsTheFilesIdsAndAddsWhereAddWould) {
  // The file is out of order on purpose: Zeta stands before Adams. Brown goes before Zeta, the
  // first record with a greater name, even though Adams comes later; Zz is greater than both and
  // goes to the end. "ADAMS" is added although "Adams" is there, since the texts are compared byte
  // by byte. The four bytes of the id 0x01020304 all differ, so a change of their order would
  // show.
  TempDir dir;
  std::string path = dir.path("people.dat");
  write_file(path, file_image(make_address("Zed", "Zeta"), 0x01020304) + file_image(make_address("Ann", "Adams"), 9));
  Imported imported = import(Interchange::Csv, "First Name,Last Name\nBo,Brown\nAnn,ADAMS\nA,Zz\n", path);
  ASSERT_FALSE(imported.failed) << imported.messages;
  EXPECT_EQ(read_file(path), file_image(make_address("Ann", "ADAMS")) + file_image(make_address("Bo", "Brown")) +
                                 file_image(make_address("Zed", "Zeta"), 0x01020304) +
                                 file_image(make_address("Ann", "Adams"), 9) + file_image(make_address("A", "Zz")));
}

// A contact whose seven texts are those of a record already in the file is
// not added again: not when it is the record's own export, nor when the
// record's bytes after its texts or its id differ. One field otherwise, and
// it is added.
TEST(Import, WhatIsAlreadyThereIsNotAddedAgain) {
  TempDir dir;
  std::string path = dir.path("people.dat");
  address ann = make_address("Ann", "Adams", "1 Elm", "Leeds", "WY", "LS1", "0113 555");
  std::string ann_image = file_image(ann, 7);
  ann_image[4] = 'x';  // after the zero byte that ends the first name
  write_file(path, ann_image + file_image(make_address("Bo", "Brown")));
  std::string before = read_file(path);
  // The inode tells whether the file was written again: a save puts a new file in the old one's
  // place by a rename, so the bytes alone could be equal after a needless save.
  struct stat was {};
  ASSERT_EQ(::stat(path.c_str(), &was), 0);
  const std::string header = "First Name,Last Name,Street,City,State,Zip,Phone\n";
  Imported again = import(Interchange::Csv, header + "Ann,Adams,1 Elm,Leeds,WY,LS1,0113 555\nBo,Brown,,,,,\n", path);
  EXPECT_FALSE(again.failed);
  EXPECT_EQ(again.messages, "addrlist: 0 records imported into " + path + ", 2 already there\n");
  EXPECT_EQ(read_file(path), before);
  struct stat is {};
  ASSERT_EQ(::stat(path.c_str(), &is), 0);
  EXPECT_EQ(is.st_ino, was.st_ino);  // not written again

  // Of four rows, the first differs from a record in its phone alone (556 for 555) and is added,
  // the second is already there, the third has nothing but an ignored address and is skipped, and
  // the fourth is new: 2 imported, 1 skipped, 1 already there.
  Imported one_new = import(Interchange::Csv,
                            "First Name,Last Name,Street,City,State,Zip,Phone,E-mail Address\n"
                            "Ann,Adams,1 Elm,Leeds,WY,LS1,0113 556,\nBo,Brown,,,,,,\n,,,,,,,a@b\nCy,Cole,,,,,,\n",
                            path);
  EXPECT_FALSE(one_new.failed);
  EXPECT_EQ(one_new.messages, "addrlist: columns ignored: E-mail Address\n"
                              "addrlist: line 4: a row with no name, address or phone skipped\n"
                              "addrlist: 2 records imported into " + path + ", 1 skipped, 1 already there\n");
  // A new record with the same name as an old one goes before it. The old record comes through the
  // save unchanged, with its id and the stray byte after its first name.
  EXPECT_EQ(read_file(path), file_image(make_address("Ann", "Adams", "1 Elm", "Leeds", "WY", "LS1", "0113 556")) +
                                 ann_image + file_image(make_address("Bo", "Brown")) +
                                 file_image(make_address("Cy", "Cole")));
}

// Export writes the whole records of a file that ends in a part record,
// and fails, saying that the part was left out.
TEST(Export, AFileEndingInAPartRecordSaysSo) {
  // The file is one record and 4 bytes long, and its size modulo RecordBytes gives the 4 of the
  // message. The failure doesn't hold back the output: the whole record is written first, and the
  // test checks both.
  TempDir dir;
  write_file(dir.path("f.dat"), file_image(make_address("Old", "Record")) + "tail");
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  FileOps posix;
  Conversion done = export_file(Interchange::Csv, dir.path("f.dat"), out, posix);
  EXPECT_EQ(done.failures.size(), 1u);
  EXPECT_EQ(said(done),
            "addrlist: " + dir.path("f.dat") + " ends in a part record of 4 bytes, which is not exported\n");
  std::rewind(out);
  char bytes[200] = {};
  std::size_t size = std::fread(bytes, 1, sizeof bytes - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(bytes, size), "First Name,Last Name,Street,City,State,Zip,Phone\r\nOld,Record,,,,,\r\n");
}

// A data file that cannot be read is refused by both conversions, with the
// reason of the step that failed: never the errno of some other call.
TEST(Conversions, AFileThatCannotBeReadIsRefusedWithItsReason) {
  // Opening a pipe for reading normally waits for a writer, and there is none here, so these cases
  // also show that a conversion refuses the pipe without hanging.
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.path("pipe").c_str(), 0600), 0);
  write_file(dir.path("a.dat"), std::string(3000 * RecordBytes, 'x'));  // more than one read
  struct Case {
    std::string path;
    FailingOps::Step failing;
    const char* reason;
  } cases[] = {
      {dir.path(""), FailingOps::None, "not a regular file"},
      {dir.path("pipe"), FailingOps::None, "not a regular file"},
      {"/dev/null", FailingOps::None, "not a regular file"},
      {dir.path("a.dat"), FailingOps::Read, "Input/output error"},
  };
  // A close may change errno even when it succeeds.
  struct Ops : FailingOps {
    using FailingOps::FailingOps;
    // The reason must be taken before the file is closed: read from errno afterwards, it would be
    // that of EBADF and not the "Input/output error" of the read.
    int close(int fd) override {
      int result = FailingOps::close(fd);
      errno = EBADF;
      return result;
    }
  };
  for (const Case& c : cases) {
    std::string expected = "addrlist: cannot read file " + c.path + ": " + c.reason + "\n";
    Ops exporting(c.failing, 2), importing(c.failing, 2);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Conversion exported = export_file(Interchange::Csv, c.path, out, exporting);
    std::fclose(out);
    Conversion imported = import_file(Interchange::Csv, "Last Name\nSmith\n", c.path, importing);
    // Both conversions must say the same words. The failure of load_existing() is passed on as it
    // is, without the "left as it was" that other failures of an import end in.
    for (const Conversion& done : {exported, imported}) {
      EXPECT_EQ(done.failures.size(), 1u) << c.path;
      EXPECT_EQ(said(done), expected);
    }
  }
  EXPECT_EQ(read_file(dir.path("a.dat")), std::string(3000 * RecordBytes, 'x'));
}

// What each conversion did, for the program to say and to end by: whether
// it failed or found, its lines in their order, and the step, the name and
// the errno apart, each name shown through its escapes.
TEST(Conversions, SayWhatHappenedAndWhetherItFailed) {
  TempDir dir;
  const std::string record = file_image(make_address("Ann", "Adams"));
  // One file for each state that decides an outcome: whole, ending in a part record, and
  // read-only. Export and find may read the read-only one, while import refuses it before it tries
  // to save.
  write_file(dir.path("a.dat"), record);
  write_file(dir.path("part.dat"), record + "tail");
  write_file(dir.path("ro.dat"), record);
  ASSERT_EQ(::chmod(dir.path("ro.dat").c_str(), 0444), 0);
  enum Step { Export, Find, Import };
  // FILE stands for the path as it's shown in `lines`, with control characters escaped, but for
  // the path itself in `first.name`: a Failure keeps the real name, and the escapes come when it's
  // made into text. The names with an escape sequence and a line break are there to tell the two
  // apart. `first` isn't looked at when a case has no failure.
  struct Case {
    Step step;
    std::string file;  // in the directory, FILE in the lines
    std::string input;  // to import, or to find
    bool failed, found;
    std::vector<std::string> lines;  // the notes, then the failures
    Failure first;                   // its what, name (FILE) and code
  } cases[] = {
      {Export, "none.dat", "", true, false, {"cannot read file FILE: No such file or directory"},
       {"cannot read file", "FILE", "", ENOENT}},
      {Find, "none.dat", "Ann", true, false, {"cannot read file FILE: No such file or directory"},
       {"cannot read file", "FILE", "", ENOENT}},
      {Import, "none.dat", "Last Name\nSmith\n", false, false, {"1 records imported into FILE"}, {}},
      {Export, "no\033[2J.dat", "", true, false, {"cannot read file FILE: No such file or directory"},
       {"cannot read file", "FILE", "", ENOENT}},
      {Import, "new\nline.dat", "Last Name\nSmith\n", false, false, {"1 records imported into FILE"}, {}},
      {Export, "part.dat", "", true, false, {"FILE ends in a part record of 4 bytes, which is not exported"},
       {"", "FILE", "", 0}},
      {Find, "part.dat", "adams", false, true, {}, {}},
      {Import, "part.dat", "Last Name\nSmith\n", true, false,
       {"FILE ends in a part record of 4 bytes; FILE is left as it was"}, {"", "FILE", "", 0}},
      {Export, "ro.dat", "", false, false, {}, {}},
      {Import, "ro.dat", "Last Name\nSmith\n", true, false, {"FILE is read-only"}, {"", "FILE", "", 0}},
      {Import, "a.dat", "Foo\n1\n", true, false,
       {"line 1: the header names no column this program knows; FILE is left as it was"}, {"line 1", "", "", 0}},
      {Import, "ro.dat", "Last Name,E\x1Bmail\nSmith,a@b\n", true, false,
       {"columns ignored: E?mail", "FILE is read-only"}, {"", "FILE", "", 0}},
      {Find, "a.dat", "zz", false, false, {}, {}},
      {Find, "a.dat", "ADAMS", false, true, {}, {}},
  };
  FileOps posix;
  for (const Case& c : cases) {
    std::string path = dir.path(c.file), before = read_file(path);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Conversion done = c.step == Export ? export_file(Interchange::Csv, path, out, posix)
                    : c.step == Find   ? find_in_files(c.input, {path}, out, posix)
                                       : import_file(Interchange::Csv, c.input, path, posix);
    std::fclose(out);
    SCOPED_TRACE(c.file + " " + c.input);
    EXPECT_EQ(!done.failures.empty(), c.failed);
    EXPECT_EQ(done.found, c.found);
    // Notes gathered before a failure are kept: the import into the read-only file still names its
    // ignored column, since the input is read before the file is refused.
    std::vector<std::string> lines = done.notes;
    for (const Failure& failure : done.failures) lines.push_back(failure.text());
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
      // Replaces each FILE in the line, as a refusal for a part record names the file twice. The
      // loop ends only if the directory's own path doesn't contain "FILE".
      for (std::size_t at; (at = line.find("FILE")) != std::string::npos;) line.replace(at, 4, shown_name(path));
      expected.push_back(line);
    }
    EXPECT_EQ(lines, expected);
    if (!done.failures.empty()) {
      EXPECT_EQ(done.failures[0].what, c.first.what);
      // The name is left empty when the failure is about the input, as for a header with no known
      // column; `what` then holds the line.
      EXPECT_EQ(done.failures[0].name, c.first.name.empty() ? "" : path);
      EXPECT_EQ(done.failures[0].code, c.first.code);
    }
    // A conversion that failed must not have changed the file. An import that succeeded has
    // written it, so that isn't compared.
    if (c.failed) {
      EXPECT_EQ(read_file(path), before);
    }
  }
}

// The input itself is good; it's the state of the data file that stops the import, after the
// reading and before a save.
TEST(Import, AFileEndingInAPartRecordIsLeftAsItWas) {
  TempDir dir;
  std::string before = file_image(make_address("Old", "Record")) + "tail";
  write_file(dir.path("f.dat"), before);
  Imported result = import(Interchange::Csv, "Last Name\nSmith\n", dir.path("f.dat"));
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.messages, "addrlist: " + dir.path("f.dat") + " ends in a part record of 4 bytes; " +
                                 dir.path("f.dat") + " is left as it was\n");
  EXPECT_EQ(read_file(dir.path("f.dat")), before);
}

// A line or field over 16 MiB is malformed: refused with its line before it
// is copied anywhere.
TEST(Import, ALineOrFieldLongerThan16MiBIsRefusedWithItsLine) {
  // One byte over the limit of 16 MiB.
  const std::string huge((16 << 20) + 1, 'x');
  // The limit holds for the line as it's put together: the two halves of the NOTE are 9 MiB each,
  // allowed alone, but joined by the fold they make 18 MiB. The error then names the line where
  // the property starts. For CSV the limit is on a field, whether quoted or not.
  struct {
    Interchange format;
    std::string input, error;
  } cases[] = {
      {Interchange::VCard, "BEGIN:VCARD\nN:" + huge + "\nEND:VCARD\n", "line 2: a line longer than 16 MiB"},
      {Interchange::VCard, "BEGIN:VCARD\nNOTE:" + huge.substr(0, 9 << 20) + "\n " + huge.substr(0, 9 << 20) + "\nEND:VCARD\n",
       "line 2: a line longer than 16 MiB"},
      {Interchange::Csv, "Last Name\nSmith\n" + huge + "\n", "line 3: a field longer than 16 MiB"},
      {Interchange::Csv, "Last Name,City\nSmith,\"" + huge + "\"\n", "line 2: a field longer than 16 MiB"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Imported result = import(c.format, c.input, dir.path("f.dat"));
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.messages, "addrlist: " + c.error + "; " + dir.path("f.dat") + " is left as it was\n");
  }
}

// A large input is read in parts on several threads: the lines reported
// are those of the whole input, and what is said once is said once.
TEST(Import, ALargeInputReadInPartsReportsTheLinesOfTheWhole) {
  // A card with a five-digit number takes 84 bytes, so the input is some 5 MB, enough for two
  // parts of the 2 MiB that read_vcards_in_parts() asks for at least. With a single hardware
  // thread it isn't divided, and the same messages must come out.
  constexpr int Cards = 60'000;  // about 9 MiB: several parts
  std::string input, expected;
  long line = 0;
  for (int i = 0; i < Cards; ++i) {
    // Stray lines fall on cards 1, 10000, 19999 and so on, seven over the whole input, so that
    // reports of later parts must have the lines before them added. The two cards that aren't
    // UTF-8 stand on either side of the middle, in different parts when there are two: both parts
    // report it, and take_parts() must keep only the first report.
    bool stray = i % 9'999 == 1, ansi = i == 20'000 || i == 50'000;
    std::string n = std::to_string(i);
    input += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Last" + n + ";" + (ansi ? "J\xFCrgen" : "First") + ";;;\r\n";
    // `line` is now that of the N property, the one the Windows-1252 report names.
    line += 3;
    if (stray) {
      input += "stray words\r\n";
      expected += "addrlist: line " + std::to_string(++line) + ": not a vCard property, skipped\n";
    }
    if (ansi && i == 20'000)
      expected += "addrlist: line " + std::to_string(line) + ": text that is not UTF-8 read as Windows-1252 (said once)\n";
    input += "TEL;TYPE=CELL:555 " + n + "\r\nEND:VCARD\r\n";
    line += 2;
  }
  TempDir dir;
  Imported result = import(Interchange::VCard, input, dir.path("big.dat"));
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.messages, expected + "addrlist: 60000 records imported into " + dir.path("big.dat") + "\n");
  std::vector<Texts> texts = file_texts(dir.path("big.dat"));
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(Cards));
  // The smallest name is that of the first card, so the first record must be its.
  EXPECT_EQ(texts[0], (Texts{"First", "Last0", "", "", "", "", "555 0"}));
}

// A cut goes before a card that follows a card's end; where that end was a
// card's inside a card, the part before does not read alone, and the
// import reads the whole input at once.
TEST(Import, PartsAreCutBetweenCardsAndACutInsideACardShows) {
  std::string_view input =
      "BEGIN:VCARD\r\nN:A;;;;\r\nAGENT:\r\nBEGIN:VCARD\r\nN:B;;;;\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nN:C;;;;\r\nEND:VCARD\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:D;;;;\r\nEND:VCARD\r\n";
  // A hundred pieces of at least one byte: a cut at each place that allows one. There are two such
  // places, before the cards C and D; the BEGIN of B follows AGENT and not an END.
  std::vector<std::string_view> parts = vcard_parts(input, 100, 1);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_TRUE(parts[1].starts_with("BEGIN:VCARD\r\nN:C"));
  EXPECT_TRUE(parts[2].starts_with("BEGIN:VCARD\r\nN:D"));
  ContactList first;
  // The first part holds the BEGIN of card A but not its END, and so gives an error. That error is
  // how read_vcards_in_parts() learns that a cut was wrong, and read_contacts() then reads the
  // input in one piece.
  std::optional<Failure> error = read_vcards(parts[0], first);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->reason, "card without END");
  ContactList whole;
  // Read as a whole, the input gives the outer card A and card D; B and C are skipped with a
  // report each.
  ASSERT_FALSE(read_vcards(input, whole));
  ASSERT_EQ(whole.contacts.size(), 2u);
  EXPECT_EQ(whole.reports, (std::vector<std::string>{"line 4: a card inside a card skipped",
                                                     "line 7: a card inside a card skipped"}));
}

// ---- Characters

TEST(Characters, TransliteratedOrQuestionMarkAndNeverZero) {
  // to_cp437() sets `replaced` when a character had to become '?'. "Łukasz Œ" is transliterated,
  // with OE for Œ, and the U+2007 after it is what has no counterpart.
  bool replaced = false;
  EXPECT_EQ(to_cp437("Café", replaced), "Caf\x82");
  EXPECT_FALSE(replaced);
  EXPECT_EQ(to_cp437("Łukasz Œ\u2007", replaced), "Lukasz OE?");
  EXPECT_TRUE(replaced);
  // Cleared by hand, so that the next check shows that this call set it. Neither byte is UTF-8,
  // 0xFF at no place and 0xC3 for want of the byte that should follow it, and each becomes a '?'
  // of its own.
  replaced = false;
  EXPECT_EQ(to_cp437("\xFF\xC3", replaced), "??");
  EXPECT_TRUE(replaced);
}

}  // namespace
