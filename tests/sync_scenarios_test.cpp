// `addrlist --sync` against every server, with another device
// changing the same book: each case reads every card back from the server
// and every record of the file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dav_servers.h"
#include "file_fixtures.h"
#include "tmux.h"

namespace {

const std::string binary = ADDRLIST_BINARY;
const std::string stepped = ADDRLIST_SYNC_STEPPED_BINARY;  // the sync with its steps open to tests

// ---- Cards in the shapes phones and services write

// A picture's worth of base64 after `head`, folded the way Apple folds it.
std::string photo_property(const std::string& head = "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD") {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string line = head;
  unsigned state = 12345;
  for (int i = 0; i < 901; ++i) {  // to a whole number of base64 quads
    state = state * 1103515245 + 12345;
    line += digits[(state >> 16) % 64];
  }
  std::string folded;
  for (std::size_t at = 0; at < line.size(); at += 74) folded += (at ? "\r\n " : "") + line.substr(at, 74);
  return folded + "\r\n";
}

// An iPhone's card: a PHOTO, three phones (the preferred one grouped with
// its label), an EMAIL, a name suffix, X- properties.
const std::string Ada =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.4.1//EN\r\n"
    "N:Lovelace;Ada;Augusta;;Countess\r\nFN:Ada Lovelace\r\nORG:Analytical Engines Ltd;\r\n"
    "item1.TEL;type=CELL;type=VOICE;type=pref:07700 900123\r\nitem1.X-ABLabel:_$!<Mobile>!$_\r\n"
    "TEL;type=HOME;type=VOICE:020 7946 0018\r\nTEL;type=WORK;type=VOICE:020 7946 0999\r\n"
    "EMAIL;type=INTERNET;type=HOME;type=pref:ada@example.org\r\n"
    "item2.ADR;type=HOME;type=pref:;;12 St James's Square;London;;SW1Y 4JH;United Kingdom\r\n"
    "item2.X-ABADR:gb\r\nX-ABUID:0E5B8C52-3F0B-4B2A-9C7E-1D2E3F4A5B6C:ABPerson\r\n" +
    photo_property() + "UID:0E5B8C52-3F0B-4B2A-9C7E-1D2E3F4A5B6C\r\nEND:VCARD\r\n";

// Google's: labels in item groups, an escaped comma in the street.
const std::string Alan =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Alan Turing\r\nN:Turing;Alan;Mathison;;\r\n"
    "EMAIL;TYPE=INTERNET;TYPE=WORK:alan@example.com\r\nTEL;TYPE=CELL:0161 496 0000\r\n"
    "ADR;TYPE=HOME:;;Hollymeade\\, Adlington Road;Wilmslow;;SK9 4LZ;United Kingdom\r\n"
    "item1.URL:http\\://example.com/turing\r\nitem1.X-ABLabel:PROFILE\r\nNOTE:Met at the Ratio Club\r\n"
    "CATEGORIES:myContacts\r\nUID:3a5c9e1b0f2d4e6a\r\nEND:VCARD\r\n";

// DAVx5's on Android.
const std::string Grace =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:+//IDN bitfire.at//DAVx5/4.3.13-ose ez-vcard/0.11.3\r\n"
    "UID:9b1f3c2e-6d4a-4f8e-a1b2-c3d4e5f6a7b8\r\nFN:Grace Hoper\r\nN:Hoper;Grace;;;\r\n"
    "TEL;TYPE=cell:202-555-0101\r\nEMAIL;TYPE=work:grace@example.net\r\nREV:20240102T030405Z\r\nEND:VCARD\r\n";

// A street longer than the record's 39 characters.
const std::string LongStreet = "1234 Long Winding Road Through The Old Forest";
const std::string Ursula =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//macOS 14.4//EN\r\nN:Franklin;Ursula;;;\r\n"
    "FN:Ursula Franklin\r\nADR;TYPE=HOME:;;" + LongStreet + ";Springfield;IL;62704;USA\r\n"
    "TEL;TYPE=HOME:217 555 0147\r\nUID:c0ffee00-1111-2222-3333-444455556666\r\nEND:VCARD\r\n";

// A name the PC's code page has no letter for (Ł).
const std::string Lukasz =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Łukasiewicz;Łukasz;;;\r\nFN:Łukasz Łukasiewicz\r\n"
    "TEL;TYPE=CELL:+48 22 555 01\r\nUID:lukasz-lukasiewicz\r\nEND:VCARD\r\n";

// A vCard 4.0 from a phone: a data: URI PHOTO, a KIND, a text phone and a
// tel: URI one, two addresses; the name in Chinese.
const std::string Mei =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:-//Example Phone//Contacts 4.2//EN\r\n"
    "UID:urn:uuid:4f6c2a10-8d3e-4b7a-9c21-5e0f1a2b3c4d\r\nKIND:individual\r\nFN:王小明\r\nN:王;小明;;;\r\n"
    "TEL;TYPE=cell;PREF=1:+86 10 555 0188\r\nTEL;VALUE=uri;TYPE=work:tel:+86-21-5555-0199\r\n"
    "EMAIL;TYPE=work:xiaoming@example.cn\r\nADR;TYPE=home:;;建国路 88 号;北京;;100022;中国\r\n"
    "ADR;TYPE=work:;;世纪大道 100 号;上海;;200120;中国\r\n" +
    photo_property("PHOTO:data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAEAAAABACAYAAACqaXHeAAAA") +
    "END:VCARD\r\n";

// Google's, in Greek: a phone in a group with its label.
const std::string Eleni =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ελένη Παπαδοπούλου\r\nN:Παπαδοπούλου;Ελένη;;;\r\n"
    "item1.TEL:+30 210 5550123\r\nitem1.X-ABLabel:Κινητό\r\nEMAIL;TYPE=INTERNET:eleni@example.gr\r\n"
    "ADR;TYPE=HOME:;;Οδός Ερμού 12;Αθήνα;;105 63;Ελλάδα\r\nUID:6e1d0c9b8a7f4e3d\r\nEND:VCARD\r\n";

// macOS's, in Polish: a name with its prefix and a middle name, two kinds of
// phone, a work address in a group.
const std::string Zofia =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//macOS 14.4//EN\r\n"
    "N:Wańkowicz-Żółtowska;Zofia;Anna;prof. dr hab.;\r\nFN:prof. dr hab. Zofia Anna Wańkowicz-Żółtowska\r\n"
    "TEL;type=CELL;type=VOICE;type=pref:+48 601 555 017\r\nTEL;type=WORK;type=VOICE:+48 22 555 0170\r\n"
    "item1.ADR;type=WORK;type=pref:;;ul. Krakowskie Przedmieście 26/28;Warszawa;;00-927;Polska\r\n"
    "item1.X-ABADR:pl\r\nUID:a7b6c5d4-e3f2-4a1b-9c8d-7e6f5a4b3c2d\r\nEND:VCARD\r\n";

// A company as macOS writes one: an empty N, the FN the ORG.
const std::string Acme =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//macOS 14.4//EN\r\nN:;;;;\r\n"
    "FN:Acme Widgets GmbH\r\nORG:Acme Widgets GmbH;\r\nX-ABShowAs:COMPANY\r\n"
    "TEL;type=WORK;type=VOICE;type=pref:+49 30 555 0100\r\n"
    "ADR;type=WORK;type=pref:;;Friedrichstraße 123;Berlin;;10117;Deutschland\r\n"
    "UID:c1d2e3f4-acme-4b5c-8d9e-0f1a2b3c4d5e\r\nEND:VCARD\r\n";

// An old phone's 2.1: quoted-printable UTF-8 and a street continued by a
// trailing backslash.
const std::string Hans =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;Hans;;;\r\n"
    "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Hans M=C3=BCller\r\nTEL;CELL;VOICE:+49 89 555 0123\r\n"
    "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe 1;M=C3=BCnchen;;80331;Deutschland\r\n"
    "ADR;WORK:;;1 Main St\\\r\nApt 4;Springfield;IL;62704;USA\r\nUID:hans-mueller-21\r\nEND:VCARD\r\n";

// ---- Expectations

struct Counts {
  int added_here = 0, added_there = 0, changed_here = 0, changed_there = 0, removed_here = 0, removed_there = 0;
};

std::string summary(const std::string& file, const std::string& url, const Counts& n, int conflicts = 0) {
  std::string line = "addrlist: synced " + file + " with " + url + ": " + std::to_string(n.added_here) +
                     " added here, " + std::to_string(n.added_there) + " added there, " +
                     std::to_string(n.changed_here) + " changed here, " + std::to_string(n.changed_there) +
                     " changed there, " + std::to_string(n.removed_here) + " removed here, " +
                     std::to_string(n.removed_there) + " removed there";
  if (conflicts) line += ", " + std::to_string(conflicts) + " conflicts kept both ways";
  return line;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string last_line(const std::string& text) {
  std::vector<std::string> lines = lines_of(text);
  return lines.empty() ? "" : lines.back();
}

// The properties of `after` that are not in `before` and those of `before`
// that are gone, as "+NAME:value" and "-NAME:value" lines.
std::vector<std::string> difference(std::string_view before, std::string_view after) {
  std::vector<CardProperty> old_card = sorted_properties(before), new_card = sorted_properties(after);
  std::vector<CardProperty> gone, added;
  std::set_difference(old_card.begin(), old_card.end(), new_card.begin(), new_card.end(), std::back_inserter(gone));
  std::set_difference(new_card.begin(), new_card.end(), old_card.begin(), old_card.end(), std::back_inserter(added));
  std::vector<std::string> lines;
  lines.reserve(gone.size() + added.size());
  auto line = [](char sign, const CardProperty& p) {
    return sign + (p.group.empty() ? "" : p.group + ".") + p.name + p.params + ":" + p.value;
  };
  for (const CardProperty& p : gone) lines.push_back(line('-', p));
  for (const CardProperty& p : added) lines.push_back(line('+', p));
  return lines;
}

// The lines `difference` gives when the value of the property `name` in
// `card` went from `from` to `to`, in the server's own spelling of its
// group and parameters (Radicale rewrites them).
std::vector<std::string> value_change(std::string_view card, std::string_view name, const std::string& from,
                                      const std::string& to) {
  for (const CardProperty& p : parse_card(card))
    if (p.name == name && p.value == from) {
      std::string head = (p.group.empty() ? "" : p.group + ".") + p.name + p.params + ":";
      std::string gone = "-", added = "+";
      gone += head;
      gone += from;
      added += head;
      added += to;
      return {gone, added};
    }
  return {"no " + std::string(name) + ":" + from + " in the card"};
}

std::array<std::string, 7> fields(const std::string& first, const std::string& last, const std::string& street,
                                  const std::string& city, const std::string& state, const std::string& zip,
                                  const std::string& phone) {
  return {first, last, street, city, state, zip, phone};
}

// ---- The fixture: a server with an empty book, and FILE in a folder

struct Sync : testing::TestWithParam<ServerKind> {
  DavServer server{GetParam()};
  TempDir dir;
  std::string file = dir.path("people.dat");

  // `addrlist` with these options and FILE, the login from the server's netrc.
  CommandResult addrlist(const std::vector<std::string>& options, const std::vector<std::string>& env = {},
                         std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::vector<std::string> argv = {"env", "NETRC=" + server.netrc(), "HOME=" + dir.path("")};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(binary);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file);
    return run_command(argv, limit);
  }
  CommandResult first_sync() { return addrlist({"--sync=" + server.book_url()}); }
  CommandResult sync(const std::vector<std::string>& env = {}) { return addrlist({"--sync"}, env); }
  // The sync stopped or raced at a step of its run, by its test build.
  CommandResult stepped_sync(const std::vector<std::string>& env) {
    std::vector<std::string> argv = {"env", "NETRC=" + server.netrc(), "HOME=" + dir.path("")};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {stepped, "--sync", file});
    return run_command(argv, std::chrono::seconds(120));
  }
  [[nodiscard]] std::string synced(const Counts& counts, int conflicts = 0) const {
    return summary(file, server.book_url(), counts, conflicts);
  }

  [[nodiscard]] std::string href(const std::string& name) const { return server.book_path() + name + ".vcf"; }
  [[nodiscard]] std::vector<StoredRecord> records() const { return read_records(file); }
  // FILE rewritten with these records, ids and all.
  void write_records(const std::vector<StoredRecord>& records) const {
    std::string bytes;
    for (const StoredRecord& record : records) bytes += record_image(record);
    write_file(file, bytes);
  }
  // The one record of FILE with this last name; fails the test when there
  // is not exactly one.
  [[nodiscard]] StoredRecord record(std::string_view last) const {
    std::vector<StoredRecord> found = records_named(records(), last);
    EXPECT_EQ(found.size(), 1u) << "records named " << last;
    return found.empty() ? StoredRecord{} : found.front();
  }
  // FILE with the record of this last name changed by `edit`, id kept.
  template <typename Edit>
  void edit_here(std::string_view last, Edit edit) const {
    std::vector<StoredRecord> all = records();
    int edited = 0;
    for (StoredRecord& r : all)
      if (r.fields[field::Last] == last) edit(r), ++edited;
    ASSERT_EQ(edited, 1) << "records named " << last;
    write_records(all);
  }
  void remove_here(std::string_view last) const {
    std::vector<StoredRecord> all = records();
    std::erase_if(all, [&](const StoredRecord& r) { return r.fields[field::Last] == last; });
    write_records(all);
  }
  // The other device replaces `from` by `to` in the card at `name`.
  void edit_there(const std::string& name, const std::string& from, const std::string& to) {
    StoredCard card = server.card(href(name));
    std::size_t at = card.text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in\n" << card.text;
    card.text.replace(at, from.size(), to);
    HttpResponse put = server.client().put(href(name), card.text, card.etag);
    ASSERT_TRUE(put.status == 201 || put.status == 204) << put.status << put.body;
  }
  void remove_there(const std::string& name) {
    HttpResponse removed = server.client().remove(href(name), server.card(href(name)).etag);
    ASSERT_TRUE(removed.status == 200 || removed.status == 204) << removed.status;
  }
  // A first sync of these cards into a missing FILE, which must succeed.
  void start_with(const std::vector<std::pair<std::string, std::string>>& cards) {
    for (const auto& [name, card] : cards) server.put(name, card);
    CommandResult first = first_sync();
    ASSERT_EQ(first.status, 0) << first.err;
  }
  // Ids are non-zero and unique.
  void expect_ids_sound() const {
    std::vector<StoredRecord> all = records();
    std::set<std::uint32_t> ids;
    std::size_t unset = 0;
    for (const StoredRecord& r : all) {
      unset += r.id == 0;
      ids.insert(r.id);
    }
    EXPECT_EQ(unset, 0u) << "records without an id";
    EXPECT_EQ(ids.size(), all.size()) << "ids repeat";
  }
};

// ---- A first sync

TEST_P(Sync, AnEmptyFileTakesTheServersCardsAndLeavesThemAsTheyWere) {
  server.put("ada", Ada);
  server.put("alan", Alan);
  auto before = server.cards();
  EXPECT_FALSE(std::filesystem::exists(file));
  CommandResult first = first_sync();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(last_line(first.err), synced({.added_here = 2}));
  auto all = records();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].fields, fields("Ada", "Lovelace", "12 St James's Square", "London", "", "SW1Y 4JH", "07700 900123"));
  EXPECT_EQ(all[1].fields,
            fields("Alan", "Turing", "Hollymeade, Adlington Road", "Wilmslow", "", "SK9 4LZ", "0161 496 0000"));
  expect_ids_sound();
  auto after = server.cards();
  ASSERT_EQ(after.size(), 2u);
  for (const auto& [at, card] : before) {
    EXPECT_EQ(after.at(at).text, card.text) << at << " was rewritten";
    EXPECT_EQ(after.at(at).etag, card.etag) << at;
  }
  struct stat state {};
  ASSERT_EQ(stat((file + ".sync").c_str(), &state), 0);
  EXPECT_EQ(state.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(file + ".sync.journal"));
  if (!server.login().empty()) {
    std::string password = server.login().substr(server.login().find(':') + 1);
    EXPECT_EQ(read_file(file + ".sync").find(password), std::string::npos) << "the password is in the state";
  }

  std::string bytes = read_file(file);
  struct stat data {};
  ASSERT_EQ(stat(file.c_str(), &data), 0);
  CommandResult again = sync();
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(last_line(again.err), synced({}));
  EXPECT_EQ(read_file(file), bytes);
  struct stat unchanged {};
  ASSERT_EQ(stat(file.c_str(), &unchanged), 0);
  // A rewrite would make an open program's Save ask whether to replace it.
  EXPECT_EQ(unchanged.st_ino, data.st_ino) << "FILE was written when nothing changed";
  EXPECT_EQ(unchanged.st_mtim.tv_nsec, data.st_mtim.tv_nsec) << "FILE was written when nothing changed";
  EXPECT_EQ(server.cards().size(), 2u);
  for (const auto& [at, card] : server.cards()) EXPECT_EQ(card.etag, before.at(at).etag) << at;
}

TEST_P(Sync, AFirstSyncWithBothSidesFullJoinsTheEqualContactAndRemovesNothing) {
  server.put("grace", Grace);
  server.put("ada", Ada);
  write_file(file, record_image(make_address("Grace", "Hoper", "", "", "", "", "202-555-0101")) +
                       record_image(make_address("Edsger", "Dijkstra", "Plantage Muidergracht 24", "Amsterdam", "",
                                                 "1018 TV", "020 525 1111")));
  auto before = server.cards();
  CommandResult first = first_sync();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(last_line(first.err), synced({.added_here = 1, .added_there = 1}));
  auto all = records();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(records_named(all, "Dijkstra").size(), 1u);
  EXPECT_EQ(records_named(all, "Hoper").size(), 1u);
  EXPECT_EQ(records_named(all, "Lovelace").size(), 1u);
  expect_ids_sound();
  auto cards = server.cards();
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards.at(href("grace")).text, before.at(href("grace")).text);
  EXPECT_EQ(cards.at(href("ada")).text, before.at(href("ada")).text);
  cards.erase(href("grace"));
  cards.erase(href("ada"));
  const auto& [made_at, made] = *cards.begin();
  auto card = parse_card(made.text);
  EXPECT_EQ(value_of(card, "VERSION"), "3.0");
  EXPECT_EQ(value_of(card, "N").substr(0, 16), "Dijkstra;Edsger;");
  EXPECT_EQ(value_of(card, "FN"), "Edsger Dijkstra");
  EXPECT_EQ(made_at, server.book_path() + value_of(card, "UID") + ".vcf");
  EXPECT_FALSE(value_of(card, "PRODID").empty());
  EXPECT_NE(value_of(card, "ADR").find("Plantage Muidergracht 24;Amsterdam;;1018 TV"), std::string::npos);
  EXPECT_EQ(value_of(card, "TEL"), "020 525 1111");
}

// ---- One side changed

TEST_P(Sync, APhoneEditedHereChangesOnlyThatPhoneOfTheCard) {
  start_with({{"ada", Ada}});
  std::uint32_t id = record("Lovelace").id;
  std::string before = server.cards().at(href("ada")).text;
  edit_here("Lovelace", [](StoredRecord& r) { r.fields[field::Phone] = "07700 900999"; });
  CommandResult second = sync();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(last_line(second.err), synced({.changed_there = 1}));
  auto cards = server.cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(difference(before, cards.at(href("ada")).text), value_change(before, "TEL", "07700 900123", "07700 900999"));
  EXPECT_EQ(record("Lovelace").fields[field::Phone], "07700 900999");
  EXPECT_EQ(record("Lovelace").id, id);
}

TEST_P(Sync, AnEditThereReachesTheRecord) {
  start_with({{"ada", Ada}, {"alan", Alan}});
  std::uint32_t id = record("Turing").id;
  edit_there("alan", "Wilmslow", "Manchester");
  std::string etag = server.cards().at(href("alan")).etag;
  CommandResult second = sync();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(last_line(second.err), synced({.changed_here = 1}));
  EXPECT_EQ(record("Turing").fields,
            fields("Alan", "Turing", "Hollymeade, Adlington Road", "Manchester", "", "SK9 4LZ", "0161 496 0000"));
  EXPECT_EQ(record("Turing").id, id);
  EXPECT_EQ(record("Lovelace").fields[field::City], "London");
  EXPECT_EQ(server.cards().at(href("alan")).etag, etag) << "the card was written back";
}

TEST_P(Sync, ALastNameCorrectedHereIsTheSameCard) {
  start_with({{"grace", Grace}});
  std::string before = server.cards().at(href("grace")).text;
  edit_here("Hoper", [](StoredRecord& r) { r.fields[field::Last] = "Hopper"; });
  CommandResult second = sync();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(last_line(second.err), synced({.changed_there = 1}));
  auto cards = server.cards();
  ASSERT_EQ(cards.size(), 1u);
  auto card = parse_card(cards.at(href("grace")).text);
  EXPECT_EQ(value_of(card, "N"), "Hopper;Grace;;;");
  EXPECT_EQ(value_of(card, "FN"), "Grace Hopper");
  EXPECT_EQ(value_of(card, "UID"), "9b1f3c2e-6d4a-4f8e-a1b2-c3d4e5f6a7b8");
  EXPECT_EQ(value_of(card, "EMAIL"), "grace@example.net");
  std::vector<std::string> changes = value_change(before, "FN", "Grace Hoper", "Grace Hopper");
  std::vector<std::string> name = value_change(before, "N", "Hoper;Grace;;;", "Hopper;Grace;;;");
  changes.insert(changes.begin() + 1, name[0]);
  changes.push_back(name[1]);
  EXPECT_EQ(difference(before, cards.at(href("grace")).text), changes);
  EXPECT_EQ(records().size(), 1u);
}

// Cards of every shape on one book, one field edited here at a time: after
// each sync every card is read back, and only the property that holds the
// edited field differs from what the card was.
struct FieldEdit {
  std::string card, phone;  // the card's name and its phone before the edit
  std::size_t field;
  std::string value;
  std::set<std::string> changed;  // the properties that may differ
};

// The cards, with the servers that refuse one: Radicale and SabreDAV take
// no line continued by a backslash, Cyrus no vCard 2.1.
struct ShapedCard {
  std::string name, text;
  std::vector<ServerKind> refused_by = {};
};

const std::vector<ShapedCard>& shaped_cards() {
  static const std::vector<ShapedCard> cards = {
      {"ada", Ada}, {"ursula", Ursula}, {"lukasz", Lukasz}, {"mei", Mei}, {"eleni", Eleni}, {"zofia", Zofia},
      {"acme", Acme},
      {"hans", Hans, {ServerKind::Radicale, ServerKind::SabreDav, ServerKind::SabreDavDigest, ServerKind::Cyrus}},
  };
  return cards;
}

struct ShapedCards : Sync {
  // The cards this server took, put and synced once.
  void start() {
    for (const ShapedCard& card : shaped_cards()) {
      bool refused = std::find(card.refused_by.begin(), card.refused_by.end(), GetParam()) != card.refused_by.end();
      HttpResponse put = server.client().put(href(card.name), card.text);
      if (refused) {
        EXPECT_GE(put.status, 400) << card.name << " was taken";
        continue;
      }
      ASSERT_TRUE(put.status == 201 || put.status == 204) << card.name << ": " << put.status << " " << put.body;
      taken.insert(card.name);
    }
    CommandResult first = first_sync();
    ASSERT_EQ(first.status, 0) << first.err;
  }

  // Each edit in turn, the whole book compared after each.
  void edit_one_at_a_time(const std::vector<FieldEdit>& edits) {
    auto before = server.cards();
    for (const FieldEdit& edit : edits) {
      if (!taken.count(edit.card)) continue;
      SCOPED_TRACE(edit.card + ": field " + std::to_string(edit.field) + " to " + edit.value);
      std::vector<StoredRecord> all = records();
      // A phone too long for the record is kept without its spaces.
      auto digits = [](std::string phone) {
        std::erase(phone, ' ');
        return phone;
      };
      auto edited = std::find_if(all.begin(), all.end(), [&](const StoredRecord& r) {
        return digits(r.fields[field::Phone]) == digits(edit.phone);
      });
      ASSERT_NE(edited, all.end()) << "no record with the phone " << edit.phone << " in "
                                   << testing::PrintToString(all);
      edited->fields[edit.field] = edit.value;
      write_records(all);
      CommandResult synced_now = sync();
      ASSERT_EQ(synced_now.status, 0) << synced_now.err;
      EXPECT_EQ(last_line(synced_now.err), synced({.changed_there = 1}));
      auto after = server.cards();
      ASSERT_EQ(after.size(), before.size());
      for (const auto& [at, card] : before) {
        if (at != href(edit.card)) {
          EXPECT_EQ(after.at(at).text, card.text) << at << " was rewritten";
          continue;
        }
        std::vector<std::string> changes = difference(card.text, after.at(at).text);
        std::set<std::string> gone;
        for (const std::string& line : changes) {
          std::string name = parse_card(line.substr(1)).at(0).name;
          // DAViCal sets the REV of every card it takes.
          if (name == "REV" && GetParam() == ServerKind::Davical) continue;
          EXPECT_TRUE(edit.changed.count(name)) << line << "\nin\n" << after.at(at).text;
          if (line.starts_with("-")) {
            EXPECT_TRUE(gone.insert(name).second) << "two lines " << name << " changed";
          }
        }
        EXPECT_EQ(gone, edit.changed) << "the edit did not reach the card\n" << after.at(at).text;
      }
      before = std::move(after);
    }
  }

  std::set<std::string> taken;
};

TEST_P(ShapedCards, AnEditHereChangesOnlyItsPropertyOfTheCard) {
  start();
  EXPECT_EQ(record("Franklin").fields[field::Street], LongStreet.substr(0, 39));
  EXPECT_EQ(record("Lukasiewicz").fields[field::First], "Lukasz");
  auto first = server.cards();
  CommandResult unchanged = sync();
  ASSERT_EQ(unchanged.status, 0) << unchanged.err;
  for (const auto& [at, card] : server.cards()) EXPECT_EQ(card.text, first.at(at).text) << at << " was rewritten";
  edit_one_at_a_time({
      {"ada", "07700 900123", field::Phone, "07700 900999", {"TEL"}},
      {"ada", "07700 900999", field::City, "Westminster", {"ADR"}},
      // A street longer than the record's is not cut by an edit of the phone.
      {"ursula", "217 555 0147", field::Phone, "217 555 0199", {"TEL"}},
      // Nor a name the PC cannot spell.
      {"lukasz", "+48 22 555 01", field::Phone, "+48 22 555 02", {"TEL"}},
      {"mei", "+86 10 555 0188", field::Phone, "+86 1055550177", {"TEL"}},
      {"eleni", "+30 210 5550123", field::Phone, "+30 2105550124", {"TEL"}},
      {"zofia", "+48 601 555 017", field::Phone, "+48 601555018", {"TEL"}},
      {"acme", "+49 30 555 0100", field::Phone, "+49 305550111", {"TEL"}},
      {"hans", "+49 89 555 0123", field::Phone, "+49 895550124", {"TEL"}},
  });
}

// An edit of one part of a name writes that part; the others keep the
// server's bytes, though the record holds them cut or spelt in its code page,
// and FN is the old one with the edited part replaced.
TEST_P(ShapedCards, AnEditedPartOfANameLeavesTheOthersAsTheyWere) {
  start();
  struct NameEdit {
    std::string card, phone;
    std::size_t field;
    std::string value, n, fn;
  } edits[] = {
      {"lukasz", "+48 22 555 01", field::Last, "Nowak", "Nowak;Łukasz;;;", "Łukasz Nowak"},
      {"zofia", "+48 601 555 017", field::First, "Zosia", "Wańkowicz-Żółtowska;Zosia;Anna;prof. dr hab.;",
       "prof. dr hab. Zosia Anna Wańkowicz-Żółtowska"},
      {"eleni", "+30 210 5550123", field::Last, "Papadopoulou", "Papadopoulou;Ελένη;;;", "Ελένη Papadopoulou"},
  };
  for (const NameEdit& edit : edits) {
    edit_one_at_a_time({{edit.card, edit.phone, edit.field, edit.value, {"N", "FN"}}});
    auto card = parse_card(server.card(href(edit.card)).text);
    EXPECT_EQ(value_of(card, "N"), edit.n) << edit.card;
    EXPECT_EQ(value_of(card, "FN"), edit.fn) << edit.card;
  }
}

// A 2.1 card's address edited here is written as 2.1 writes it, its other
// address, continued by a backslash, left as it was.
TEST_P(ShapedCards, AnAddressEditedInA21CardKeepsItsEncoding) {
  start();
  if (!taken.count("hans")) return;
  edit_one_at_a_time({{"hans", "+49 89 555 0123", field::City, "Augsburg", {"ADR"}}});
  std::string text = server.card(href("hans")).text;
  std::string joined = text;  // without the soft line breaks of quoted-printable
  for (std::size_t at; (at = joined.find("=\r\n")) != std::string::npos;) joined.erase(at, 3);
  EXPECT_NE(joined.find(";;Hauptstra=C3=9Fe 1;Augsburg;;80331;Deutschland"), std::string::npos) << text;
}

// A vCard 4.0 card stays 4.0 on the server, whatever version the server
// hands out when none is asked for (Cyrus gives 3.0).
TEST_P(ShapedCards, AFourPointZeroCardStaysFourPointZero) {
  start();
  auto stored = [&] {
    HttpResponse got = server.client().request("GET", href("mei"), {}, {"Accept: text/vcard; version=4.0"});
    EXPECT_EQ(got.status, 200);
    return got.body;
  };
  std::string before = stored();
  ASSERT_EQ(value_of(parse_card(before), "VERSION"), "4.0");
  edit_one_at_a_time({{"mei", "+86 10 555 0188", field::Phone, "+86 1055550177", {"TEL"}}});
  std::string after = stored();
  std::vector<std::string> changes = difference(before, after);
  std::erase_if(changes, [](const std::string& line) { return line.substr(1).starts_with("REV:"); });
  EXPECT_EQ(changes, value_change(before, "TEL", "+86 10 555 0188", "+86 1055550177"));
}

TEST_P(Sync, AnAddressFilledHereGivesTheCardAHomeAddress) {
  start_with({{"grace", Grace}});
  std::string before = server.card(href("grace")).text;
  edit_here("Hoper", [](StoredRecord& r) {
    r.fields[field::Street] = "1 Navy Way";
    r.fields[field::City] = "Arlington";
    r.fields[field::State] = "VA";
    r.fields[field::Zip] = "22202";
  });
  CommandResult second = sync();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(last_line(second.err), synced({.changed_there = 1}));
  std::string after = server.card(href("grace")).text;
  std::vector<std::string> changes = difference(before, after);
  ASSERT_EQ(changes.size(), 1u) << testing::PrintToString(changes);
  std::vector<CardProperty> addresses = properties(parse_card(after), "ADR");
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_NE(addresses[0].params.find("HOME"), std::string::npos) << addresses[0].params;
  EXPECT_TRUE(addresses[0].value.starts_with(";;1 Navy Way;Arlington;VA;22202")) << addresses[0].value;
}

TEST_P(Sync, ExportGivesEveryCardAUid) {
  start_with({{"ada", Ada}});
  std::vector<StoredRecord> all = records();
  StoredRecord added;
  added.fields = fields("Edsger", "Dijkstra", "", "Nuenen", "", "", "");
  all.push_back(added);
  write_records(all);
  CommandResult once = run_command({binary, "--export=vcard", file});
  CommandResult twice = run_command({binary, "--export=vcard", file});
  ASSERT_EQ(once.status, 0) << once.err;
  EXPECT_EQ(once.out, twice.out);
  std::vector<std::string> uids;
  std::size_t at = 0;
  while ((at = once.out.find("\r\nUID:", at)) != std::string::npos) {
    at += 6;
    uids.push_back(once.out.substr(at, once.out.find('\r', at) - at));
  }
  ASSERT_EQ(uids.size(), 2u) << once.out;
  EXPECT_EQ(std::count(uids.begin(), uids.end(), "0E5B8C52-3F0B-4B2A-9C7E-1D2E3F4A5B6C"), 1)
      << "the server's UID for the record the state knows";
  EXPECT_NE(uids[0], uids[1]);
}

// ---- Both sides changed

TEST_P(Sync, EditsOfDifferentFieldsOnBothSidesAreBothKept) {
  start_with({{"ada", Ada}});
  edit_here("Lovelace", [](StoredRecord& r) { r.fields[field::Phone] = "07700 900999"; });
  edit_there("ada", "London", "Marylebone");
  std::string before = server.cards().at(href("ada")).text;
  CommandResult second = sync();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(last_line(second.err), synced({.changed_here = 1, .changed_there = 1}));
  EXPECT_EQ(record("Lovelace").fields,
            fields("Ada", "Lovelace", "12 St James's Square", "Marylebone", "", "SW1Y 4JH", "07700 900999"));
  auto cards = server.cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(difference(before, cards.at(href("ada")).text), value_change(before, "TEL", "07700 900123", "07700 900999"));
}

TEST_P(Sync, EditsOfTheSameFieldOnBothSidesAreKeptAsTwo) {
  start_with({{"ada", Ada}});
  std::uint32_t id = record("Lovelace").id;
  edit_here("Lovelace", [](StoredRecord& r) { r.fields[field::Phone] = "07700 900111"; });
  edit_there("ada", "07700 900123", "07700 900222");
  std::string there = server.cards().at(href("ada")).text;
  CommandResult second = sync();
  ASSERT_EQ(second.status, 3) << second.err;
  std::vector<std::string> lines = lines_of(second.err);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "addrlist: conflict: Ada Lovelace: phone changed here and on the server; both kept");
  EXPECT_NE(last_line(second.err).find(", 1 conflicts kept both ways"), std::string::npos) << second.err;
  auto kept = records_named(records(), "Lovelace");
  ASSERT_EQ(kept.size(), 2u);
  std::set<std::string> phones = {kept[0].fields[field::Phone], kept[1].fields[field::Phone]};
  EXPECT_EQ(phones, (std::set<std::string>{"07700 900111", "07700 900222"}));
  for (const StoredRecord& r : kept) {
    if (r.fields[field::Phone] == "07700 900222") {
      EXPECT_EQ(r.id, id) << "the server's version keeps the id";
    }
  }
  expect_ids_sound();
  auto cards = server.cards();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards.at(href("ada")).text, there) << "the server's version stays as it is";
  cards.erase(href("ada"));
  const auto& [copy_at, copy] = *cards.begin();
  auto card = parse_card(copy.text);
  EXPECT_NE(value_of(card, "UID"), "0E5B8C52-3F0B-4B2A-9C7E-1D2E3F4A5B6C");
  EXPECT_EQ(copy_at, server.book_path() + value_of(card, "UID") + ".vcf");
  std::vector<std::string> changes = difference(there, copy.text);
  std::erase_if(changes, [](const std::string& line) { return line.starts_with("-UID:") || line.starts_with("+UID:"); });
  EXPECT_EQ(changes, value_change(there, "TEL", "07700 900222", "07700 900111"))
      << "the local version is a copy of the server's card";
  CommandResult third = sync();
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(last_line(third.err), synced({}));
}

TEST_P(Sync, ARecordRemovedHereComesBackWhenTheCardChangedThere) {
  start_with({{"ada", Ada}, {"alan", Alan}});
  remove_here("Turing");
  edit_there("alan", "0161 496 0000", "0161 496 0777");
  std::string there = server.cards().at(href("alan")).text;
  CommandResult second = sync();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(last_line(second.err), synced({.added_here = 1}));
  EXPECT_EQ(record("Turing").fields[field::Phone], "0161 496 0777");
  EXPECT_EQ(server.cards().at(href("alan")).text, there);
  EXPECT_EQ(server.cards().size(), 2u);
}

TEST_P(Sync, ACardRemovedThereIsMadeAgainWhenTheRecordChangedHere) {
  start_with({{"ada", Ada}, {"alan", Alan}});
  std::string before = server.cards().at(href("alan")).text;
  remove_there("alan");
  edit_here("Turing", [](StoredRecord& r) { r.fields[field::Phone] = "0161 496 0888"; });
  CommandResult second = sync();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(last_line(second.err), synced({.added_there = 1}));
  auto cards = server.cards();
  ASSERT_EQ(cards.size(), 2u);
  ASSERT_EQ(cards.count(href("alan")), 1u) << "the card is made again at its old href";
  EXPECT_EQ(difference(before, cards.at(href("alan")).text),
            value_change(before, "TEL", "0161 496 0000", "0161 496 0888"));
  EXPECT_EQ(records().size(), 2u);
}

TEST_P(Sync, ARemovalOnOneSideIsMadeOnTheOther) {
  start_with({{"ada", Ada}, {"alan", Alan}, {"grace", Grace}, {"ursula", Ursula}});
  remove_here("Turing");
  remove_there("grace");
  CommandResult second = sync();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(last_line(second.err), synced({.removed_here = 1, .removed_there = 1}));
  auto all = records();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].fields[field::Last], "Franklin");
  EXPECT_EQ(all[1].fields[field::Last], "Lovelace");
  auto cards = server.cards();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards.count(href("ada")), 1u);
  EXPECT_EQ(cards.count(href("ursula")), 1u);
}

TEST_P(Sync, ARecordAddedHereBecomesACardThere) {
  start_with({{"ada", Ada}});
  std::vector<StoredRecord> all = records();
  StoredRecord added;
  added.fields = fields("Edsger", "Dijkstra", "", "Nuenen", "", "", "");
  all.push_back(added);
  write_records(all);
  CommandResult second = sync();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(last_line(second.err), synced({.added_there = 1}));
  expect_ids_sound();
  auto cards = server.cards();
  ASSERT_EQ(cards.size(), 2u);
  cards.erase(href("ada"));
  auto card = parse_card(cards.begin()->second.text);
  EXPECT_EQ(value_of(card, "FN"), "Edsger Dijkstra");
  EXPECT_NE(value_of(card, "ADR").find(";Nuenen;"), std::string::npos);
  EXPECT_TRUE(properties(card, "TEL").empty()) << "no empty phone is sent";
}

// ---- Guards before removals

TEST_P(Sync, AnEmptiedFileRemovesNothingUnlessForced) {
  start_with({{"ada", Ada}, {"alan", Alan}});
  auto before = server.cards();
  write_file(file, "");
  CommandResult guarded = sync();
  EXPECT_EQ(guarded.status, 1) << guarded.err;
  EXPECT_EQ(last_line(guarded.err),
            "addrlist: the sync would remove 0 here and 2 on the server; addrlist --sync --force-delete " + file +
                " lets it");
  EXPECT_EQ(server.cards().size(), 2u);
  for (const auto& [at, card] : server.cards()) EXPECT_EQ(card.etag, before.at(at).etag);
  EXPECT_EQ(read_file(file), "");
  CommandResult forced = addrlist({"--sync", "--force-delete"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(last_line(forced.err), synced({.removed_there = 2}));
  EXPECT_TRUE(server.cards().empty());
}

TEST_P(Sync, AnEmptiedBookRemovesNothingHere) {
  start_with({{"ada", Ada}, {"alan", Alan}});
  std::string bytes = read_file(file);
  remove_there("ada");
  remove_there("alan");
  CommandResult guarded = sync();
  EXPECT_EQ(guarded.status, 1) << guarded.err;
  EXPECT_EQ(last_line(guarded.err),
            "addrlist: the sync would remove 2 here and 0 on the server; addrlist --sync --force-delete " + file +
                " lets it");
  EXPECT_EQ(read_file(file), bytes);
  EXPECT_TRUE(server.cards().empty());
}

TEST_P(Sync, RemovingMoreThanHalfNeedsForce) {
  start_with({{"ada", Ada}, {"alan", Alan}, {"grace", Grace}});
  remove_here("Turing");
  remove_here("Hoper");
  CommandResult guarded = sync();
  EXPECT_EQ(guarded.status, 1) << guarded.err;
  EXPECT_EQ(last_line(guarded.err),
            "addrlist: the sync would remove 0 here and 2 on the server; addrlist --sync --force-delete " + file +
                " lets it");
  EXPECT_EQ(server.cards().size(), 3u);
  EXPECT_EQ(records().size(), 1u);
  CommandResult forced = addrlist({"--force-delete", "--sync"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(last_line(forced.err), synced({.removed_there = 2}));
  auto cards = server.cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards.count(href("ada")), 1u);
}

// ---- Interruptions and races

TEST_P(Sync, ACardChangedBetweenListingAndWritingIsMergedAgain) {
  start_with({{"ada", Ada}});
  edit_here("Lovelace", [](StoredRecord& r) { r.fields[field::Phone] = "07700 900999"; });
  StoredCard card = server.cards().at(href("ada"));
  std::string changed = card.text;
  changed.replace(changed.find("London"), 6, "Marylebone");
  write_file(dir.path("changed.vcf"), changed);
  // The other device writes between the sync's plan and its first write.
  std::string other = "curl -s -f " + std::string(server.digest() ? "--digest " : "") + "--netrc-file '" +
                      server.netrc() + "' -X PUT -H 'Content-Type: text/vcard' " +
                      "--data-binary @'" + dir.path("changed.vcf") + "' '" + server.origin() + href("ada") + "'";
  CommandResult second = stepped_sync({"ADDRLIST_SYNC_BEFORE_WRITES=" + other});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(record("Lovelace").fields,
            fields("Ada", "Lovelace", "12 St James's Square", "Marylebone", "", "SW1Y 4JH", "07700 900999"));
  auto cards = server.cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(difference(changed, cards.at(href("ada")).text),
            value_change(changed, "TEL", "07700 900123", "07700 900999"));
  CommandResult third = sync();
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(last_line(third.err), synced({}));
}

TEST_P(Sync, ASignalBeforeTheWritesStopsTheSyncAndTheNextCompletesIt) {
  start_with({{"ada", Ada}});
  std::string phone = "07700 900123";
  for (const char* signal : {"TERM", "INT", "HUP"}) {
    std::string before = server.card(href("ada")).text;
    std::string edited = "07700 9001" + std::to_string(signal[0] % 10) + std::to_string(signal[1] % 10);
    edit_here("Lovelace", [&](StoredRecord& r) { r.fields[field::Phone] = edited; });
    // The seam's shell is a child of the sync.
    CommandResult stopped = stepped_sync({"ADDRLIST_SYNC_BEFORE_WRITES=kill -" + std::string(signal) + " $PPID"});
    EXPECT_EQ(stopped.status, 1) << signal << ": " << stopped.err;
    EXPECT_EQ(last_line(stopped.err), "addrlist: the sync of " + file + " was stopped; the next sync completes it")
        << signal;
    EXPECT_EQ(server.card(href("ada")).text, before) << signal;
    EXPECT_EQ(record("Lovelace").fields[field::Phone], edited) << signal;
    CommandResult next = sync();
    ASSERT_EQ(next.status, 0) << signal << ": " << next.err;
    EXPECT_EQ(last_line(next.err), synced({.changed_there = 1})) << signal;
    EXPECT_EQ(difference(before, server.card(href("ada")).text), value_change(before, "TEL", phone, edited)) << signal;
    phone = edited;
  }
}

TEST_P(Sync, ASecondSyncOfTheSameFileWaitsForNoOne) {
  start_with({{"ada", Ada}});
  edit_here("Lovelace", [](StoredRecord& r) { r.fields[field::Phone] = "07700 900999"; });
  // The second sync runs while the first holds the lock, before its writes.
  std::string second = "NETRC='" + server.netrc() + "' '" + binary + "' --sync '" + file + "' 2>'" +
                       dir.path("second.err") + "'; echo $? >'" + dir.path("second.status") + "'";
  CommandResult first = stepped_sync({"ADDRLIST_SYNC_BEFORE_WRITES=" + second});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(read_file(dir.path("second.status")), "1\n");
  EXPECT_EQ(read_file(dir.path("second.err")),
            "addrlist: " + file + " is being written by another program; sync it again once that is done\n");
  EXPECT_FALSE(std::filesystem::exists(file + ".sync.lock"));
  EXPECT_EQ(last_line(first.err), synced({.changed_there = 1}));
}

TEST_P(Sync, ADamagedStateIsReportedAndAFreshStartRemovesNothing) {
  start_with({{"ada", Ada}, {"alan", Alan}});
  std::string state = read_file(file + ".sync");
  write_file(file + ".sync", state.substr(0, state.size() / 2));
  remove_here("Turing");
  std::string bytes = read_file(file);
  CommandResult damaged = sync();
  EXPECT_EQ(damaged.status, 1);
  ASSERT_EQ(lines_of(damaged.err).size(), 1u) << damaged.err;
  EXPECT_TRUE(damaged.err.starts_with("addrlist: " + file + ".sync is damaged: ")) << damaged.err;
  EXPECT_TRUE(damaged.err.ends_with("; move it away to sync afresh\n")) << damaged.err;
  EXPECT_EQ(read_file(file), bytes);
  std::filesystem::rename(file + ".sync", dir.path("old.sync"));
  CommandResult fresh = first_sync();
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(last_line(fresh.err), synced({.added_here = 1})) << "a sync without a state deletes nothing";
  EXPECT_EQ(records().size(), 2u);
  EXPECT_EQ(server.etags().size(), 2u);
}

TEST_P(Sync, TheCommandLineRefusesWhatWouldLeakOrMixBooks) {
  CommandResult never = sync();
  EXPECT_EQ(never.status, 2) << never.err;
  EXPECT_FALSE(std::filesystem::exists(file));
  start_with({{"ada", Ada}});
  std::string port = server.origin().substr(server.origin().rfind(':') + 1);
  std::string with_password = "http://alice:secret@127.0.0.1:" + port + server.book_path();
  std::string fresh = dir.path("fresh.dat");
  struct Refused {
    std::string url, file, says;
  } refused[] = {
      {with_password, fresh, "addrlist: put the password in ~/.netrc, not in the URL"},
      {with_password, file, "addrlist: put the password in ~/.netrc, not in the URL"},
      {"http://example.com/dav/", fresh, "addrlist: will not send a login over plain http to example.com; use https"},
      {server.origin() + "/someone/else/", file,
       "addrlist: " + file + " is synced with " + server.book_url() + "; move " + file +
           ".sync away to sync it with another book"},
  };
  for (const Refused& r : refused) {
    CommandResult result = run_command({"env", "NETRC=" + server.netrc(), binary, "--sync=" + r.url, r.file});
    EXPECT_EQ(result.status, 2) << r.url << " " << r.file << ": " << result.err;
    EXPECT_EQ(last_line(result.err), r.says) << r.url << " " << r.file;
    EXPECT_EQ(result.err.find("secret"), std::string::npos) << "a password was printed";
  }
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(records().size(), 1u);
}

// A password the server refuses, when the book is looked for and when it is
// listed: the 401 says the netrc line that was sent, whichever login scheme
// the server asks for, and nothing is written.
TEST_P(Sync, AWrongPasswordIsARefusedLogin) {
  if (server.login().empty()) GTEST_SKIP() << "this server asks for no login";
  std::string user = server.login().substr(0, server.login().find(':'));
  std::string wrong = dir.path("wrong-netrc");
  write_file(wrong, "machine 127.0.0.1 login " + user + " password not-" + user + "s\n");
  std::string says = "addrlist: 127.0.0.1 refused the login of " + user + " (401) from the line for 127.0.0.1 in " +
                     wrong + "; check its password\n";
  auto with_wrong = [&](const std::string& option) {
    return run_command({"env", "NETRC=" + wrong, "HOME=" + dir.path(""), binary, option, file});
  };
  CommandResult finding = with_wrong("--sync=" + server.book_url());
  EXPECT_EQ(finding.status, 1) << finding.err;
  EXPECT_EQ(finding.err, says);
  EXPECT_FALSE(std::filesystem::exists(file));
  start_with({{"ada", Ada}});
  std::string state = read_file(file + ".sync");
  CommandResult listing = with_wrong("--sync");
  EXPECT_EQ(listing.status, 1) << listing.err;
  EXPECT_EQ(listing.err, says);
  EXPECT_EQ(read_file(file + ".sync"), state);
  EXPECT_EQ(records().size(), 1u);
}

TEST_P(Sync, TheBookIsFoundFromTheServersAddress) {
  server.put("ada", Ada);
  CommandResult found = addrlist({"--sync=" + server.origin() + "/"});
  ASSERT_EQ(found.status, 0) << found.err;
  std::vector<std::string> lines = lines_of(found.err);
  ASSERT_EQ(lines.size(), 2u) << found.err;
  EXPECT_EQ(lines[0], "addrlist: the address book is " + server.book_url());
  EXPECT_EQ(lines[1], synced({.added_here = 1}));

  // Two books: the user is asked to choose.
  std::string second = server.book_path();
  second.replace(second.rfind('/', second.size() - 2) + 1, std::string::npos, "work/");
  HttpResponse made = server.client().request(
      "MKCOL", second,
      "<?xml version=\"1.0\"?><D:mkcol xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop>"
      "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>",
      {"Content-Type: application/xml"});
  ASSERT_EQ(made.status, 201) << made.body;
  std::string elsewhere = dir.path("other.dat");
  CommandResult several = run_command({"env", "NETRC=" + server.netrc(), binary, "--sync=" + server.origin() + "/", elsewhere});
  EXPECT_EQ(several.status, 2) << several.err;
  std::vector<std::string> listed = lines_of(several.err);
  std::sort(listed.begin(), listed.end() - 1);
  EXPECT_EQ(listed, (std::vector<std::string>{server.book_url(), server.origin() + second,
                                              "addrlist: 127.0.0.1 has several address books; give one of them as --sync=URL"}));
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

// The book and the file after a sync of three changes here, killed after
// its `kill_after`-th server write (0: not killed) and then run again.
struct Outcome {
  std::vector<std::array<std::string, 7>> records;
  // UIDs left out, a new card's being its own, and REVs, which DAViCal sets
  // to the time it took the card.
  std::vector<std::vector<CardProperty>> cards;
  int killed_status = 0;
};

class Interrupted : public testing::TestWithParam<ServerKind> {
 protected:
  Outcome run(int kill_after) {
    DavServer server(GetParam());
    TempDir dir;
    std::string file = dir.path("people.dat");
    auto addrlist = [&](std::vector<std::string> argv) {
      argv.insert(argv.begin(), {"env", "NETRC=" + server.netrc()});
      argv.push_back(file);
      return run_command(argv, std::chrono::seconds(120));
    };
    server.put("ada", Ada);
    server.put("alan", Alan);
    EXPECT_EQ(addrlist({binary, "--sync=" + server.book_url()}).status, 0);
    std::vector<StoredRecord> all = read_records(file);
    for (StoredRecord& r : all) r.fields[field::Phone] += "9";
    StoredRecord added;
    added.fields = fields("Edsger", "Dijkstra", "", "Nuenen", "", "", "040 555 0100");
    all.push_back(added);
    std::string bytes;
    for (const StoredRecord& r : all) bytes += record_image(r);
    write_file(file, bytes);
    Outcome outcome;
    if (kill_after) {
      CommandResult killed =
          addrlist({"ADDRLIST_SYNC_KILL_AFTER_WRITES=" + std::to_string(kill_after), stepped, "--sync"});
      outcome.killed_status = killed.status;
      EXPECT_TRUE(std::filesystem::exists(file + ".sync.journal")) << killed.err;
    }
    CommandResult finished = addrlist({binary, "--sync"});
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_FALSE(std::filesystem::exists(file + ".sync.journal"));
    CommandResult again = addrlist({binary, "--sync"});
    EXPECT_EQ(last_line(again.err), summary(file, server.book_url(), {}));
    for (const StoredRecord& r : read_records(file)) outcome.records.push_back(r.fields);
    std::sort(outcome.records.begin(), outcome.records.end());
    for (const auto& [at, card] : server.cards()) {
      std::vector<CardProperty> properties = sorted_properties(card.text);
      std::erase_if(properties, [](const CardProperty& p) { return p.name == "UID" || p.name == "REV"; });
      outcome.cards.push_back(properties);
    }
    std::sort(outcome.cards.begin(), outcome.cards.end());
    return outcome;
  }
};

TEST_P(Interrupted, AKillAfterTheFirstWriteEndsAsAnUninterruptedSync) {
  Outcome whole = run(0);
  ASSERT_EQ(whole.records.size(), 3u);
  ASSERT_EQ(whole.cards.size(), 3u);
  for (int kill_after : {1, 2}) {
    Outcome resumed = run(kill_after);
    EXPECT_EQ(resumed.killed_status, 128 + SIGKILL) << "killed after write " << kill_after;
    EXPECT_EQ(resumed.records, whole.records) << "killed after write " << kill_after;
    EXPECT_EQ(resumed.cards, whole.cards) << "killed after write " << kill_after;
  }
}

// ---- A large book

TEST_P(Sync, ALargeBookComesAndStaysInStep) {
  // Xandikos finds a card by walking its whole index (get_member), so that
  // reading every card of a book costs the square of its size: 10 000 cards
  // take it over 20 minutes. It gets 1 000.
  const int Cards = GetParam() == ServerKind::Radicale ? 10000 : 1000;
  std::string book;
  for (int i = 0; i < Cards; ++i) book += bulk_card(i);
  server.load(book);
  // The servers take minutes to hand over 10 000 cards at once on a loaded
  // machine: the book is read back by its ETags and single cards.
  auto before = server.etags();
  ASSERT_EQ(before.size(), static_cast<std::size_t>(Cards));
  std::string untouched = server.card(href("bulk-00321")).text;
  CommandResult first = addrlist({"--sync=" + server.book_url()}, {}, std::chrono::seconds(1200));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, synced({.added_here = Cards}) + "\n") << "no progress is shown when stderr is not a terminal";
  auto all = records();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(Cards));
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const StoredRecord& a, const StoredRecord& b) {
    return a.fields[field::Last] < b.fields[field::Last];
  }));
  EXPECT_EQ(all[123].fields, fields("Dara", "Family00123", "123 Main Street", "Springfield", "IL", "62704", "555 00123"));
  expect_ids_sound();
  EXPECT_EQ(server.etags(), before) << "cards were rewritten";

  std::string bytes = read_file(file);
  CommandResult unchanged = addrlist({"--sync"}, {}, std::chrono::seconds(1200));
  ASSERT_EQ(unchanged.status, 0) << unchanged.err;
  EXPECT_EQ(last_line(unchanged.err), synced({}));
  EXPECT_EQ(read_file(file), bytes);

  edit_here("Family00321", [](StoredRecord& r) { r.fields[field::Phone] = "555 99999"; });
  edit_there("bulk-00678", "555 00678", "555 88888");
  CommandResult both = addrlist({"--sync"}, {}, std::chrono::seconds(1200));
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(last_line(both.err), synced({.changed_here = 1, .changed_there = 1}));
  EXPECT_EQ(record("Family00678").fields[field::Phone], "555 88888");
  EXPECT_EQ(server.etags().size(), static_cast<std::size_t>(Cards));
  EXPECT_EQ(difference(untouched, server.card(href("bulk-00321")).text),
            value_change(untouched, "TEL", "555 00321", "555 99999"));
  EXPECT_EQ(records().size(), static_cast<std::size_t>(Cards));
}

// ---- Another client on the same book

using SyncVdirsyncer = Sync;

TEST_P(SyncVdirsyncer, VdirsyncerAndAddrlistSeeEachOthersChanges) {
  server.put("ada", Ada);
  std::filesystem::create_directory(dir.path("other"));
  Vdirsyncer other(server, dir.path("other"));
  ASSERT_EQ(other.sync().status, 0);
  CommandResult first = first_sync();
  ASSERT_EQ(first.status, 0) << first.err;
  auto files = other.files();
  ASSERT_EQ(files.size(), 1u);
  const std::string ada_file = files.begin()->first;

  // A phone edited in the vdir reaches the record.
  std::string edited = files.at(ada_file);
  edited.replace(edited.find("07700 900123"), 12, "07700 900555");
  write_file(other.vdir() + "/" + ada_file, edited);
  ASSERT_EQ(other.sync().status, 0);
  CommandResult second = sync();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(last_line(second.err), synced({.changed_here = 1}));
  EXPECT_EQ(record("Lovelace").fields[field::Phone], "07700 900555");

  // A city edited here reaches the vdir, with the card's photo and all.
  edit_here("Lovelace", [](StoredRecord& r) { r.fields[field::City] = "Westminster"; });
  CommandResult third = sync();
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(last_line(third.err), synced({.changed_there = 1}));
  ASSERT_EQ(other.sync().status, 0);
  std::vector<std::string> changes = difference(edited, other.files().at(ada_file));
  EXPECT_EQ(changes, value_change(edited, "ADR", ";;12 St James's Square;London;;SW1Y 4JH;United Kingdom",
                                   ";;12 St James's Square;Westminster;;SW1Y 4JH;United Kingdom"));

  // A contact added on each side reaches the other.
  std::vector<StoredRecord> all = records();
  StoredRecord added;
  added.fields = fields("Edsger", "Dijkstra", "", "Nuenen", "", "", "040 555 0100");
  all.push_back(added);
  write_records(all);
  write_file(other.vdir() + "/grace.vcf", Grace);
  ASSERT_EQ(other.sync().status, 0);
  CommandResult fourth = sync();
  ASSERT_EQ(fourth.status, 0) << fourth.err;
  EXPECT_EQ(last_line(fourth.err), synced({.added_here = 1, .added_there = 1}));
  EXPECT_EQ(record("Hoper").fields[field::Phone], "202-555-0101");
  ASSERT_EQ(other.sync().status, 0);
  files = other.files();
  ASSERT_EQ(files.size(), 3u);
  int dijkstra = 0;
  for (const auto& [name, text] : files) dijkstra += value_of(parse_card(text), "FN") == "Edsger Dijkstra";
  EXPECT_EQ(dijkstra, 1);
  EXPECT_EQ(server.cards().size(), 3u);
}

// An import of FILE begins while the sync lists the book, between its
// reading of FILE and its replacing it: the import waits for the sync, then
// adds to what the sync wrote, and the next sync sends the record on.
TEST_P(Sync, AnImportDuringTheListingWaitsAndIsKept) {
  start_with({{"ada", Ada}});
  edit_there("ada", "London", "Marylebone");
  write_file(dir.path("in.csv"), "First Name,Last Name\nBo,Brown\n");
  std::string err = dir.path("import.err"), status = dir.path("import.status");
  // Started in the background; the listing goes on once the import waits or has ended.
  std::string import = "( '" + binary + "' --import=csv '" + file + "' <'" + dir.path("in.csv") + "' 2>'" + err +
                       "'; echo $? >'" + status + "' ) & i=0; while [ $i -lt 600 ] && [ ! -e '" + status +
                       "' ] && ! grep -q waiting '" + err + "' 2>/dev/null; do sleep 0.05; i=$((i+1)); done";
  CommandResult synced_now = stepped_sync({"ADDRLIST_SYNC_BEFORE_LISTING=" + import});
  ASSERT_EQ(synced_now.status, 0) << synced_now.err;
  for (int i = 0; i < 600 && !std::filesystem::exists(status); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_file(status), "0\n") << read_file(err);
  EXPECT_EQ(read_file(err), "addrlist: " + file + " is being written by another program; waiting\n" +
                                "addrlist: 1 records imported into " + file + "\n");
  EXPECT_EQ(record("Lovelace").fields[field::City], "Marylebone");
  EXPECT_EQ(records_named(records(), "Brown").size(), 1u);
  CommandResult next = sync();
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(last_line(next.err), synced({.added_there = 1}));
  EXPECT_EQ(server.etags().size(), 2u);
}

// The program that has FILE open, with a record added and not saved, saves
// after a sync brought a card in: the Save keeps the card, and the next sync
// sends the record and removes nothing.
TEST_P(Sync, AnOpenProgramsSaveKeepsWhatTheSyncWrote) {
  start_with({{"ada", Ada}});
  TmuxOptions options;
  options.directory = dir.path("");
  Tmux pane({binary, "people.dat"}, options);
  pane.await("Total of 1 records in file.");
  pane.keys({"Enter"});
  pane.await("Select Number of Choice:");
  pane.type("1");
  pane.keys({"Enter"});
  pane.await("Add Record Mode");
  pane.keys({"Enter"});
  for (const char* text : {"Zoe", "Zed", "9 Quay", "Tenby", "DY", "SA70", "555"}) {
    pane.type(text);
    pane.keys({"Enter"});
  }
  pane.await("Select Number of Choice:");
  server.put("eve", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:eve-1\r\nN:Evans;Eve;;;\r\nFN:Eve Evans\r\n"
                    "TEL:555 0107\r\nEND:VCARD\r\n");
  CommandResult second = sync();
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_EQ(records_named(records(), "Evans").size(), 1u);
  pane.type("6");
  pane.keys({"Enter"});
  pane.await("Enter name of file:");
  pane.type("people.dat");
  pane.keys({"Enter"});
  pane.await("people.dat has changed on disk since it was read");
  pane.await("file saved");
  for (const char* last : {"Lovelace", "Evans", "Zed"}) EXPECT_EQ(records_named(records(), last).size(), 1u) << last;
  CommandResult third = sync();
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(last_line(third.err), synced({.added_there = 1}));
  EXPECT_EQ(server.etags().size(), 3u);
  expect_ids_sound();
}

INSTANTIATE_TEST_SUITE_P(Servers, Sync, testing::ValuesIn(AllServers),
                         [](const testing::TestParamInfo<ServerKind>& kind) { return server_name(kind.param); });
INSTANTIATE_TEST_SUITE_P(Servers, ShapedCards, testing::ValuesIn(AllServers),
                         [](const testing::TestParamInfo<ServerKind>& kind) { return server_name(kind.param); });
INSTANTIATE_TEST_SUITE_P(Servers, SyncVdirsyncer, testing::ValuesIn(BasicLoginServers),
                         [](const testing::TestParamInfo<ServerKind>& kind) { return server_name(kind.param); });
INSTANTIATE_TEST_SUITE_P(Servers, Interrupted, testing::ValuesIn(AllServers),
                         [](const testing::TestParamInfo<ServerKind>& kind) { return server_name(kind.param); });

}  // namespace
