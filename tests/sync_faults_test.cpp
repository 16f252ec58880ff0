// The sync against Radicale and Xandikos where an update used to be lost:
// cards removed elsewhere that the listing leaves out, a kill after a 412
// re-merge, a FILE cut inside a record, a damaged state and journal, and
// the advice of each refusal followed.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "dav_servers.h"
#include "fake_server.h"
#include "file_fixtures.h"
#include "records.h"

namespace {

const std::string binary = ADDRLIST_BINARY;
const std::string stepped = ADDRLIST_SYNC_STEPPED_BINARY;  // the sync with its steps open to tests

std::string card(const std::string& uid, const std::string& first, const std::string& last, const std::string& city,
                 const std::string& tel) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.4.1//EN\r\nN:" + last + ";" + first +
         ";;;\r\nFN:" + first + " " + last + "\r\nEMAIL;type=INTERNET;type=HOME:" + uid +
         "@example.org\r\nitem1.ADR;type=HOME:;;1 High St;" + city + ";;;\r\nitem1.X-ABADR:gb\r\nTEL;type=CELL:" + tel +
         "\r\nUID:" + uid + "\r\nEND:VCARD\r\n";
}

std::string last_line(const std::string& text) {
  std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

struct LostUpdates : testing::TestWithParam<ServerKind> {
  DavServer server{GetParam()};
  TempDir dir;
  std::string file = dir.path("people.dat");

  CommandResult run(const std::string& program, const std::vector<std::string>& options,
                    const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {"env", "NETRC=" + server.netrc(), "HOME=" + dir.path("")};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(program);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file);
    return run_command(argv, std::chrono::seconds(120));
  }
  CommandResult first_sync() { return run(binary, {"--sync=" + server.book_url()}); }
  CommandResult sync() { return run(binary, {"--sync"}); }
  [[nodiscard]] std::string synced(const std::string& counts) const {
    return "addrlist: synced " + file + " with " + server.book_url() + ": " + counts;
  }
  [[nodiscard]] std::string href(const std::string& name) const { return server.book_path() + name + ".vcf"; }
  void start(const std::vector<std::string>& names) {
    for (const std::string& name : names) server.put(name, card(name, name, "Tester", "Leeds", "0100"));
    CommandResult first = first_sync();
    ASSERT_EQ(first.status, 0) << first.err;
  }
  void edit_phone_here(const std::string& first, const std::string& phone) {
    std::vector<StoredRecord> all = read_records(file);
    std::string bytes;
    for (StoredRecord& r : all) {
      if (r.fields[field::First] == first) r.fields[field::Phone] = phone;
      bytes += record_image(r);
    }
    write_file(file, bytes);
  }
};

const std::string Idle = "0 added here, 0 added there, 0 changed here, 0 changed there, 0 removed here, 0 removed there";

// Six records sent up, three of their cards removed on another device: the
// listing from the token kept may leave them out (Xandikos does), and they
// are removed here at the next sync all the same.
TEST_P(LostUpdates, CardsMadeHereAndRemovedElsewhereAreRemovedHere) {
  std::string bytes;
  for (const char* name : {"Ann", "Ben", "Cat", "Dan", "Eve", "Fay"})
    bytes += record_image(make_address(name, "Tester", "", "Leeds", "", "", "0100"));
  write_file(file, bytes);
  CommandResult first = first_sync();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(last_line(first.err), synced("0 added here, 6 added there, 0 changed here, 0 changed there, 0 removed here, 0 removed there"));
  std::map<std::string, StoredCard> cards = server.cards();
  ASSERT_EQ(cards.size(), 6u);
  int removed = 0;
  for (const auto& [at, stored] : cards)
    if (removed < 3 && server.client().remove(at, stored.etag).status / 100 == 2) ++removed;
  ASSERT_EQ(removed, 3);
  CommandResult second = sync();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(last_line(second.err), synced("0 added here, 0 added there, 0 changed here, 0 changed there, 3 removed here, 0 removed there"));
  EXPECT_EQ(read_records(file).size(), 3u);
  CommandResult third = sync();
  EXPECT_EQ(last_line(third.err), synced(Idle));
}

// Another client edits the card just before this program's PUT; the 412 is
// merged and written again, and a SIGKILL comes right after that write. The
// next sync ends with the other edit kept on both sides.
TEST_P(LostUpdates, AKillAfterA412ReMergeKeepsTheOtherEdit) {
  start({"ada"});
  edit_phone_here("ada", "0999");
  std::string changed = server.card(href("ada")).text;
  changed.replace(changed.find("Leeds"), 5, "York");
  write_file(dir.path("changed.vcf"), changed);
  std::string other = "curl -s -f --netrc-file '" + server.netrc() + "' -X PUT -H 'Content-Type: text/vcard' " +
                      "--data-binary @'" + dir.path("changed.vcf") + "' '" + server.origin() + href("ada") + "'";
  CommandResult killed =
      run(stepped, {"--sync"}, {"ADDRLIST_SYNC_BEFORE_WRITES=" + other, "ADDRLIST_SYNC_KILL_AFTER_WRITES=1"});
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
  CommandResult next = sync();
  ASSERT_EQ(next.status, 0) << next.err;
  std::vector<StoredRecord> records = read_records(file);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fields[field::City], "York");
  EXPECT_EQ(records[0].fields[field::Phone], "0999");
  std::string now = server.card(href("ada")).text;
  EXPECT_NE(now.find("York"), std::string::npos) << now;
  EXPECT_NE(now.find("0999"), std::string::npos) << now;
  EXPECT_EQ(last_line(sync().err), synced(Idle));
}

// A FILE cut by one byte: refused as import refuses it, nothing written on
// either side; whole again, it syncs as before.
TEST_P(LostUpdates, AFileEndingInAPartRecordIsRefused) {
  start({"ada", "alan"});
  std::string whole = read_file(file), state = read_file(file + ".sync");
  std::map<std::string, std::string> etags = server.etags();
  write_file(file, whole.substr(0, whole.size() - 1));
  CommandResult cut = sync();
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "addrlist: " + file + " ends in a part record of 121 bytes; " + file + " is left as it was\n");
  EXPECT_EQ(read_file(file).size(), whole.size() - 1);
  EXPECT_EQ(read_file(file + ".sync"), state);
  EXPECT_EQ(server.etags(), etags);
  write_file(file, whole);
  EXPECT_EQ(last_line(sync().err), synced(Idle));
}

// A byte changed in the card copy the state keeps: refused with status 1,
// and the advice works: the state moved away, the next sync pairs records
// and cards by what they hold, duplicates nothing, and sends the phone
// edited here and not the damaged byte.
TEST_P(LostUpdates, ADamagedStateIsRefusedAndAFreshStartDuplicatesNothing) {
  start({"ada", "alan"});
  std::string state = read_file(file + ".sync");
  std::size_t at = state.find("ada@example.org");
  ASSERT_NE(at, std::string::npos);
  state[at + 6] = 'b';  // ada@exbmple.org
  write_file(file + ".sync", state);
  edit_phone_here("ada", "0999");
  CommandResult damaged = sync();
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.err, "addrlist: " + file +
                             ".sync is damaged: its checksum is not that of its bytes; move it away to sync afresh\n");
  std::filesystem::rename(file + ".sync", dir.path("people.dat.sync.damaged"));
  CommandResult fresh = first_sync();
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(last_line(fresh.err), synced("0 added here, 0 added there, 0 changed here, 1 changed there, 0 removed here, 0 removed there"));
  EXPECT_EQ(read_records(file).size(), 2u);
  std::map<std::string, StoredCard> cards = server.cards();
  ASSERT_EQ(cards.size(), 2u);
  std::string ada = cards.at(href("ada")).text;
  EXPECT_NE(ada.find("ada@example.org"), std::string::npos) << ada;
  EXPECT_NE(ada.find("0999"), std::string::npos) << ada;
  EXPECT_EQ(last_line(sync().err), synced(Idle));
}

// A journal left empty (as a kill at its first write once left it) is
// nothing to replay; one that is not a journal is refused, and moving the
// state away, as the refusal says, makes the next sync work.
TEST_P(LostUpdates, AnEmptyJournalIsNothingAndTheAdviceForADamagedOneWorks) {
  start({"ada"});
  write_file(file + ".sync.journal", "");
  CommandResult empty = sync();
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(last_line(empty.err), synced(Idle));
  EXPECT_FALSE(std::filesystem::exists(file + ".sync.journal"));
  write_file(file + ".sync.journal", "addrlist sync journal 0\nnot one\n");
  CommandResult damaged = sync();
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.err, "addrlist: " + file + ".sync is damaged: its journal is not one; move it away to sync afresh\n");
  std::filesystem::rename(file + ".sync", dir.path("people.dat.sync.damaged"));
  CommandResult fresh = first_sync();
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(last_line(fresh.err), synced(Idle));
  EXPECT_EQ(read_records(file).size(), 1u);
  EXPECT_EQ(server.cards().size(), 1u);
}

// Reads that fail while the listing works, through a proxy in front of the
// server: the sync ends with 1, and the card changed there and the one
// added there reach FILE at the next sync, though the server's listing
// from the token kept would not name them again.
TEST_P(LostUpdates, ACardThatCouldNotBeReadIsReadAtTheNextSync) {
  TempDir folder;
  ServerProcess proxy({"/usr/bin/python3", std::string(ADDRLIST_SOURCE_DIR) + "/tests/fault_proxy.py", folder.path(""),
                       server.origin()},
                      folder.path("log"));
  std::string through = "http://127.0.0.1:" + std::to_string(proxy.port()) + server.book_path();
  server.put("ada", card("ada", "ada", "Tester", "Leeds", "0100"));
  CommandResult first = run(binary, {"--sync=" + through});
  ASSERT_EQ(first.status, 0) << first.err;
  std::string changed = server.card(href("ada")).text;
  changed.replace(changed.find("Leeds"), 5, "York");
  server.put("ada", changed, server.card(href("ada")).etag);
  server.put("grace", card("grace", "grace", "Hopper", "Arlington", "0303"));
  write_file(folder.path("mode"), "failread");
  CommandResult failed = sync();
  EXPECT_EQ(failed.status, 1) << failed.err;
  write_file(folder.path("mode"), "pass");
  CommandResult next = sync();
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(last_line(next.err), "addrlist: synced " + file + " with " + through +
                                     ": 1 added here, 0 added there, 1 changed here, 0 changed there, 0 removed here, 0 removed there");
  std::vector<StoredRecord> records = read_records(file);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records_named(records, "Hopper").size(), 1u);
  EXPECT_EQ(records_named(records, "Tester").at(0).fields[field::City], "York");
}

// A server with no sync-collection but a getctag, as SabreDAV 1.8: a sync
// with nothing changed asks for the getctag, one request, and stops there;
// a card changed there changes the getctag, and the next sync reads it.
TEST(CtagServer, ASyncWithNothingChangedAsksForTheCtagOnly) {
  FakeServer server;
  server.set_mode("ctag");
  TempDir dir;
  std::string file = dir.path("people.dat");
  auto sync = [&](const std::string& option) {
    return run_command({"env", "HOME=" + dir.path(""), binary, option, file}, std::chrono::seconds(60));
  };
  auto requests = [&] {
    std::vector<std::string> asked;
    for (const std::string& line : server.requests()) asked.push_back(line.substr(0, line.rfind(' ')));
    return asked;
  };
  std::string synced = "addrlist: synced " + file + " with " + server.book_url() + ": ";
  CommandResult first = sync("--sync=" + server.book_url());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(last_line(first.err), synced + "3 added here, 0 added there, 0 changed here, 0 changed there, 0 removed here, 0 removed there");
  requests();
  for (int round = 0; round < 2; ++round) {
    CommandResult again = sync("--sync");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(last_line(again.err), synced + Idle);
    EXPECT_EQ(requests(), std::vector<std::string>{"PROPFIND /book/"});
  }
  DavClient other(server.origin(), "");
  HttpResponse card = other.get("/book/a.vcf");
  ASSERT_EQ(card.status, 200);
  std::string edited = card.body;
  std::size_t tel = edited.find("TEL;TYPE=CELL:");
  ASSERT_NE(tel, std::string::npos) << edited;
  edited.insert(tel + 14, "9");
  ASSERT_EQ(other.put("/book/a.vcf", edited, card.etag).status / 100, 2);
  requests();
  CommandResult changed = sync("--sync");
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(last_line(changed.err), synced + "0 added here, 0 added there, 1 changed here, 0 changed there, 0 removed here, 0 removed there");
}

INSTANTIATE_TEST_SUITE_P(Servers, LostUpdates, testing::Values(ServerKind::Radicale, ServerKind::Xandikos),
                         [](const testing::TestParamInfo<ServerKind>& kind) { return server_name(kind.param); });

}  // namespace
