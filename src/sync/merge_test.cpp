/*
 * Checks how local records, the state of the last sync and the server's cards are merged into a
 * plan. Most tests take one item through merged(), which builds a pairing by hand, runs merge_item
 * and returns the plan with its outcomes, conflicts and counts. Base is the version both sides
 * last agreed on, and tests edit copies of it to stand for changes here or there. The pairing
 * tests run pair_items alone, one test runs the whole merge, and the guard tests feed ready-made
 * counts to count_removals.
 */
#include "merge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

namespace {

// Fields from the seven texts in order; those left out are empty.
Fields fields(std::initializer_list<const char*> texts) {
  // The zeroed start matters: the texts are copied without their terminator, and the rest of each
  // box must be zero for two records to compare equal. The texts follow the order of field_places,
  // and each must fit its box.
  Fields f{};
  int i = 0;
  for (const char* text : texts) {
    const FieldPlace& place = field_places[i++];
    std::memcpy(f.data() + place.offset, text, std::strlen(text));
  }
  return f;
}

const Fields Base = fields({"Anna", "Smith", "1 Main St", "Springfield", "IL", "62701", "555-0101"});

// Clears the box before writing: "1" over "555-0101" would otherwise read "155-0101", and a case
// meant to have another phone would hold a text nobody chose.
Fields with(Fields f, int field, const char* text) {
  const FieldPlace& place = field_places[field];
  std::memset(f.data() + place.offset, 0, place.width);
  std::memcpy(f.data() + place.offset, text, std::strlen(text));
  return f;
}

// What the state remembers of the item: its id, its ETag "e1", the fields both sides had and the
// server's card. The card is a stub that is compared as a whole.
Item item(std::uint32_t id = 7, const Fields& base = Base) {
  return Item{id, "uid-7", "/book/uid-7.vcf", "\"e1\"", base, "BEGIN:VCARD\r\nEND:VCARD\r\n"};
}

// The server's version has another ETag, "e2", and its own card text, so a test can tell from a
// write which version it builds on. The fields may still equal Base: the kind says that the card
// was fetched anew, not that a field differs.
There changed(const Fields& f, FieldMask lossy = 0) {
  return There{There::Changed, Card{"/book/uid-7.vcf", "\"e2\"", "SERVER CARD", f, lossy, "uid-7"}};
}
// Carries no card, so the merge has to take ETag, href and card from the state.
There same() { return There{There::Same, {}}; }
There gone() { return There{There::Gone, {}}; }

// Ids and UIDs counted up from 100, so that a test can name them.
struct Counted {
  std::uint32_t next_id = 100;
  int next_uid = 1;
  // The lambdas hold the address of this object. It must outlive the merge that calls them, and a
  // copy would go on counting in the original.
  Makers makers{[this] { return next_id++; }, [this] { return "new-" + std::to_string(next_uid++); }};
};

// Runs the merge of one item. `here` is empty for a record that was removed; `state` is the
// default item unless a test passes nullopt for one never synced.
Plan merged(std::optional<Fields> here, const There& there, std::optional<Item> state = item()) {
  Counted counted;
  Plan plan;
  std::optional<Record> record;
  // A record known to the state bears the state's id; otherwise 0 stands for no id, and the merge
  // has to give one.
  if (here) record = Record{state ? state->id : 0, *here};
  // The second member is the record's index in the local list, -1 when there is none.
  merge_item({record, here ? 0 : -1, state, there}, counted.makers, plan);
  return plan;
}

// The arguments go in pairs, here before there: added, changed, removed. "Here" counts what the
// plan does to the local records, "there" what it does to the server's cards.
bool counts_are(const Counts& c, long added_here, long added_there, long changed_here, long changed_there,
                long removed_here, long removed_there) {
  return c.added_here == added_here && c.added_there == added_there && c.changed_here == changed_here &&
         c.changed_there == changed_there && c.removed_here == removed_here && c.removed_there == removed_there;
}

// ---- The rows of the merge, one test each

TEST(MergeRow, BothAsBaseDoesNothing) {
  for (const There& there : {same(), changed(Base)}) {  // the same ETag, or the same seven fields
    Plan plan = merged(Base, there);
    ASSERT_EQ(plan.outcomes.size(), 1u);
    EXPECT_FALSE(plan.outcomes[0].write);
    EXPECT_EQ(plan.outcomes[0].record->fields, Base);
    EXPECT_EQ(plan.outcomes[0].record->id, 7u);
    EXPECT_TRUE(counts_are(plan.counts, 0, 0, 0, 0, 0, 0));
  }
  // The state takes the server's new ETag and card.
  EXPECT_EQ(merged(Base, changed(Base)).outcomes[0].settled->etag, "\"e2\"");
}

// The mask is what differs between the record and the base, here the phone alone. The server's
// card is unchanged, so the state's copy is patched, and its ETag makes the write fail if the card
// has changed since.
TEST(MergeRow, ChangedHerePatchesTheStatesCardWithIfMatch) {
  Fields here = with(Base, PhoneField, "555-9999");
  Plan plan = merged(here, same());
  ASSERT_EQ(plan.outcomes.size(), 1u);
  const Write& write = *plan.outcomes[0].write;
  EXPECT_EQ(write.kind, Write::Patch);
  EXPECT_EQ(write.fields, 1u << PhoneField);
  EXPECT_EQ(write.if_match, "\"e1\"");
  EXPECT_EQ(write.card, item().card);
  EXPECT_EQ(write.href, "/book/uid-7.vcf");
  EXPECT_EQ(write.record, here);
  EXPECT_TRUE(counts_are(plan.counts, 0, 0, 0, 1, 0, 0));
}

// No field was edited here, so nothing goes to the server. The state's base moves along with the
// record; otherwise the city would look like a local edit at the next sync.
TEST(MergeRow, ChangedThereTheRecordTakesTheServersFields) {
  Fields there = with(Base, CityField, "Shelbyville");
  Plan plan = merged(Base, changed(there));
  ASSERT_EQ(plan.outcomes.size(), 1u);
  EXPECT_FALSE(plan.outcomes[0].write);
  EXPECT_EQ(plan.outcomes[0].record->fields, there);
  EXPECT_EQ(plan.outcomes[0].settled->base, there);
  EXPECT_EQ(plan.outcomes[0].settled->card, "SERVER CARD");
  EXPECT_TRUE(counts_are(plan.counts, 0, 0, 1, 0, 0, 0));
}

TEST(MergeRow, BothChangedOtherFieldsBothTakeBothChanges) {
  Fields here = with(Base, PhoneField, "555-9999");
  Fields there = with(Base, CityField, "Shelbyville");
  Plan plan = merged(here, changed(there));
  ASSERT_EQ(plan.outcomes.size(), 1u);
  Fields both = with(there, PhoneField, "555-9999");
  EXPECT_EQ(plan.outcomes[0].record->fields, both);
  const Write& write = *plan.outcomes[0].write;
  EXPECT_EQ(write.kind, Write::Patch);
  // The merged record differs from Base in the city as well, but that change is already in the
  // server's card. Only the phone is left to write, onto the "e2" version that holds the city.
  EXPECT_EQ(write.fields, 1u << PhoneField);
  EXPECT_EQ(write.card, "SERVER CARD");
  EXPECT_EQ(write.if_match, "\"e2\"");
  EXPECT_EQ(write.record, both);
  // Until the write is done the state holds the server's version: the
  // phone still shows as changed here to the next sync.
  EXPECT_EQ(plan.outcomes[0].settled->base, there);
  EXPECT_TRUE(counts_are(plan.counts, 0, 0, 1, 1, 0, 0));
}

// The phone differs from Base on both sides but is the same text, so there is nothing left to
// decide or to send.
TEST(MergeRow, BothChangedTheSameFieldAlikeIsNoConflict) {
  Fields both = with(Base, PhoneField, "555-9999");
  Plan plan = merged(both, changed(both));
  ASSERT_EQ(plan.outcomes.size(), 1u);
  EXPECT_FALSE(plan.outcomes[0].write);
  EXPECT_TRUE(plan.conflicts.empty());
}

// Only the phone was changed on both sides; the ZIP was changed here alone. The conflict still
// splits the item as a whole: the local ZIP goes with the copy and is not merged into the server's
// version.
TEST(MergeRow, BothChangedTheSameFieldKeepsBothVersions) {
  Fields here = with(with(Base, PhoneField, "555-1111"), ZipField, "62702");
  Fields there = with(Base, PhoneField, "555-2222");
  Plan plan = merged(here, changed(there));
  ASSERT_EQ(plan.outcomes.size(), 2u);
  // The record and the card keep the server's version ...
  EXPECT_EQ(plan.outcomes[0].record->fields, there);
  EXPECT_EQ(plan.outcomes[0].record->id, 7u);
  // This outcome belongs to the record at index 0, while the copy below has -1, as it does not
  // come from a place in the local list.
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
  // Here the mask is what differs between the local record and the server's card, since that card
  // is what the copy is made from. The conflict below names the phone alone.
  EXPECT_EQ(copy.write->fields, (1u << PhoneField) | (1u << ZipField));
  EXPECT_EQ(copy.write->if_match, "");
  ASSERT_EQ(plan.conflicts.size(), 1u);
  EXPECT_EQ(plan.conflicts[0].fields, 1u << PhoneField);
  // One record and one card are added for the copy, and the original record counts as changed here
  // because it took the server's phone.
  EXPECT_TRUE(counts_are(plan.counts, 1, 1, 1, 0, 0, 0));
}

// The deletion names the ETag of the version that was compared, "e1" or "e2", so it cannot remove
// a card changed after that. A new ETag with the same seven fields does not count as a change.
TEST(MergeRow, RemovedHereAsBaseThereDeletesWithIfMatch) {
  for (const There& there : {same(), changed(Base)}) {
    Plan plan = merged(std::nullopt, there);
    ASSERT_EQ(plan.outcomes.size(), 1u);
    EXPECT_FALSE(plan.outcomes[0].record);
    const Write& write = *plan.outcomes[0].write;
    EXPECT_EQ(write.kind, Write::Delete);
    EXPECT_EQ(write.if_match, there.kind == There::Same ? "\"e1\"" : "\"e2\"");
    EXPECT_TRUE(counts_are(plan.counts, 0, 0, 0, 0, 0, 1));
  }
}

// A change on the server wins over a removal here, so an edit is not lost. The record returns
// under its old id and counts as added here.
TEST(MergeRow, RemovedHereChangedThereComesBack) {
  Fields there = with(Base, StreetField, "2 Elm St");
  Plan plan = merged(std::nullopt, changed(there));
  ASSERT_EQ(plan.outcomes.size(), 1u);
  EXPECT_FALSE(plan.outcomes[0].write);
  EXPECT_EQ(plan.outcomes[0].record->fields, there);
  EXPECT_EQ(plan.outcomes[0].record->id, 7u);
  EXPECT_TRUE(counts_are(plan.counts, 1, 0, 0, 0, 0, 0));
}

// The mirror of the row above: the local change wins over the removal on the server. Patching the
// state's copy keeps the properties of the card that the record has no field for.
TEST(MergeRow, ChangedHereRemovedThereMakesTheCardAgain) {
  Fields here = with(Base, PhoneField, "555-9999");
  Plan plan = merged(here, gone());
  ASSERT_EQ(plan.outcomes.size(), 1u);
  const Write& write = *plan.outcomes[0].write;
  EXPECT_EQ(write.kind, Write::Create);
  EXPECT_EQ(write.href, "/book/uid-7.vcf");  // its old href and UID
  EXPECT_EQ(write.uid, "uid-7");
  EXPECT_EQ(write.card, item().card);  // the state's copy
  EXPECT_EQ(write.fields, 1u << PhoneField);
  EXPECT_EQ(write.if_match, "");  // If-None-Match: *
  EXPECT_EQ(plan.outcomes[0].record->fields, here);
  EXPECT_TRUE(counts_are(plan.counts, 0, 1, 0, 0, 0, 0));
}

// Without a settled state the item is forgotten, so the next sync does not see it as known and
// removed again.
TEST(MergeRow, AsBaseHereRemovedThereIsRemovedHere) {
  Plan plan = merged(Base, gone());
  ASSERT_EQ(plan.outcomes.size(), 1u);
  EXPECT_FALSE(plan.outcomes[0].record);
  EXPECT_FALSE(plan.outcomes[0].write);
  EXPECT_FALSE(plan.outcomes[0].settled);
  EXPECT_TRUE(counts_are(plan.counts, 0, 0, 0, 0, 1, 0));
}

// No outcome and so no count: there is nothing to write or to keep on either side.
TEST(MergeRow, RemovedOnBothSidesIsForgotten) {
  Plan plan = merged(std::nullopt, gone());
  EXPECT_TRUE(plan.outcomes.empty());
}

// The record comes in with id 0 and leaves with 100, the first id counted; the write bears the
// same one. The href is made from the new UID.
TEST(MergeRow, AddedHereIsANewCard) {
  Plan plan = merged(Base, gone(), std::nullopt);
  ASSERT_EQ(plan.outcomes.size(), 1u);
  const Write& write = *plan.outcomes[0].write;
  EXPECT_EQ(write.kind, Write::Create);
  EXPECT_EQ(write.card, "");  // made from the record
  EXPECT_EQ(write.href, "new-1.vcf");
  EXPECT_EQ(write.if_match, "");
  EXPECT_EQ(write.id, 100u);
  EXPECT_EQ(plan.outcomes[0].record->id, 100u);
  EXPECT_TRUE(counts_are(plan.counts, 0, 1, 0, 0, 0, 0));
}

// The id is a new one, but the UID is the card's own and not one from the makers.
TEST(MergeRow, AddedThereIsANewRecord) {
  Plan plan = merged(std::nullopt, changed(Base), std::nullopt);
  ASSERT_EQ(plan.outcomes.size(), 1u);
  EXPECT_FALSE(plan.outcomes[0].write);
  EXPECT_EQ(plan.outcomes[0].record->fields, Base);
  EXPECT_EQ(plan.outcomes[0].record->id, 100u);
  EXPECT_EQ(plan.outcomes[0].settled->uid, "uid-7");
  EXPECT_TRUE(counts_are(plan.counts, 1, 0, 0, 0, 0, 0));
}

// The local phone is neither sent nor lost. The base stays as it was, so the phone still counts as
// changed here once the card can be read.
TEST(MergeRow, ACardNotReadLeavesTheItemAlone) {
  Fields here = with(Base, PhoneField, "555-9999");
  Plan plan = merged(here, There{There::Unknown, {}});
  ASSERT_EQ(plan.outcomes.size(), 1u);
  EXPECT_FALSE(plan.outcomes[0].write);
  EXPECT_EQ(plan.outcomes[0].record->fields, here);
  EXPECT_EQ(plan.outcomes[0].settled->base, Base);
}

TEST(MergeRow, AFieldImportCutIsWrittenOnlyWhenEditedHere) {
  // The server's street is longer than the record's: the record holds it
  // cut, and so does the base. A phone edited here sends the phone only.
  Fields cut = with(Base, StreetField, "123456789012345678901234567890123456789");
  Item state = item(7, cut);
  Fields here = with(cut, PhoneField, "555-9999");
  // The server's street bears the lossy bit, but the cut text is equal in record and base and so
  // does not enter the mask.
  Plan plan = merged(here, changed(cut, 1u << StreetField), state);
  EXPECT_EQ(plan.outcomes[0].write->fields, 1u << PhoneField);
  // Edited here, it is sent.
  Plan edited = merged(with(cut, StreetField, "9 New Rd"), changed(cut, 1u << StreetField), state);
  EXPECT_EQ(edited.outcomes[0].write->fields, 1u << StreetField);
}

// ---- Pairing

std::vector<Pairing> paired(const std::vector<Item>& state, const std::vector<Record>& here,
                            const std::vector<Card>& added = {}) {
  // Every item of the state is given as unchanged on the server, one entry for each at the same
  // index, so that only the records decide the pairs.
  return pair_items(state, here, std::vector<There>(state.size(), same()), added);
}

// The id alone is enough: a changed last name is an edit of item 7, not a removal and a new
// record.
TEST(Pairing, ByAnIdTheStateKnowsWhateverTheFields) {
  Fields renamed = with(Base, LastNameField, "Smythe");
  std::vector<Pairing> pairings = paired({item(7)}, {{7, renamed}});
  ASSERT_EQ(pairings.size(), 1u);
  EXPECT_EQ(pairings[0].here_index, 0);
  EXPECT_EQ(pairings[0].here->fields, renamed);
}

// With the id borne twice, taking the first record would turn Anna's item into Bob's and send his
// fields to her card. The item comes first in the result, the record left over after it.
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
  // Whether the record is expected to be taken for the item of the state.
  bool pairs;
};
void PrintTo(const ContentCase& c, std::ostream* out) { *out << c.name; }

class PairingByContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(PairingByContent, PairsOnlyAUniqueMatch) {
  // No ids: a file written by another tool.
  std::vector<Pairing> pairings = paired({item(7)}, {{0, GetParam().here}});
  EXPECT_EQ(pairings[0].here_index, GetParam().pairs ? 0 : -1);
}

// Each case spoils the other ways to match and leaves one. "EqualPhone" has another first name and
// street, so only the phone can pair it; "EqualStreetAndZip" has another name and phone.
INSTANTIATE_TEST_SUITE_P(
    Stages, PairingByContent,
    ::testing::Values(ContentCase{"ByteEqual", Base, true},
                      ContentCase{"EqualName", with(with(Base, PhoneField, "1"), StreetField, "x"), true},
                      ContentCase{"EqualPhone", with(with(Base, FirstNameField, "Ann"), StreetField, "x"), true},
                      ContentCase{"EqualStreetAndZip", with(with(Base, FirstNameField, "Ann"), PhoneField, "1"), true},
                      ContentCase{"NothingEqual", fields({"Bob", "Jones", "9 Elm", "", "", "1", "2"}), false}),
    [](const auto& test) { return std::string(test.param.name); });

// Both records bear the item's name, and neither shares its phone or street, so nothing tells them
// apart. Picking one could overwrite the wrong card.
TEST(Pairing, ANameTwoRecordsShareIsNoPair) {
  Fields one = with(Base, PhoneField, "1"), two = with(Base, PhoneField, "2");
  std::vector<Pairing> pairings = paired({item(7)}, {{0, with(one, StreetField, "a")}, {0, with(two, StreetField, "b")}});
  EXPECT_EQ(pairings[0].here_index, -1);  // removed here ...
  EXPECT_EQ(pairings.size(), 3u);         // ... and two added: a duplicate at worst
}

// With no state nothing can count as removed, only as equal or added. Anna's record and card are
// byte-equal and become one item without a write; the card's href goes into the state.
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

// ---- The guards

struct GuardCase {
  const char* name;
  // The removals planned on each side, put into the plan directly.
  long removed_here, removed_there;
  // How many items the state holds, how many records are here and how many cards are on the
  // server.
  std::size_t state, here, there;
  bool guarded;
};
void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

class Guards : public ::testing::TestWithParam<GuardCase> {};

// No merge is run: count_removals is judged by the counts and sizes alone.
TEST_P(Guards, StopRemovalsOfMoreThanHalf) {
  const GuardCase& c = GetParam();
  Plan plan;
  plan.counts.removed_here = c.removed_here;
  plan.counts.removed_there = c.removed_there;
  EXPECT_EQ(count_removals(plan, c.state, c.here, c.there).guarded, c.guarded);
}

// The limit is more than half: 5 of 10 pass, 6 of 10 are stopped. An empty side is stricter: 4 of
// 10 would pass, but not when the file or the server has nothing left, which looks like a lost
// file or address book. With nothing to remove, an empty side does not stop the sync.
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
