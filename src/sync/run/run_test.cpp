// The run of a sync against an address book in memory: the 412 re-merge,
// the journal, what is kept of a write, and reads that fail.
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>

#include "file_fixtures.h"
#include "file_ops.h"
#include "memory_store.h"
#include "read_records.h"
#include "record_image.h"
#include "records.h"

namespace {

// A vCard 3.0 card as a phone writes it.
std::string card(const std::string& uid, const std::string& first, const std::string& last, const std::string& city,
                 const std::string& tel) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:" + last + ";" + first + ";;;\r\nFN:" + first + " " +
         last + "\r\nADR;TYPE=HOME:;;;" + city + ";;;\r\nTEL;TYPE=CELL:" + tel + "\r\nEND:VCARD\r\n";
}
// A record's texts as "First Last, City, Phone".
std::string texts(const address& record) {
  auto text = [](const char* field, std::size_t width) { return std::string(field, strnlen(field, width)); };
  return text(record.FirstName, sizeof record.FirstName) + " " + text(record.LastName, sizeof record.LastName) +
         ", " + text(record.City, sizeof record.City) + ", " + text(record.Phone, sizeof record.Phone);
}

struct Killed {};  // a SIGKILL at a step, for a test: nothing after it runs

// A data file and a book in memory, and the sync between them.
struct MemoryRun {
  TempDir dir;
  std::string file = dir.path("people.dat");
  MemoryBook book;
  std::string err;
  long kill_after = 0;  // server writes journalled, then the run ends as a SIGKILL ends it
  int raced = 0;        // the other device's writes a test has made
  long* writes_seen = nullptr;  // when set, the count of server writes journalled

  // One sync; -1 when it was killed.
  int sync(const std::string& url = "") {
    SyncParts parts;
    parts.discover = [](const Url& given) { return Found{{as_collection(given)}, {}}; };
    parts.open = [this](const Url&) { return book.store(); };
    parts.after_write = [this](long writes) {
      if (writes_seen) *writes_seen = std::max(*writes_seen, writes);
      if (writes == kill_after) throw Killed();
    };
    testing::internal::CaptureStderr();
    int status = -1;
    try {
      status = run_sync({file, url, false}, parts);
    } catch (const Killed&) {
    }
    err = testing::internal::GetCapturedStderr();
    return status;
  }
  int first_sync() { return sync("http://127.0.0.1/book/"); }

  [[nodiscard]] std::string last_line() const {
    std::string text = err.substr(0, err.size() - 1);
    return text.substr(text.rfind('\n') + 1);
  }
  [[nodiscard]] std::string synced(const std::string& counts) const {
    return "addrlist: synced " + file + " with http://127.0.0.1/book/: " + counts;
  }

  // FILE's records, in file order.
  [[nodiscard]] std::vector<address> file_records() const {
    std::string bytes = read_file(file);
    std::vector<address> out;
    for (std::size_t at = 0; at + RecordBytes <= bytes.size(); at += RecordBytes)
      take_record_image(reinterpret_cast<const unsigned char*>(bytes.data() + at), out.emplace_back());
    return out;
  }
  [[nodiscard]] std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (const address& record : file_records()) out.push_back(texts(record));
    return out;
  }
  // FILE's record of `first` given its phone `phone`, as an edit here does.
  void edit_phone(const std::string& first, const std::string& phone) {
    std::string bytes = read_file(file);
    for (std::size_t at = 0; at + RecordBytes <= bytes.size(); at += RecordBytes) {
      address record{};
      take_record_image(reinterpret_cast<const unsigned char*>(bytes.data() + at), record);
      if (first != record.FirstName) continue;
      std::memset(record.Phone, 0, sizeof record.Phone);
      std::memcpy(record.Phone, phone.data(), std::min(phone.size(), sizeof record.Phone));
      put_record_image(record, bytes.data() + at);
    }
    write_file(file, bytes);
  }
  // FILE with these records added, as new.
  void add_here(const std::vector<address>& added) {
    std::string bytes = read_file(file);
    for (const address& record : added) bytes += file_image(record);
    write_file(file, bytes);
  }
  // The book with Ada and Alan, and FILE synced with it.
  void start() {
    book.put("ada", card("ada", "Ada", "Lovelace", "London", "0101"));
    book.put("alan", card("alan", "Alan", "Turing", "Wilmslow", "0202"));
    ASSERT_EQ(first_sync(), 0) << err;
    ASSERT_EQ(records(), (std::vector<std::string>{"Ada Lovelace, London, 0101", "Alan Turing, Wilmslow, 0202"}));
  }
  [[nodiscard]] std::string card_of(const std::string& name) const { return book.cards().at(book.path_of(name)); }
};

struct RunOnMemory : testing::Test, MemoryRun {};

// The card changed on the server between the listing and the PUT: the 412
// merges the item again, and both edits are kept on both sides.
TEST_F(RunOnMemory, A412MergesTheItemAgainWithTheCardAsItIsNow) {
  start();
  edit_phone("Ada", "0999");
  book.before = [this](const std::string& method, const std::string&) -> std::optional<StoreAnswer> {
    if (method == "PUT" && !raced++) book.put("ada", card("ada", "Ada", "Lovelace", "Marylebone", "0101"));
    return std::nullopt;
  };
  ASSERT_EQ(sync(), 0) << err;
  EXPECT_EQ(last_line(), synced("0 added here, 0 added there, 1 changed here, 1 changed there, 0 removed here, 0 removed there"));
  EXPECT_EQ(records()[0], "Ada Lovelace, Marylebone, 0999");
  EXPECT_NE(card_of("ada").find("Marylebone"), std::string::npos);
  EXPECT_NE(card_of("ada").find("TEL;TYPE=CELL:0999"), std::string::npos);
  ASSERT_EQ(sync(), 0) << err;
  EXPECT_EQ(last_line(), synced("0 added here, 0 added there, 0 changed here, 0 changed there, 0 removed here, 0 removed there"));
}

// A kill after any write: the journal holds what was written, and the next
// sync ends as one that was never stopped.
TEST_F(RunOnMemory, AKillAfterAnyWriteEndsAsAnUninterruptedSync) {
  for (long kill : {1, 2}) {
    SCOPED_TRACE(kill);
    book = MemoryBook();
    std::filesystem::remove(file), std::filesystem::remove(file + ".sync");
    start();
    edit_phone("Ada", "0999"), edit_phone("Alan", "0888");
    kill_after = kill;
    EXPECT_EQ(sync(), -1);
    EXPECT_TRUE(std::filesystem::exists(file + ".sync.journal"));
    kill_after = 0;
    ASSERT_EQ(sync(), 0) << err;
    EXPECT_FALSE(std::filesystem::exists(file + ".sync.journal"));
    EXPECT_EQ(records(), (std::vector<std::string>{"Ada Lovelace, London, 0999", "Alan Turing, Wilmslow, 0888"}));
    EXPECT_NE(card_of("ada").find("TEL;TYPE=CELL:0999"), std::string::npos);
    EXPECT_NE(card_of("alan").find("TEL;TYPE=CELL:0888"), std::string::npos);
    ASSERT_EQ(sync(), 0) << err;
    EXPECT_EQ(last_line(), synced("0 added here, 0 added there, 0 changed here, 0 changed there, 0 removed here, 0 removed there"));
  }
}

// Another device changes the card right after this program's PUT, before
// any other request of the sync or after it: that change arrives here at
// the next sync.
TEST_F(RunOnMemory, AChangeRightAfterAWriteArrivesHereNextTime) {
  start();
  edit_phone("Ada", "0999");
  auto other_device = [this] { book.put("ada", card("ada", "Ada", "Lovelace", "Marylebone", "0999")); };
  book.before = [&](const std::string&, const std::string&) -> std::optional<StoreAnswer> {
    std::size_t n = book.requests.size();
    if (n >= 2 && book.requests[n - 2] == "PUT " + book.path_of("ada") && !raced++) other_device();
    return std::nullopt;
  };
  ASSERT_EQ(sync(), 0) << err;
  book.before = nullptr;
  if (!raced++) other_device();
  ASSERT_EQ(sync(), 0) << err;
  EXPECT_EQ(records()[0], "Ada Lovelace, Marylebone, 0999");
  EXPECT_EQ(last_line(), synced("0 added here, 0 added there, 1 changed here, 0 changed there, 0 removed here, 0 removed there"));
}

// A server that gives no ETag for a write: the card is read at the next
// sync, and what is read settles it; nothing is written again.
TEST_F(RunOnMemory, AWriteWithoutAnEtagIsSettledByTheNextRead) {
  book.etag_on_put = false;
  start();
  edit_phone("Ada", "0999");
  ASSERT_EQ(sync(), 0) << err;
  for (int round = 0; round < 2; ++round) {
    book.requests.clear();
    ASSERT_EQ(sync(), 0) << err;
    EXPECT_EQ(last_line(), synced("0 added here, 0 added there, 0 changed here, 0 changed there, 0 removed here, 0 removed there"));
    for (const std::string& request : book.requests) EXPECT_FALSE(request.starts_with("PUT")) << request;
  }
  EXPECT_EQ(records()[0], "Ada Lovelace, London, 0999");
}

// Reads that fail: the sync says so and ends with 1, and the next one reads
// the cards again, whatever its listing names.
TEST_F(RunOnMemory, ACardThatCouldNotBeReadIsReadAgainNextTime) {
  start();
  book.put("ada", card("ada", "Ada", "Lovelace", "Marylebone", "0101"));
  book.put("grace", card("grace", "Grace", "Hopper", "Arlington", "0303"));
  book.before = [](const std::string& method, const std::string& path) -> std::optional<StoreAnswer> {
    if (method == "READ" || method == "GET") return StoreAnswer{503, "", {"cannot read", path, "the server answered 503", 503}, ""};
    return std::nullopt;
  };
  EXPECT_EQ(sync(), 1);
  EXPECT_NE(err.find("cannot read /book/grace.vcf: the server answered 503; left alone"), std::string::npos) << err;
  book.before = nullptr;
  ASSERT_EQ(sync(), 0) << err;
  EXPECT_EQ(last_line(), synced("1 added here, 0 added there, 1 changed here, 0 changed there, 0 removed here, 0 removed there"));
  EXPECT_EQ(records(), (std::vector<std::string>{"Grace Hopper, Arlington, 0303", "Ada Lovelace, Marylebone, 0101",
                                                 "Alan Turing, Wilmslow, 0202"}));
}

// A server that stops answering is asked for one card, not for each of
// them: the others are read at the next sync. A card whose answer could not
// be taken, such as one too large, stops nothing.
TEST_F(RunOnMemory, AServerThatGivesNoAnswerIsNotAskedForEveryCard) {
  start();
  book.put("ada", card("ada", "Ada", "Lovelace", "Marylebone", "0101"));
  book.put("alan", card("alan", "Alan", "Turing", "Manchester", "0202"));
  book.put("grace", card("grace", "Grace", "Hopper", "Arlington", "0303"));
  book.requests.clear();
  bool too_large = true;
  book.before = [&](const std::string& method, const std::string& path) -> std::optional<StoreAnswer> {
    if (method == "READ") return StoreAnswer{503, "", {"cannot read", path, "the server answered 503", 503}, ""};
    if (method != "GET") return std::nullopt;
    if (std::exchange(too_large, false))
      return StoreAnswer{0, "", {"cannot read", path, "its answer is larger than 1 MiB", 0}, "", false};
    return StoreAnswer{0, "", {"cannot read", path, "no answer for 30 s", 0}, "", true};
  };
  EXPECT_EQ(sync(), 1);
  EXPECT_EQ(std::count(book.requests.begin(), book.requests.end(), "GET /book/ada.vcf") +
                std::count(book.requests.begin(), book.requests.end(), "GET /book/alan.vcf") +
                std::count(book.requests.begin(), book.requests.end(), "GET /book/grace.vcf"),
            2);
  std::size_t lines = 0;
  for (std::size_t at = err.find("cannot read "); at != std::string::npos; at = err.find("cannot read ", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << err;
  EXPECT_NE(err.find("addrlist: the server did not answer; 1 more card is read at the next sync\n"), std::string::npos)
      << err;
  book.before = nullptr;
  ASSERT_EQ(sync(), 0) << err;
  EXPECT_EQ(last_line(), synced("1 added here, 0 added there, 2 changed here, 0 changed there, 0 removed here, 0 removed there"));
}

// Cards this program made, removed on another device before the next sync:
// the listing from the token kept may leave them out, and they are removed
// here all the same.
TEST_F(RunOnMemory, ACardMadeHereAndRemovedThereIsRemovedHere) {
  start();
  add_here({make_address("Edsger", "Dijkstra", "", "Nuenen", "", "", "0404"),
            make_address("Barbara", "Liskov", "", "Boston", "", "", "0505")});
  ASSERT_EQ(sync(), 0) << err;
  EXPECT_EQ(last_line(), synced("0 added here, 2 added there, 0 changed here, 0 changed there, 0 removed here, 0 removed there"));
  for (const auto& [path, text] : book.cards())
    if (text.find("Dijkstra") != std::string::npos) book.remove(path.substr(6, path.size() - 10));
  for (int round = 0; round < 2; ++round) ASSERT_EQ(sync(), 0) << err;
  EXPECT_EQ(records(), (std::vector<std::string>{"Barbara Liskov, Boston, 0505", "Ada Lovelace, London, 0101",
                                                 "Alan Turing, Wilmslow, 0202"}));
}

// A kill right after the write that a 412 merged again: the next sync keeps
// the other device's edit on both sides.
TEST_F(RunOnMemory, AKillAfterThe412sWriteKeepsTheOtherEditOnBothSides) {
  start();
  edit_phone("Ada", "0999");
  book.before = [this](const std::string& method, const std::string&) -> std::optional<StoreAnswer> {
    if (method == "PUT" && !raced++) book.put("ada", card("ada", "Ada", "Lovelace", "Marylebone", "0101"));
    return std::nullopt;
  };
  kill_after = 1;
  EXPECT_EQ(sync(), -1);
  kill_after = 0;
  ASSERT_EQ(sync(), 0) << err;
  EXPECT_EQ(records()[0], "Ada Lovelace, Marylebone, 0999");
  EXPECT_NE(card_of("ada").find("Marylebone"), std::string::npos);
  EXPECT_NE(card_of("ada").find("TEL;TYPE=CELL:0999"), std::string::npos);
}

// A FILE cut inside its last record: the sync would delete that contact on
// the server. It is refused as import refuses it, and nothing is written.
TEST_F(RunOnMemory, AFileThatEndsInAPartRecordIsRefused) {
  start();
  std::string state = read_file(file + ".sync");
  std::string bytes = read_file(file);
  bytes.pop_back();
  write_file(file, bytes);
  book.requests.clear();
  EXPECT_EQ(sync(), 1);
  EXPECT_EQ(err, "addrlist: " + file + " ends in a part record of 121 bytes; " + file + " is left as it was\n");
  EXPECT_EQ(read_file(file), bytes);
  EXPECT_EQ(read_file(file + ".sync"), state);
  EXPECT_TRUE(book.requests.empty());
  EXPECT_EQ(book.cards().size(), 2u);
}

// A data file that is not a regular file is refused, and the line says so.
TEST_F(RunOnMemory, AFileThatIsNotRegularIsRefused) {
  std::filesystem::create_directory(file);
  EXPECT_EQ(first_sync(), 1);
  EXPECT_EQ(err, "addrlist: cannot read file " + file + ": not a regular file\n");
  EXPECT_TRUE(book.requests.empty());
}

// A state damaged where its counts cannot tell: refused, and the advice
// works: moved away, the next sync starts afresh, pairs the records with
// the cards by what they hold, and duplicates nothing.
TEST_F(RunOnMemory, ADamagedStateIsRefusedAndMovingItAwayStartsAfresh) {
  start();
  std::string state = read_file(file + ".sync");
  state[state.find("London")] = 'l';
  write_file(file + ".sync", state);
  EXPECT_EQ(sync(), 1);
  EXPECT_EQ(err, "addrlist: " + file + ".sync is damaged: its checksum is not that of its bytes; move it away to sync afresh\n");
  std::filesystem::rename(file + ".sync", file + ".sync.old");
  ASSERT_EQ(first_sync(), 0) << err;
  EXPECT_EQ(last_line(), synced("0 added here, 0 added there, 0 changed here, 0 changed there, 0 removed here, 0 removed there"));
  EXPECT_EQ(records().size(), 2u);
  EXPECT_EQ(book.cards().size(), 2u);
}

// A journal that is none yet (a crash while it was being made, by an older
// program, or one cut in its first line) holds nothing to replay; one that
// is not a journal is refused, and moving the state away, as the refusal
// says, starts afresh.
TEST_F(RunOnMemory, AJournalOnlyBegunIsNothingAndTheAdviceForAWrongOneWorks) {
  start();
  for (const char* begun : {"", "addrlist sync jour"}) {
    write_file(file + ".sync.journal", begun);
    ASSERT_EQ(sync(), 0) << err;
    EXPECT_FALSE(std::filesystem::exists(file + ".sync.journal"));
  }
  write_file(file + ".sync.journal", "not a journal");
  EXPECT_EQ(sync(), 1);
  EXPECT_EQ(err, "addrlist: " + file + ".sync is damaged: its journal is not one; move it away to sync afresh\n");
  std::filesystem::rename(file + ".sync", file + ".sync.old");
  ASSERT_EQ(first_sync(), 0) << err;
  EXPECT_FALSE(std::filesystem::exists(file + ".sync.journal"));
  EXPECT_EQ(records().size(), 2u);
  EXPECT_EQ(book.cards().size(), 2u);
}

// A journal left by a sync killed after two writes, its first entry
// damaged: the second cannot be trusted for the last one cut short. It is
// refused, and the advice works.
TEST_F(RunOnMemory, AJournalDamagedBeforeItsLastEntryIsRefusedAndTheAdviceWorks) {
  start();
  edit_phone("Ada", "0999");
  edit_phone("Alan", "0888");
  kill_after = 2;
  ASSERT_EQ(sync(), -1) << err;
  std::string journal = read_file(file + ".sync.journal");
  ASSERT_NE(journal.find("put ", journal.find("put ") + 1), std::string::npos) << "two entries";
  journal[journal.find("put ") + 1] = 'o';
  write_file(file + ".sync.journal", journal);
  std::string state = read_file(file + ".sync");
  kill_after = 0;
  EXPECT_EQ(sync(), 1);
  EXPECT_EQ(err, "addrlist: " + file + ".sync is damaged: entry 1 of its journal cannot be read: an entry is neither a "
                 "put nor a delete; move it away to sync afresh\n");
  EXPECT_EQ(read_file(file + ".sync"), state);
  EXPECT_EQ(read_file(file + ".sync.journal"), journal);
  std::filesystem::rename(file + ".sync", file + ".sync.old");
  ASSERT_EQ(first_sync(), 0) << err;
  EXPECT_FALSE(std::filesystem::exists(file + ".sync.journal"));
  EXPECT_EQ(records(), (std::vector<std::string>{"Ada Lovelace, London, 0999", "Alan Turing, Wilmslow, 0888"}));
  EXPECT_EQ(book.cards().size(), 2u);
}

// A listing refused: a 401 says which login was sent, by its status and
// not by its words; any other status says the whole failure.
TEST_F(RunOnMemory, ARefusedListingIsALoginRefusedOnlyFor401) {
  start();
  const std::string advice = "127.0.0.1 refused the login (401): ~/.netrc has no line for 127.0.0.1; put one there";
  for (long status : {401L, 403L}) {
    book.before = [&](const std::string& method, const std::string& path) -> std::optional<StoreAnswer> {
      if (method == "LIST") return StoreAnswer{status, "", {"cannot list", path, advice, static_cast<int>(status)}, ""};
      return std::nullopt;
    };
    EXPECT_EQ(sync(), 1);
    EXPECT_EQ(err, status == 401 ? "addrlist: " + advice + "\n" : "addrlist: cannot list /book/: " + advice + "\n");
  }
}

// A file's name is shown with its control bytes as octal escapes.
TEST_F(RunOnMemory, AFilesNameShowsItsControlBytesEscaped) {
  file = dir.path("people\033[2J.dat");
  start();
  EXPECT_EQ(last_line(), "addrlist: synced " + dir.path("people") + "\\033[2J.dat with http://127.0.0.1/book/: 2 added "
                         "here, 0 added there, 0 changed here, 0 changed there, 0 removed here, 0 removed there");
}

// ---- Kills at every write, and at random ones

// The contents of a card that the sync reads: its N, ADR and TEL lines.
std::string contents(const std::string& text) {
  std::string kept;
  for (const char* name : {"\r\nN:", "\r\nADR", "\r\nTEL"})
    if (std::size_t at = text.find(name); at != std::string::npos)
      kept += text.substr(at + 2, text.find("\r\n", at + 2) - at - 2) + "|";
  return kept;
}

// A book of `cards` cards synced, then changed on both sides by `seed`: phones
// edited here, cities there, some both, some removed on one side, some new
// on each; and one card whose phone is edited here has its city edited by
// another device just before this sync's PUT of it, which answers 412.
void set_phone(address& record, const std::string& phone) {
  std::memset(record.Phone, 0, sizeof record.Phone);
  std::memcpy(record.Phone, phone.data(), std::min(phone.size(), sizeof record.Phone));
}

struct Sweep : MemoryRun {
  Sweep(int cards, unsigned seed) {
    std::mt19937 random(seed);
    for (int i = 0; i < cards; ++i)
      book.put("c" + std::to_string(i), card("c" + std::to_string(i), "P" + std::to_string(i), "Tester", "Leeds", "0" + std::to_string(i)));
    EXPECT_EQ(first_sync(), 0) << err;
    std::string raced_card, raced_name, bytes;
    for (address record : file_records()) {
      std::string name = record.FirstName;
      std::string c = "c" + name.substr(1);
      switch (random() % 10) {
        case 0:
          set_phone(record, "9" + name);
          if (raced_card.empty()) raced_card = c, raced_name = name;
          break;
        case 1: book.put(c, card(c, name, "Tester", "York", "0" + name.substr(1))); break;
        case 2: set_phone(record, "8" + name), book.put(c, card(c, name, "Tester", "Hull", "0" + name.substr(1))); break;
        case 3: continue;  // removed here
        case 4: book.remove(c); break;
        default: break;
      }
      bytes += file_image(record, record.Id);
    }
    for (int i = 0; i < cards / 10; ++i) {
      bytes += file_image(make_address("N" + std::to_string(i), "Here", "", "Leeds", "", "", "07" + std::to_string(i)));
      book.put("t" + std::to_string(i), card("t" + std::to_string(i), "T" + std::to_string(i), "There", "York", "06"));
    }
    write_file(file, bytes);
    if (!raced_card.empty())
      book.before = [this, raced_card, raced_name](const std::string& method,
                                                   const std::string& path) -> std::optional<StoreAnswer> {
        if (method == "PUT" && path == book.path_of(raced_card) && !raced++)
          book.put(raced_card, card(raced_card, raced_name, "Tester", "Ripon", "0" + raced_name.substr(1)));
        return std::nullopt;
      };
  }

  // The sync killed after its `kill`-th server write (0: not), run again to
  // its end, and once more, which finds nothing to do: both sides' contents.
  std::pair<std::vector<std::string>, std::vector<std::string>> ending(long kill) {
    kill_after = kill;
    int status = sync();
    EXPECT_EQ(status, kill ? -1 : 0) << err;
    kill_after = 0;
    EXPECT_EQ(sync(), 0) << err;
    EXPECT_EQ(sync(), 0) << err;
    EXPECT_EQ(last_line(), synced("0 added here, 0 added there, 0 changed here, 0 changed there, 0 removed here, 0 removed there"));
    std::vector<std::string> here = records(), there;
    for (const auto& [path, text] : book.cards()) there.push_back(contents(text));
    std::sort(here.begin(), here.end()), std::sort(there.begin(), there.end());
    return {here, there};
  }
};

TEST(RunSweep, AKillAfterEachWriteOf30CardsEndsAsAnUninterruptedSync) {
  Sweep whole(30, 7);
  long writes = 0;
  whole.writes_seen = &writes;
  auto expected = whole.ending(0);
  ASSERT_GT(writes, 5);
  for (long kill = 1; kill <= writes; ++kill) {
    SCOPED_TRACE("killed after write " + std::to_string(kill));
    Sweep killed(30, 7);
    EXPECT_EQ(killed.ending(kill), expected);
  }
}

TEST(RunSweep, AKillAtARandomWriteOf200CardsEndsAsAnUninterruptedSync) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Sweep whole(200, seed);
    long writes = 0;
    whole.writes_seen = &writes;
    auto expected = whole.ending(0);
    ASSERT_GT(writes, 10);
    Sweep killed(200, seed);
    EXPECT_EQ(killed.ending(1 + static_cast<long>(std::mt19937(seed)() % static_cast<unsigned>(writes))), expected);
  }
}

}  // namespace
