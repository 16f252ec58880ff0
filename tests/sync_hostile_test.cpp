// `addrlist --sync` against a server that misbehaves (tests/fake_dav.py):
// each fault is reported, none ends the program by a crash, and nothing of
// the file or the book is lost; once the server behaves, the next sync
// completes what was left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dav_servers.h"
#include "fake_server.h"
#include "file_fixtures.h"

namespace {

const std::string stepped = ADDRLIST_SYNC_STEPPED_BINARY;  // the sync with its silence set by the test

int count_of(const std::vector<std::string>& requests, std::string_view method) {
  return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                        [&](const std::string& line) { return line.starts_with(method); }));
}

struct Hostile {
  std::string mode;
  int status;                  // of the sync while the fault lasts
  std::vector<std::string> says;  // lines of its stderr, in order, BOOK for the book's URL
  bool writes;                 // whether its writes go on beside the fault
  // How long the sync may take while the fault lasts: a silent server ends
  // it within a few of its silences (ADDRLIST_SYNC_SILENCE=2), not one
  // silence per request it would have made.
  std::chrono::seconds limit = std::chrono::seconds(30);
};

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.mode; }

struct BadServer : testing::TestWithParam<Hostile> {
  FakeServer server;
  TempDir dir;
  std::string file = dir.path("people.dat");

  CommandResult sync(const std::vector<std::string>& options, std::chrono::seconds limit = std::chrono::seconds(60)) {
    write_file(dir.path("netrc"), "machine 127.0.0.1 login alice password not-for-others\n");
    std::vector<std::string> argv = {"env", "NETRC=" + dir.path("netrc"), "HOME=" + dir.path(""),
                                     "ADDRLIST_SYNC_SILENCE=2", stepped};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file);
    return run_command(argv, limit);
  }
  [[nodiscard]] std::set<std::string> last_names() const {
    std::set<std::string> names;
    for (const StoredRecord& r : read_records(file)) names.insert(r.fields[field::Last]);
    return names;
  }
  std::string card_text(const std::string& name) {
    DavClient client(server.origin(), "");
    return client.get("/book/" + name).body;
  }
};

// The two phones edited here are two PUTs; the fault comes on top of them.
TEST_P(BadServer, IsReportedAndLosesNothing) {
  const Hostile& hostile = GetParam();
  write_file(file, record_image(make_address("Dora", "Dunn", "", "Leeds", "", "", "555 0104")));
  CommandResult first = sync({"--sync=" + server.book_url()});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(last_names(), (std::set<std::string>{"Archer", "Baker", "Carter", "Dunn"}));
  std::vector<StoredRecord> all = read_records(file);
  for (StoredRecord& r : all)
    if (r.fields[field::Last] == "Archer" || r.fields[field::Last] == "Baker") r.fields[field::Phone] += "9";
  std::string bytes;
  for (const StoredRecord& r : all) bytes += record_image(r);
  write_file(file, bytes);
  server.requests();

  FakeServer other_host("127.0.0.2");
  if (hostile.mode == "redirect") server.redirect_to(other_host.origin());
  server.set_mode(hostile.mode);
  CommandResult faulty = sync({"--sync"}, hostile.limit);
  EXPECT_EQ(faulty.status, hostile.status) << faulty.err;
  std::string said = faulty.err;
  for (std::string line : hostile.says) {
    if (std::size_t book = line.find("BOOK"); book != std::string::npos) line.replace(book, 4, server.book_url());
    std::size_t at = said.find(line);
    EXPECT_NE(at, std::string::npos) << "no \"" << line << "\" in\n" << faulty.err;
    if (at != std::string::npos) said.erase(0, at + line.size());
  }
  EXPECT_TRUE(std::none_of(faulty.err.begin(), faulty.err.end(),
                           [](char ch) { return ch != '\n' && (static_cast<unsigned char>(ch) < ' ' || ch == 0x7F); }))
      << "a control character in\n" << faulty.err;
  EXPECT_EQ(last_names(), (std::set<std::string>{"Archer", "Baker", "Carter", "Dunn"})) << "a record was lost";
  std::vector<std::string> asked = server.requests();
  if (!hostile.writes) {
    EXPECT_EQ(count_of(asked, "PUT") + count_of(asked, "DELETE"), 0) << faulty.err;
  }
  for (const std::string& line : asked) EXPECT_FALSE(line.starts_with("GET /evil.dtd")) << "the DTD was fetched";
  for (const std::string& line : other_host.requests())
    EXPECT_FALSE(line.ends_with(" login")) << "the login went to another host: " << line;

  server.set_mode("good");
  CommandResult healed = sync({"--sync"});
  ASSERT_EQ(healed.status, 0) << healed.err;
  EXPECT_EQ(last_names(), (std::set<std::string>{"Archer", "Baker", "Carter", "Dunn"}));
  EXPECT_EQ(read_records(file).size(), 4u) << "a record is doubled";
  EXPECT_NE(card_text("a.vcf").find("TEL;TYPE=CELL:555 01019"), std::string::npos) << card_text("a.vcf");
  EXPECT_NE(card_text("b.vcf").find("TEL;TYPE=CELL:555 01029"), std::string::npos) << card_text("b.vcf");
  server.requests();
  CommandResult still = sync({"--sync"});
  EXPECT_EQ(still.status, 0) << still.err;
  asked = server.requests();
  EXPECT_EQ(count_of(asked, "PUT") + count_of(asked, "DELETE"), 0) << "a sync in step wrote";
}

// A server with no sync-collection that falls silent at the look at its
// getctag: the sync says why the book cannot be listed.
TEST(SilentCtagServer, SaysWhyTheBookCannotBeListed) {
  FakeServer server;
  server.set_mode("ctag");
  TempDir dir;
  std::string file = dir.path("people.dat");
  auto sync = [&](const std::string& option) {
    return run_command({"env", "HOME=" + dir.path(""), "ADDRLIST_SYNC_SILENCE=2", stepped, option, file},
                       std::chrono::seconds(30));
  };
  CommandResult first = sync("--sync=" + server.book_url());
  ASSERT_EQ(first.status, 0) << first.err;
  server.set_mode("silence");
  CommandResult silent = sync("--sync");
  EXPECT_EQ(silent.status, 1) << silent.err;
  EXPECT_NE(silent.err.find("cannot list " + server.book_url() + ": no answer for 2 s\n"), std::string::npos)
      << silent.err;
}

// A book that stores two vCard versions, whose server falls silent at the
// multiget: one card is asked for alone, the rest are left for the next
// sync, as on a server with one version.
TEST(SilentConvertingServer, IsNotAskedForEveryCard) {
  FakeServer server;
  server.set_mode("convertingsilent");
  TempDir dir;
  std::string file = dir.path("people.dat");
  CommandResult silent = run_command(
      {"env", "HOME=" + dir.path(""), "ADDRLIST_SYNC_SILENCE=2", stepped, "--sync=" + server.book_url(), file},
      std::chrono::seconds(30));
  EXPECT_EQ(silent.status, 1) << silent.err;
  EXPECT_NE(silent.err.find("the server did not answer; 3 more cards are read at the next sync\n"), std::string::npos)
      << silent.err;
  std::size_t left_alone = 0;
  for (std::size_t at = 0; (at = silent.err.find("; left alone", at)) != std::string::npos; ++at) ++left_alone;
  EXPECT_EQ(left_alone, 1u) << silent.err;
}

const std::string Listing = "cannot list BOOK: ";

INSTANTIATE_TEST_SUITE_P(
    Faults, BadServer,
    testing::Values(Hostile{"oversized", 1, {"/book/big.vcf is larger than 1 MiB; left alone"}, true},
                    Hostile{"bomb", 1, {Listing + "it declares a DOCTYPE"}, false},
                    Hostile{"doctype", 1, {Listing + "it declares a DOCTYPE"}, false},
                    Hostile{"outside",
                            0,
                            {"/elsewhere/x.vcf is outside the address book; left alone",
                             "http://other.invalid/book/y.vcf is outside the address book; left alone"},
                            true},
                    Hostile{"redirect", 1, {Listing + "a redirect to another host over plain http"}, false},
                    Hostile{"silence", 1, {Listing + "no answer for 2 s"}, false, std::chrono::seconds(10)},
                    Hostile{"error500", 1, {"cannot write /book/", ".vcf: the server answered 500"}, true},
                    Hostile{"notxml", 1, {Listing}, false},
                    Hostile{"duplicate", 0, {"/book/a.vcf is listed twice; taken once"}, true},
                    Hostile{"noetag", 0, {}, true},
                    Hostile{"missing", 0, {}, true},
                    Hostile{"dots",
                            0,
                            {"/book/.. is outside the address book; left alone",
                             "/book/%2e%2E is outside the address book; left alone",
                             "/book/./b.vcf is listed twice; taken once"},
                            true}),
    [](const testing::TestParamInfo<Hostile>& hostile) { return hostile.param.mode; });

}  // namespace
