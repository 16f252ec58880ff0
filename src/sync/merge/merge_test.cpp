#include "merge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

namespace {

// Fields from the seven texts in order; those left out are empty.
Fields fields(std::initializer_list<const char*> texts) {
  Fields f{};
  int i = 0;
  for (const char* text : texts) {
    const FieldPlace& place = field_places[i++];
    std::memcpy(f.data() + place.offset, text, std::strlen(text));
  }
  return f;
}

const Fields Base = fields({"Anna", "Smith", "1 Main St", "Springfield", "IL", "62701", "555-0101"});

Fields with(Fields f, int field, const char* text) {
  const FieldPlace& place = field_places[field];
  std::memset(f.data() + place.offset, 0, place.width);
  std::memcpy(f.data() + place.offset, text, std::strlen(text));
  return f;
}

Item item(std::uint32_t id = 7, const Fields& base = Base) {
  return Item{id, "uid-7", "/book/uid-7.vcf", "\"e1\"", base, "BEGIN:VCARD\r\nEND:VCARD\r\n"};
}

There changed(const Fields& f, FieldMask lossy = 0) {
  return There{There::Changed, Card{"/book/uid-7.vcf", "\"e2\"", "SERVER CARD", f, lossy, "uid-7"}};
}
There same() { return There{There::Same, {}}; }
There gone() { return There{There::Gone, {}}; }

// Ids and UIDs counted up from 100, so that a test can name them.
struct Counted {
  std::uint32_t next_id = 100;
  int next_uid = 1;
  Makers makers{[this] { return next_id++; }, [this] { return "new-" + std::to_string(next_uid++); }};
};

Plan merged(std::optional<Fields> here, const There& there, std::optional<Item> state = item()) {
  Counted counted;
  Plan plan;
  std::optional<Record> record;
  if (here) record = Record{state ? state->id : 0, *here};
  merge_item({record, here ? 0 : -1, state, there}, counted.makers, plan);
  return plan;
}

bool counts_are(const Counts& c, long added_here, long added_there, long changed_here, long changed_there,
                long removed_here, long removed_there) {
  return c.added_here == added_here && c.added_there == added_there && c.changed_here == changed_here &&
         c.changed_there == changed_there && c.removed_here == removed_here && c.removed_there == removed_there;
}

// ---- The rows of the merge

// One row: the item on each side, and what the merge makes of it.
struct Row {
  const char* name;
  std::optional<Fields> here;
  There there;
  std::optional<Item> state;
  // The outcome: the record here (none: removed), its id; the write and
  // what it carries; the state's item until it is done.
  std::optional<Fields> record;
  std::uint32_t id;
  std::optional<Write::Kind> write;
  FieldMask fields;
  std::string if_match, href, card;
  std::optional<Fields> settled_base;
  std::string settled_etag;
  Counts counts;
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class MergeRow : public ::testing::TestWithParam<Row> {};

TEST_P(MergeRow, MakesItsOutcome) {
  const Row& row = GetParam();
  Plan plan = merged(row.here, row.there, row.state);
  ASSERT_EQ(plan.outcomes.size(), 1u);
  const Outcome& outcome = plan.outcomes[0];
  ASSERT_EQ(outcome.record.has_value(), row.record.has_value());
  if (row.record) {
    EXPECT_EQ(outcome.record->fields, *row.record);
    EXPECT_EQ(outcome.record->id, row.id);
  }
  ASSERT_EQ(outcome.write.has_value(), row.write.has_value());
  if (row.write) {
    EXPECT_EQ(outcome.write->kind, *row.write);
    EXPECT_EQ(outcome.write->fields, row.fields);
    EXPECT_EQ(outcome.write->if_match, row.if_match);
    EXPECT_EQ(outcome.write->href, row.href);
    EXPECT_EQ(outcome.write->card, row.card);
    if (row.record) {
      EXPECT_EQ(outcome.write->record, *row.record);
      EXPECT_EQ(outcome.write->id, row.id);
    }
  }
  ASSERT_EQ(outcome.settled.has_value(), row.settled_base.has_value());
  if (row.settled_base) {
    EXPECT_EQ(outcome.settled->base, *row.settled_base);
    if (!row.settled_etag.empty()) {
      EXPECT_EQ(outcome.settled->etag, row.settled_etag);
    }
  }
  const Counts& c = row.counts;
  EXPECT_TRUE(counts_are(plan.counts, c.added_here, c.added_there, c.changed_here, c.changed_there, c.removed_here,
                         c.removed_there));
}

const Fields Phoned = with(Base, PhoneField, "555-9999");
const Fields Moved = with(Base, CityField, "Shelbyville");
const Fields Both = with(Moved, PhoneField, "555-9999");
const Fields Renamed = with(Base, StreetField, "2 Elm St");
constexpr FieldMask Phone = 1u << PhoneField;
const std::string StateCard = "BEGIN:VCARD\r\nEND:VCARD\r\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, MergeRow,
    ::testing::Values(
        Row{"BothAsBaseDoesNothing", Base, same(), item(), Base, 7, {}, 0, "", "", "", Base, "\"e1\"", {}},
        // The same seven fields under a new ETag: the state takes the server's ETag and card.
        Row{"BothWithTheSameFieldsDoesNothing", Base, changed(Base), item(), Base, 7, {}, 0, "", "", "", Base,
            "\"e2\"", {}},
        Row{"ChangedHerePatchesTheStatesCardWithIfMatch", Phoned, same(), item(), Phoned, 7, Write::Patch, Phone,
            "\"e1\"", "/book/uid-7.vcf", StateCard, Base, "", {.changed_there = 1}},
        // The state takes the server's card.
        Row{"ChangedThereTheRecordTakesTheServersFields", Base, changed(Moved), item(), Moved, 7, {}, 0, "", "", "",
            Moved, "\"e2\"", {.changed_here = 1}},
        // Until the write is done the state holds the server's version: the
        // phone still shows as changed here to the next sync.
        Row{"BothChangedOtherFieldsBothTakeBothChanges", Phoned, changed(Moved), item(), Both, 7, Write::Patch, Phone,
            "\"e2\"", "/book/uid-7.vcf", "SERVER CARD", Moved, "", {.changed_here = 1, .changed_there = 1}},
        Row{"BothChangedTheSameFieldAlikeIsNoConflict", Phoned, changed(Phoned), item(), Phoned, 7, {}, 0, "", "", "",
            Phoned, "", {}},
        Row{"RemovedHereAsBaseThereDeletesWithIfMatch", {}, same(), item(), {}, 0, Write::Delete, 0, "\"e1\"",
            "/book/uid-7.vcf", "", Base, "", {.removed_there = 1}},
        Row{"RemovedHereSameFieldsThereDeletesWithItsIfMatch", {}, changed(Base), item(), {}, 0, Write::Delete, 0,
            "\"e2\"", "/book/uid-7.vcf", "", Base, "", {.removed_there = 1}},
        Row{"RemovedHereChangedThereComesBack", {}, changed(Renamed), item(), Renamed, 7, {}, 0, "", "", "", Renamed,
            "", {.added_here = 1}},
        // Its old href and UID, the state's copy, with If-None-Match: *.
        Row{"ChangedHereRemovedThereMakesTheCardAgain", Phoned, gone(), item(), Phoned, 7, Write::Create, Phone, "",
            "/book/uid-7.vcf", StateCard, Base, "", {.added_there = 1}},
        Row{"AsBaseHereRemovedThereIsRemovedHere", Base, gone(), item(), {}, 0, {}, 0, "", "", "", {}, "",
            {.removed_here = 1}},
        // Made from the record.
        Row{"AddedHereIsANewCard", Base, gone(), {}, Base, 100, Write::Create, AllFields, "", "new-1.vcf", "", {}, "",
            {.added_there = 1}},
        Row{"AddedThereIsANewRecord", {}, changed(Base), {}, Base, 100, {}, 0, "", "", "", Base, "\"e2\"",
            {.added_here = 1}},
        Row{"ACardNotReadLeavesTheItemAlone", Phoned, There{There::Unknown, {}}, item(), Phoned, 7, {}, 0, "", "", "",
            Base, "\"e1\"", {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(MergeRows, RemovedOnBothSidesIsForgotten) {
  Plan plan = merged(std::nullopt, gone());
  EXPECT_TRUE(plan.outcomes.empty());
}

TEST(MergeRows, TheStateKeepsTheCardAsTheServerHasIt) {
  EXPECT_EQ(merged(std::nullopt, changed(Base), std::nullopt).outcomes[0].settled->uid, "uid-7");
  EXPECT_EQ(merged(Base, changed(Moved)).outcomes[0].settled->card, "SERVER CARD");
}

TEST(MergeRows, BothChangedTheSameFieldKeepsBothVersions) {
  Fields here = with(with(Base, PhoneField, "555-1111"), ZipField, "62702");
  Fields there = with(Base, PhoneField, "555-2222");
  Plan plan = merged(here, changed(there));
  ASSERT_EQ(plan.outcomes.size(), 2u);
  // The record and the card keep the server's version ...
  EXPECT_EQ(plan.outcomes[0].record->fields, there);
  EXPECT_EQ(plan.outcomes[0].record->id, 7u);
  EXPECT_EQ(plan.outcomes[0].here, 0);
  EXPECT_FALSE(plan.outcomes[0].write);
  // ... the local one becomes a new record and a new card, a copy of the
  // server's with the local fields patched in.
  const Outcome& copy = plan.outcomes[1];
  EXPECT_EQ(copy.record->fields, here);
  EXPECT_EQ(copy.record->id, 100u);
  EXPECT_EQ(copy.here, -1);
  EXPECT_FALSE(copy.settled);
  EXPECT_EQ(copy.write->kind, Write::Create);
  EXPECT_EQ(copy.write->uid, "new-1");
  EXPECT_EQ(copy.write->href, "new-1.vcf");
  EXPECT_EQ(copy.write->card, "SERVER CARD");
  EXPECT_EQ(copy.write->fields, (1u << PhoneField) | (1u << ZipField));
  EXPECT_EQ(copy.write->if_match, "");
  ASSERT_EQ(plan.conflicts.size(), 1u);
  EXPECT_EQ(plan.conflicts[0].fields, 1u << PhoneField);
  EXPECT_TRUE(counts_are(plan.counts, 1, 1, 1, 0, 0, 0));
}

TEST(MergeRows, AFieldImportCutIsWrittenOnlyWhenEditedHere) {
  // The server's street is longer than the record's: the record holds it
  // cut, and so does the base. A phone edited here sends the phone only.
  Fields cut = with(Base, StreetField, "123456789012345678901234567890123456789");
  Item state = item(7, cut);
  Fields here = with(cut, PhoneField, "555-9999");
  Plan plan = merged(here, changed(cut, 1u << StreetField), state);
  EXPECT_EQ(plan.outcomes[0].write->fields, 1u << PhoneField);
  // Edited here, it is sent.
  Plan edited = merged(with(cut, StreetField, "9 New Rd"), changed(cut, 1u << StreetField), state);
  EXPECT_EQ(edited.outcomes[0].write->fields, 1u << StreetField);
}

// ---- Pairing

std::vector<Pairing> paired(const std::vector<Item>& state, const std::vector<Record>& here,
                            const std::vector<Card>& added = {}) {
  return pair_items(state, here, std::vector<There>(state.size(), same()), added);
}

TEST(Pairing, ByAnIdTheStateKnowsWhateverTheFields) {
  Fields renamed = with(Base, LastNameField, "Smythe");
  std::vector<Pairing> pairings = paired({item(7)}, {{7, renamed}});
  ASSERT_EQ(pairings.size(), 1u);
  EXPECT_EQ(pairings[0].here_index, 0);
  EXPECT_EQ(pairings[0].here->fields, renamed);
}

TEST(Pairing, AnIdTwoRecordsBearIsNotTrusted) {
  Fields other = fields({"Bob", "Jones"});
  std::vector<Pairing> pairings = paired({item(7)}, {{7, other}, {7, Base}});
  // The one equal to the base pairs by content; the other is new.
  ASSERT_EQ(pairings.size(), 2u);
  EXPECT_EQ(pairings[0].here_index, 1);
  EXPECT_EQ(pairings[1].here_index, 0);
  EXPECT_FALSE(pairings[1].state);
  EXPECT_EQ(pairings[1].here->id, 0u);  // a new id is to be given
}

struct ContentCase {
  const char* name;
  Fields here;
  bool pairs;
};
void PrintTo(const ContentCase& c, std::ostream* out) { *out << c.name; }

class PairingByContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(PairingByContent, PairsOnlyAUniqueMatch) {
  // No ids: a file written by another tool.
  std::vector<Pairing> pairings = paired({item(7)}, {{0, GetParam().here}});
  EXPECT_EQ(pairings[0].here_index, GetParam().pairs ? 0 : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, PairingByContent,
    ::testing::Values(ContentCase{"ByteEqual", Base, true},
                      ContentCase{"EqualName", with(with(Base, PhoneField, "1"), StreetField, "x"), true},
                      ContentCase{"EqualPhone", with(with(Base, FirstNameField, "Ann"), StreetField, "x"), true},
                      ContentCase{"EqualStreetAndZip", with(with(Base, FirstNameField, "Ann"), PhoneField, "1"), true},
                      ContentCase{"NothingEqual", fields({"Bob", "Jones", "9 Elm", "", "", "1", "2"}), false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Pairing, ANameTwoRecordsShareIsNoPair) {
  Fields one = with(Base, PhoneField, "1"), two = with(Base, PhoneField, "2");
  std::vector<Pairing> pairings = paired({item(7)}, {{0, with(one, StreetField, "a")}, {0, with(two, StreetField, "b")}});
  EXPECT_EQ(pairings[0].here_index, -1);  // removed here ...
  EXPECT_EQ(pairings.size(), 3u);         // ... and two added: a duplicate at worst
}

TEST(Pairing, AFirstSyncPairsEqualRecordsAndCards) {
  Fields other = fields({"Bob", "Jones"});
  Card card{"/b/1.vcf", "\"e\"", "CARD", Base, 0, "u1"};
  Card other_card{"/b/2.vcf", "\"e\"", "CARD", fields({"Cy", "Young"}), 0, "u2"};
  Counted counted;
  Plan plan = merge({}, {{0, Base}, {0, other}}, {}, {card, other_card}, counted.makers);
  // Anna is one item; Bob goes up, Cy comes down; nothing is removed.
  ASSERT_EQ(plan.outcomes.size(), 3u);
  EXPECT_FALSE(plan.outcomes[0].write);
  EXPECT_EQ(plan.outcomes[0].settled->href, "/b/1.vcf");
  EXPECT_EQ(plan.outcomes[1].write->kind, Write::Create);
  EXPECT_EQ(plan.outcomes[2].record->fields, other_card.fields);
  EXPECT_TRUE(counts_are(plan.counts, 1, 1, 0, 0, 0, 0));
}

// A first sync, after the state was moved away: a record and a card that
// differ are one item all the same when their name is theirs alone; the
// card is its base, and what the record holds else goes up.
TEST(Pairing, AFirstSyncPairsByContentAndSendsWhatTheRecordHoldsElse) {
  Fields edited = with(Base, PhoneField, "555-9999");
  Card card{"/b/1.vcf", "\"e\"", "CARD", Base, 0, "u1"};
  Counted counted;
  Plan plan = merge({}, {{0, edited}}, {}, {card}, counted.makers);
  ASSERT_EQ(plan.outcomes.size(), 1u);
  EXPECT_EQ(plan.outcomes[0].record->fields, edited);
  ASSERT_TRUE(plan.outcomes[0].write);
  EXPECT_EQ(plan.outcomes[0].write->kind, Write::Patch);
  EXPECT_EQ(plan.outcomes[0].write->fields, 1u << PhoneField);
  EXPECT_EQ(plan.outcomes[0].write->if_match, "\"e\"");
  EXPECT_EQ(plan.outcomes[0].settled->href, "/b/1.vcf");
  EXPECT_TRUE(counts_are(plan.counts, 0, 0, 0, 1, 0, 0));
}

// ---- The guards

struct GuardCase {
  const char* name;
  long removed_here, removed_there;
  std::size_t state, here, there;
  bool guarded;
};
void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

class Guards : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guards, StopRemovalsOfMoreThanHalf) {
  const GuardCase& c = GetParam();
  Plan plan;
  plan.counts.removed_here = c.removed_here;
  plan.counts.removed_there = c.removed_there;
  EXPECT_EQ(count_removals(plan, c.state, c.here, c.there).guarded, c.guarded);
}

INSTANTIATE_TEST_SUITE_P(Removals, Guards,
                         ::testing::Values(GuardCase{"NoneRemoved", 0, 0, 10, 0, 10, false},
                                           GuardCase{"HalfHere", 5, 0, 10, 10, 10, false},
                                           GuardCase{"OverHalfHere", 6, 0, 10, 10, 10, true},
                                           GuardCase{"OverHalfThere", 0, 6, 10, 10, 10, true},
                                           GuardCase{"FileNowEmpty", 0, 4, 10, 0, 10, true},
                                           GuardCase{"ServerNowEmpty", 4, 0, 10, 10, 0, true},
                                           GuardCase{"EmptySideWithoutState", 0, 0, 0, 0, 10, false},
                                           GuardCase{"OneOfThree", 1, 0, 3, 3, 3, false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
