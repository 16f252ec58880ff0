/*
 * Checks reading one vCard into a record and writing records out as vCards, mostly through the UID
 * that ties a card to its record. The reading tests run literal card text through `read_card` and
 * compare the stored texts, the byte range of each property and the reports of changed values. The
 * UID tests link records into a list, export it to a temporary file and pick the UID lines out of
 * the bytes, so they see what a reader of the file would. The last test closes the circle by
 * reading an exported UID back.
 */
#include "card.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <set>

#include "derived_uid.h"
#include "file_fixtures.h"
#include "interchange.h"

namespace {

// In the order of ContactField, so an index here means the same field as in `altered` and
// `field_places`. The array holds views, not copies: the record must live as long as they are
// used, as one made inside an EXPECT_EQ does.
std::array<std::string_view, ContactFields> texts(const address& r) {
  return {field_text(r.FirstName), field_text(r.LastName), field_text(r.Street), field_text(r.City),
          field_text(r.State),     field_text(r.Zip),      field_text(r.Phone)};
}

// A range's end is exclusive. "(none)" makes a missing property show as a readable mismatch, where
// reading an empty optional would be undefined.
std::string_view lines_of(std::string_view text, const std::optional<ByteRange>& range) {
  return range ? text.substr(range->begin, range->end - range->begin) : std::string_view("(none)");
}

// A card as a server gives it back: folded, two addresses and two phones.
const std::string served =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "UID:abc-123\r\n"
    "N:Hopper;Gr\r\n ace;;;\r\n"
    "FN:Grace Hopper\r\n"
    "ADR;TYPE=HOME:;;;;;;\r\n"
    "ADR;TYPE=WORK:;;1 Navy Way;Arlington;Virginia;22202-1234;\r\n"
    "TEL;TYPE=CELL:555 0102\r\n"
    "TEL;TYPE=WORK:+1 (703) 555-0101 ext 7\r\n"
    "EMAIL:grace@example.com\r\n"
    "END:VCARD\r\n";

TEST(ReadCard, GivesTheRecordAsImportStoresItAndWhereEachPropertyLies) {
  CardRead card;
  // `read_card` returns a failure or nothing, so false means the card was read.
  ASSERT_FALSE(read_card(served, card));
  EXPECT_EQ(texts(card.record),
            texts(make_address("Grace", "Hopper", "1 Navy Way", "Arlington", "VA", "22202", "+17035550101x7")));
  EXPECT_EQ(card.uid, "abc-123");
  EXPECT_FALSE(card.empty);
  // Ranges cover the raw bytes, fold and final line end included, so a property can be replaced in
  // place.
  EXPECT_EQ(lines_of(served, card.ranges[NameProperty]), "N:Hopper;Gr\r\n ace;;;\r\n");
  EXPECT_EQ(lines_of(served, card.ranges[FullNameProperty]), "FN:Grace Hopper\r\n");
  EXPECT_EQ(lines_of(served, card.ranges[AddressProperty]),
            "ADR;TYPE=WORK:;;1 Navy Way;Arlington;Virginia;22202-1234;\r\n");
  // The work phone, as the address taken is the work one.
  EXPECT_EQ(lines_of(served, card.ranges[PhoneProperty]), "TEL;TYPE=WORK:+1 (703) 555-0101 ext 7\r\n");
  EXPECT_EQ(lines_of(served, card.ranges[UidProperty]), "UID:abc-123\r\n");
  // State, zip and phone are the last three: Virginia became VA, 22202-1234 became 22202, and the
  // phone lost its punctuation while "ext 7" became "x7".
  unsigned expected[ContactFields] = {Unaltered, Unaltered, Unaltered, Unaltered, Shortened, Shortened, Shortened};
  for (int i = 0; i < ContactFields; ++i) EXPECT_EQ(card.altered[i], expected[i]) << field_places[i].name;
  ASSERT_EQ(card.reports.size(), 3u);
  EXPECT_EQ(card.reports[0].line, 8);
  EXPECT_EQ(card.reports[0].message, "Grace Hopper: state \"Virginia\" stored as \"VA\"");
}

TEST(ReadCard, NoneWhereTheCardLacksAPropertyAndAnErrorForNoWholeCard) {
  CardRead card;
  // EMAIL has no place in the record, so a card with nothing else counts as empty, yet it is no
  // error. Bare LF line ends are accepted too.
  std::string text = "BEGIN:VCARD\nVERSION:4.0\nEMAIL:x@example.com\nEND:VCARD\n";
  ASSERT_FALSE(read_card(text, card));
  EXPECT_TRUE(card.empty);
  for (const auto& range : card.ranges) EXPECT_FALSE(range);
  std::optional<Failure> cut = read_card("BEGIN:VCARD\r\nN:A;B;;;\r\n", card);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->reason, "card without END");
}

// ---- UIDs

std::vector<std::string> exported_uids(const std::vector<address>& records, const UidLookup* lookup = nullptr) {
  // A copy, as linking writes to `Next`. The links point into this vector, so it must not grow
  // after them, and `&list[0]` needs at least one record.
  std::vector<address> list = records;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) list[i].Next = &list[i + 1];
  std::FILE* out = std::tmpfile();
  EXPECT_TRUE(export_records(Interchange::VCard, &list[0], out, lookup));
  // C requires a repositioning between writing a stream and reading it.
  std::rewind(out);
  std::string text;
  for (int ch; (ch = std::fgetc(out)) != EOF;) text += static_cast<char>(ch);
  std::fclose(out);
  std::vector<std::string> uids;
  // The match is six bytes long, hence `at + 6`. The value is taken up to the next line end and
  // left escaped, so a UID must be short enough not to be folded.
  for (std::size_t at = text.find("\r\nUID:"); at != std::string::npos; at = text.find("\r\nUID:", at + 1))
    uids.push_back(text.substr(at + 6, text.find("\r\n", at + 6) - at - 6));
  return uids;
}

TEST(CardUids, StableUniqueAndKeptThroughAnEditOfStreetOrPhone) {
  // The last record spells the same full name with an empty first name; it must still get a UID of
  // its own.
  std::vector<address> records = {make_address("Ann", "Smith", "1 High St", "", "", "", "555"),
                                  make_address("Ann", "Smith", "2 Low St"), make_address("Bob", "Smith"),
                                  make_address("", "Ann Smith")};
  std::vector<std::string> first = exported_uids(records);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(exported_uids(records), first);
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 4u);
  EXPECT_EQ(first[1], first[0] + "-2");
  records[0] = make_address("Ann", "Smith", "9 New Road", "", "", "", "777");
  EXPECT_EQ(exported_uids(records), first);
}

TEST(CardUids, RepeatedNamesAreCountedInTheirOrderWhereverTheyStand) {
  // Names that repeat apart from each other, among many that do not, with
  // and without a lookup that knows none of them.
  std::vector<address> records;
  records.reserve(3006);
  for (int i = 0; i < 3000; ++i) records.push_back(make_address("F" + std::to_string(i), "L"));
  // Each insertion shifts those behind it: the five end at 0, 8, 9, 1502 and, after the insertion
  // below, 3004.
  for (int at : {2999, 7, 1500, 7, 0}) records.insert(records.begin() + at, make_address("Ann", "Smith"));
  records.insert(records.begin() + 2000, make_address("F12", "L"));
  // Knowing no record must give the same UIDs as having no lookup at all.
  UidLookup none = [](const address&) -> std::optional<std::string> { return std::nullopt; };
  for (const UidLookup* lookup : std::array<const UidLookup*, 2>{nullptr, &none}) {
    std::vector<std::string> uids = exported_uids(records, lookup);
    ASSERT_EQ(uids.size(), records.size());
    // Counts by plain UID, the one without a suffix. The Ann Smith at index 9 is the third, so
    // `card_uid(record, 3)` is expected there.
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < records.size(); ++i)
      EXPECT_EQ(uids[i], card_uid(records[i], ++seen[card_uid(records[i])])) << i;
    EXPECT_EQ(seen[card_uid(make_address("Ann", "Smith"))], 5);
    EXPECT_EQ(seen[card_uid(make_address("F12", "L"))], 2);
  }
}

TEST(CardUids, ALookupGivesTheUidsItKnows) {
  std::vector<address> records = {make_address("Ann", "Smith"), make_address("Bob", "Jones")};
  UidLookup lookup = [](const address& record) -> std::optional<std::string> {
    if (field_text(record.FirstName) == "Bob") return "server;uid,1";
    return std::nullopt;
  };
  std::vector<std::string> uids = exported_uids(records, &lookup);
  ASSERT_EQ(uids.size(), 2u);
  EXPECT_EQ(uids[0], card_uid(records[0]));
  // The lookup gives the plain UID; the writer escapes its semicolon and comma, and `read_card`
  // below must undo that.
  EXPECT_EQ(uids[1], "server\\;uid\\,1");
  CardRead card;
  std::string text = "BEGIN:VCARD\r\nUID:" + uids[1] + "\r\nN:Jones;Bob;;;\r\nEND:VCARD\r\n";
  ASSERT_FALSE(read_card(text, card));
  EXPECT_EQ(card.uid, "server;uid,1");
}

}  // namespace
