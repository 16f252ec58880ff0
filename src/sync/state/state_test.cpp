/*
 * Checks that a sync state and the journal beside it survive being written and read back, and that
 * damaged ones are refused with the right reason. Most tests start from the small state of
 * `sample` or the many-piece one of `large`, pass it through text or a file in a temporary
 * directory, and compare the fields with `expect_same`. The damage tables cut or edit well-formed
 * text, so each case differs from a good one in one known place. Journal cases share one text,
 * written once by a real `Journal` and then cut or changed.
 */
#include "state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "command.h"
#include "record_image.h"

namespace {

// The sum is narrowed to its low eight bits, so the values wrap: from 200, position 55 holds 255
// and position 56 holds 0. Different starts give different texts, which lets the tests tell
// records apart.
Fields every_byte(std::uint8_t from) {
  Fields f;
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<char>(from + i);
  return f;
}

// The items hold what a line-based format could lose: a card with CR LF and blank lines, raw
// control bytes in the base, and an empty uid, etag and card in the second. The id 0xDEADBEEF is
// 3735928559 in decimal, the spelling a damage case below searches for.
State sample() {
  State state{"https://dav.example.org/u/book/", "http://example.org/sync/42", {}};
  state.items.push_back({0xDEADBEEF, "uid-1", "/u/book/uid-1.vcf", "\"e1\"", every_byte(0), "BEGIN:VCARD\r\n\n\nEND"});
  state.items.push_back({1, "", "/u/book/a%40b.vcf", "", every_byte(200), ""});
  return state;
}

// Leaves `fresh` out of the comparison; a test that cares about it has to check it itself.
void expect_same(const State& a, const State& b) {
  EXPECT_EQ(a.url, b.url);
  EXPECT_EQ(a.token, b.token);
  // Must stop here when the sizes differ, or the loop would index past the end of `b`. It leaves
  // only this helper; the calling test goes on.
  ASSERT_EQ(a.items.size(), b.items.size());
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    EXPECT_EQ(a.items[i].id, b.items[i].id);
    EXPECT_EQ(a.items[i].uid, b.items[i].uid);
    EXPECT_EQ(a.items[i].href, b.items[i].href);
    EXPECT_EQ(a.items[i].etag, b.items[i].etag);
    EXPECT_EQ(a.items[i].base, b.items[i].base);
    EXPECT_EQ(a.items[i].card, b.items[i].card);
  }
}

TEST(StateFile, EveryByteSurvives) {
  Failure failure;
  std::optional<State> back = parse_state(state_text(sample()), failure);
  ASSERT_TRUE(back) << failure.text();
  expect_same(*back, sample());
  // The version number is also spelled out in the damage cases: 1 as the foreign version, 2 in the
  // text with a bad count. A change of format has to touch them all.
  EXPECT_TRUE(state_text(sample()).starts_with("addrlist sync state 2\n"));
}

TEST(StateFile, TheBaseIsTheRecordsFileImage) {
  // The id follows the texts at offset `RecordTextBytes`, its lowest byte first, so 0x01020304
  // ends the image as 04 03 02 01.
  std::string image = base_image(every_byte(0), 0x01020304);
  ASSERT_EQ(image.size(), RecordBytes);
  EXPECT_EQ(image.substr(RecordTextBytes), std::string("\x04\x03\x02\x01", 4));  // little-endian
}

struct DamageCase {
  // Also becomes the test's name through the lambda at the end of the table, so it must be unique
  // and hold only letters, digits and underscores.
  const char* name;
  std::string text;
  const char* why;
};
// GoogleTest finds this by argument type and prints the name in a failure, in place of the raw
// bytes of the case.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class DamagedState : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedState, SaysWhy) {
  Failure failure;
  EXPECT_FALSE(parse_state(GetParam().text, failure));
  EXPECT_EQ(failure.reason, GetParam().why);
}

std::string good() { return state_text(sample()); }

// The cuts count bytes from the end and depend on the length of the closing lines. Taking 21 bytes
// removes the checksum line; taking 25 reaches into what stands before it and is reported as cut
// short instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedState,
    ::testing::Values(DamageCase{"Empty", "", "not a sync state"},
                      DamageCase{"OtherVersion", "addrlist sync state 1\n", "written by another version"},
                      DamageCase{"CutShort", good().substr(0, good().size() - 200), "cut short"},
                      DamageCase{"NoEnd", good().substr(0, good().size() - 25), "cut short"},
                      DamageCase{"NoChecksum", good().substr(0, good().size() - 21), "no checksum line"},
                      DamageCase{"Trailing", good() + "x", "no checksum line"},
                      DamageCase{"CountNotANumber", "addrlist sync state 2\nurl x\n", "a count is not a number"},
                      DamageCase{"FewerItems", [] {
                                   std::string text = good();
                                   return text.replace(text.find("items 2"), 7, "items 3");
                                 }(),
                                 "an item is missing"},
                      DamageCase{"IdNotTheBasesId", [] {
                                   std::string text = good();
                                   // Both spellings are 15 bytes, so nothing after them moves. The
                                   // checksum no longer fits either, yet the expected reason is
                                   // the item's: that check has to be reported ahead of the
                                   // checksum.
                                   return text.replace(text.find("item 3735928559"), 15, "item 3735928558");
                                 }(),
                                 "an item's record is not its own"},
                      DamageCase{"AByteOfACardChanged", [] {
                                   std::string text = good();
                                   // One byte for one byte keeps every length right, so only the
                                   // checksum can notice the change.
                                   return text.replace(text.find("BEGIN:VCARD"), 1, "b");
                                 }(),
                                 "its checksum is not that of its bytes"},
                      DamageCase{"ABitOfTheChecksumFlipped", [] {
                                   std::string text = good();
                                   // The last byte is left alone and the one before it is flipped,
                                   // so the closing line keeps its length and its end.
                                   text[text.size() - 2] ^= 1;
                                   return text;
                                 }(),
                                 "its checksum is not that of its bytes"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(KnownUids, GiveTheServersUidToARecordOfTheSameTexts) {
  State state = sample();
  // The twins differ in id, uid and href but share their texts, which makes a lookup by texts
  // ambiguous.
  state.items.push_back({5, "twin-1", "/u/book/t1.vcf", "", every_byte(50), ""});
  state.items.push_back({6, "twin-2", "/u/book/t2.vcf", "", every_byte(50), ""});
  UidLookup lookup = known_uids(state);
  address record{};
  // Only the texts are copied in; anything else in the record stays zero, so the uid has to be
  // found without the item's id.
  std::memcpy(&record, every_byte(0).data(), RecordTextBytes);
  EXPECT_EQ(lookup(record), "uid-1");
  std::memcpy(&record, every_byte(50).data(), RecordTextBytes);
  EXPECT_EQ(lookup(record), std::nullopt);  // two items alike: neither is sure
  std::memcpy(&record, every_byte(7).data(), RecordTextBytes);
  EXPECT_EQ(lookup(record), std::nullopt);
}

std::string temporary_directory() {
  // An array and not a pointer to a literal, because `mkdtemp` writes the chosen name over the
  // X's.
  char pattern[] = "/tmp/addrlist-state-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  EXPECT_NE(made, nullptr);
  return made ? made : "/tmp";
}

TEST(StateFile, IsWrittenForItsOwnerOnly) {
  std::string directory = temporary_directory(), path = directory + "/book.dat.sync";
  // With no umask the file's mode is exactly what `write_state` asks for; a umask of 077 would
  // hide a mode that is too wide.
  mode_t old = ::umask(0);
  ASSERT_FALSE(write_state(path, refs_of(sample())));
  ::umask(old);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_FALSE(write_state(path, refs_of(sample())));  // a replaced state of a wider mode too
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  Failure failure;
  std::optional<State> back = read_state(path, failure);
  ASSERT_TRUE(back) << failure.text();
  expect_same(*back, sample());
  EXPECT_FALSE(read_state(directory + "/none.sync", failure));
  EXPECT_EQ(failure.code, ENOENT);
  EXPECT_EQ(failure.text(), "cannot read " + directory + "/none.sync: No such file or directory");
  std::filesystem::remove_all(directory);
}

std::string file_text(const std::string& path) {
  // A file that cannot be opened gives an empty string, just as an empty file does.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A state of many pieces: cards of 100 KB and more, and small ones between.
State large() {
  // The two sample items come first, so from index 2 on an item's index equals its id. Ids
  // divisible by 3 get the big cards: item 30 has 100,030 bytes and item 31 only 30.
  State state = sample();
  for (std::uint32_t i = 2; i < 40; ++i)
    state.items.push_back({i, "u" + std::to_string(i), "/u/book/" + std::to_string(i) + ".vcf", "\"x\"",
                           every_byte(static_cast<std::uint8_t>(i)),
                           std::string(i % 3 ? 30 : 100'000 + i, static_cast<char>('a' + i % 26))});
  return state;
}

TEST(StateFile, IsWrittenInPiecesAsTheTextOfTheWhole) {
  std::string directory = temporary_directory(), path = directory + "/book.dat.sync";
  State state = large();
  StateRefs refs = refs_of(state);
  refs.items[5].fresh = true;  // what is written, not what the item says
  ASSERT_FALSE(write_state(path, refs));
  Failure failure;
  std::optional<State> back = read_state(path, failure);
  ASSERT_TRUE(back) << failure.text();  // its checksum, taken piece by piece, is the whole text's
  expect_same(*back, state);
  EXPECT_TRUE(back->items[5].fresh);
  EXPECT_FALSE(back->items[6].fresh);
  state.items[5].fresh = true;
  // `fresh` is set on the state only now, to match what was written through `refs`; the file must
  // then equal the text built in one go.
  EXPECT_EQ(file_text(path), state_text(state));
  std::filesystem::remove_all(directory);
}

TEST(StateFile, HoldsOnlyTheStateItsBytesAre) {
  std::string directory = temporary_directory(), path = directory + "/book.dat.sync";
  State state = large();
  EXPECT_FALSE(holds_state(path, refs_of(state)));  // none there
  ASSERT_FALSE(write_state(path, refs_of(state)));
  EXPECT_TRUE(holds_state(path, refs_of(state)));
  struct Case {
    const char* name;
    std::function<void(State&)> change;
  };
  const Case cases[] = {
      {"a byte of a card in a later piece", [](State& s) { s.items[30].card[77] ^= 1; }},
      {"the last card one byte longer", [](State& s) { s.items.back().card += 'z'; }},
      {"an item fewer", [](State& s) { s.items.pop_back(); }},
      {"an item more", [](State& s) { s.items.push_back(s.items[2]); }},
      {"another token", [](State& s) { s.token += '1'; }},
      {"an item fresh", [](State& s) { s.items[3].fresh = true; }},
  };
  // Each change is made to a newly built state, so the cases do not add up.
  for (const Case& one : cases) {
    State other = large();
    one.change(other);
    EXPECT_FALSE(holds_state(path, refs_of(other))) << one.name;
  }
  // The temporary stream is closed at the end of this statement, so the extra byte is on disk
  // before the next check. All the state's bytes still match; only reading on to the end of the
  // file shows the difference.
  std::ofstream(path, std::ios::app) << '\n';  // a byte more on disk
  EXPECT_FALSE(holds_state(path, refs_of(state)));
  std::filesystem::remove_all(directory);
}

// A link another user planted in a shared directory is followed by no read
// of the state, the check that it is already on disk included.
TEST(StateFile, ALinkPlantedInASharedDirectoryHoldsNoState) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  std::string directory = temporary_directory(), shared = directory + "/shared", path = shared + "/book.dat.sync";
  State state = large();
  // The link's target is a complete, matching state, so both checks below would succeed if the
  // link were followed.
  ASSERT_FALSE(write_state(directory + "/victim.sync", refs_of(state)));
  ::chmod(directory.c_str(), 0755);
  // `mkdtemp` makes its directory for the owner only; it is opened to 0755 so that the other user
  // can reach `shared`, which gets the sticky, world-writable mode of /tmp.
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  CommandResult planted = run_command({"runuser", "-u", "nobody", "--", "ln", "-s", directory + "/victim.sync", path});
  ASSERT_EQ(planted.status, 0) << planted.err;
  Failure failure;
  EXPECT_FALSE(read_state(path, failure));
  EXPECT_FALSE(holds_state(path, refs_of(state)));
  std::filesystem::remove_all(directory);
}

TEST(Journal, ReplaysPutsAndDeletesOntoTheState) {
  std::string directory = temporary_directory(), path = directory + "/book.dat.sync.journal";
  Item changed = sample().items[0];
  changed.etag = "\"e9\"", changed.base = every_byte(9);
  Item added{77, "new-1", "/u/book/new-1.vcf", "\"n\"", every_byte(3), "CARD"};
  {
    Journal journal(path);
    ASSERT_FALSE(journal.put(changed));
    ASSERT_FALSE(journal.put(added));
    ASSERT_FALSE(journal.remove("/u/book/a@b.vcf"));  // another spelling of a%40b
  }
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string text = file_text(path);
  State state = sample();
  std::optional<Failure> refused = apply_journal(text, state);
  ASSERT_FALSE(refused) << refused->text();
  // The put with a known href replaced that item in its place, the one with a new href went to the
  // end, and the delete took out the second sample item.
  State expected{sample().url, sample().token, {changed, added}};
  expect_same(state, expected);

  // A crash in the middle of the last entry: the entries before it count.
  state = sample();
  // The five missing bytes belong to the delete, so its item stays, between the changed one and
  // the added one.
  ASSERT_FALSE(apply_journal(text.substr(0, text.size() - 5), state));
  expected.items = {changed, sample().items[1], added};
  expect_same(state, expected);

  EXPECT_TRUE(apply_journal("garbage", state));
  std::filesystem::remove_all(directory);
}

// A journal of three entries as a sync writes it, the last a delete.
std::string three_entries() {
  Item changed = sample().items[0];
  changed.etag = "\"e9\"";
  std::string directory = temporary_directory(), path = directory + "/j";
  {
    Journal journal(path);  // a failure shows as the Whole case failing
    journal.put(changed);
    journal.put({77, "new-1", "/u/book/new-1.vcf", "\"n\"", every_byte(3), "CARD"});
    journal.remove("/u/book/a%40b.vcf");
  }
  std::string text = file_text(path);
  std::filesystem::remove_all(directory);
  return text;
}
// `text` with the first `from` replaced by `to` after its first `after`.
std::string changed(std::string text, const std::string& after, const std::string& from, const std::string& to) {
  // Throws `std::out_of_range` when either text is not found, so a case cannot quietly run on an
  // unchanged journal.
  std::size_t at = text.find(from, text.find(after));
  return text.replace(at, from.size(), to);
}

struct JournalCase {
  const char* name;
  std::string text;
  const char* refused;  // why the journal is refused; empty when it is taken
  std::size_t entries;  // of those taken, how many count: each one's href is among the state's items
};
void PrintTo(const JournalCase& c, std::ostream* out) { *out << c.name; }

class JournalEntries : public ::testing::TestWithParam<JournalCase> {};

// Only the last entry may be cut short, by a crash during its write; an
// entry damaged otherwise, or before the last, refuses the whole journal.
TEST_P(JournalEntries, OnlyTheLastMayBeCutShort) {
  State state = sample();
  std::optional<Failure> refused = apply_journal(GetParam().text, state);
  EXPECT_EQ(refused ? refused->reason : "", GetParam().refused);
  if (refused) return;
  auto has = [&](const char* href) { return find_item(state, href) != nullptr; };
  std::size_t entries = GetParam().entries;
  // The count maps to the entries in order: from 1 the etag is changed, from 2 the new item is
  // there, and at 3 the deleted one is gone.
  EXPECT_EQ(state.items[0].etag, entries >= 1 ? "\"e9\"" : "\"e1\"");
  EXPECT_EQ(has("/u/book/new-1.vcf"), entries >= 2);
  EXPECT_EQ(has("/u/book/a%40b.vcf"), entries < 3);
}

const std::string& whole() {
  // Built on first use and kept, so the journal file is written once for the whole table.
  static const std::string text = three_entries();
  return text;
}
std::string cut_at(std::string_view word, std::size_t more) {
  // For "put" the second one is taken, the start of entry 2. `more` counts from the start of the
  // word, so "delete" with 7 keeps the word and its space but no count.
  std::size_t at = word == "put" ? whole().find("put", whole().find("put") + 1) : whole().find(word);
  return whole().substr(0, at + more);
}

// The edits rely on the entries' layout. "CARD" with a bare line end first occurs in entry 2, as
// the sample card has a CR there. The deleted href is 17 bytes long: a count of 16 leaves its last
// letter where the line end belongs, which no cut could cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalEntries,
    ::testing::Values(
        JournalCase{"Whole", whole(), "", 3},
        JournalCase{"None", "", "", 0},
        JournalCase{"CutInItsFirstLine", "addrlist sync jou", "", 0},
        JournalCase{"CutInTheLastEntrysBytes", whole().substr(0, whole().size() - 5), "", 2},
        JournalCase{"CutBeforeTheLastEntrysLineEnd", whole().substr(0, whole().size() - 1), "", 2},
        JournalCase{"CutInTheLastEntrysCounts", cut_at("delete", 7), "", 2},
        JournalCase{"CutInTheSecondEntry", cut_at("put", 40), "", 1},
        JournalCase{"NotOne", "garbage", "its journal is not one", 0},
        JournalCase{"ASecondEntryOfNoKind", changed(whole(), "END", "put", "pot"),
                    "entry 2 of its journal cannot be read: an entry is neither a put nor a delete", 0},
        JournalCase{"ACountNotANumber", changed(whole(), "\"e9\"", "put 7", "put x"),
                    "entry 2 of its journal cannot be read: a count is not a number", 0},
        JournalCase{"AMiddleEntryShorterThanItsCounts", changed(whole(), "\"e9\"", "CARD\n", "CAR\n"),
                    "entry 2 of its journal cannot be read: an entry does not end where its counts say", 0},
        JournalCase{"AMiddleRecordNotItsOwn", changed(whole(), "\"e9\"", "put 77", "put 78"),
                    "entry 2 of its journal cannot be read: an item's record is not its own", 0},
        JournalCase{"ALastEntryChangedNotCut", changed(whole(), "CARD", "delete 17", "delete 16"),
                    "entry 3 of its journal cannot be read: an entry does not end where its counts say", 0},
        JournalCase{"ADeleteOfTwoCounts", changed(whole(), "CARD", "delete 17", "delete 17 1"),
                    "entry 3 of its journal cannot be read: a delete line is wrong", 0}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
