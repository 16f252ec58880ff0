// The sync's HTTP against tests/fake_dav.py: the login (Basic or Digest,
// from the netrc line of the host and the URL's user, and what a 401 says),
// a server that sends too slowly, and one whose answer never ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "dav_servers.h"
#include "fake_server.h"
#include "file_fixtures.h"

namespace {

const std::string binary = ADDRLIST_BINARY;

struct HttpSync : testing::Test {
  FakeServer server;
  TempDir dir;
  std::string file = dir.path("people.dat");
  std::string netrc = dir.path("netrc");

  HttpSync() { write_file(netrc, "machine 127.0.0.1 login alice password not-for-others\n"); }

  CommandResult sync(const std::vector<std::string>& options, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<std::string> argv = {"env", "NETRC=" + netrc, "HOME=" + dir.path(""), binary};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file);
    return run_command(argv, limit);
  }
  [[nodiscard]] std::set<std::string> last_names() const {
    std::set<std::string> names;
    for (const StoredRecord& r : read_records(file)) names.insert(r.fields[field::Last]);
    return names;
  }
};

const std::set<std::string> ThreeCards = {"Archer", "Baker", "Carter"};

int count(const std::vector<std::string>& lines, std::string_view line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// ---- The login

struct Scheme {
  const char* mode;
  const char* used;  // the scheme the logins are made with
};
void PrintTo(const Scheme& scheme, std::ostream* out) { *out << scheme.mode; }

struct LoginScheme : HttpSync, testing::WithParamInterface<Scheme> {};

// The server's challenge picks the scheme; once picked, every later request
// on the connection logs in at once, without a 401 first (the discovery's
// connection and the run's each take one).
TEST_P(LoginScheme, IsTheOneTheServerAsksFor) {
  server.set_mode(GetParam().mode);
  write_file(file, record_image(make_address("Dora", "Dunn", "", "Leeds", "", "", "555 0104")));
  CommandResult first = sync({"--sync=" + server.book_url()});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(last_names(), (std::set<std::string>{"Archer", "Baker", "Carter", "Dunn"}));
  std::vector<std::string> logins = server.logins();
  EXPECT_EQ(count(logins, "401 -"), 2) << "the scheme was not kept between requests";
  EXPECT_EQ(count(logins, std::string(GetParam().used) + " alice"), static_cast<int>(logins.size()) - 2);
  EXPECT_GE(logins.size(), 4u) << "discovery, listing, multiget and the new card's PUT";

  std::vector<StoredRecord> all = read_records(file);
  for (StoredRecord& r : all)
    if (r.fields[field::Last] == "Baker") r.fields[field::Phone] = "555 0199";
  std::string bytes;
  for (const StoredRecord& r : all) bytes += record_image(r);
  write_file(file, bytes);
  CommandResult edit = sync({"--sync"});
  ASSERT_EQ(edit.status, 0) << edit.err;
  DavClient other(server.origin(), "");
  server.set_mode("good");
  EXPECT_NE(other.get("/book/b.vcf").body.find("TEL;TYPE=CELL:555 0199"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Schemes, LoginScheme,
                         testing::Values(Scheme{"basic", "basic"}, Scheme{"digest", "digest"},
                                         Scheme{"both", "digest"}),
                         [](const testing::TestParamInfo<Scheme>& scheme) { return scheme.param.mode; });

// A user in the URL logs in with that user's line, on this sync and the
// next one, which is given no URL.
TEST_F(HttpSync, TheUrlsUserLogsInWithItsOwnLine) {
  server.set_mode("digest");
  server.set_users("alice not-for-others\ntester tester-password\n");
  write_file(netrc, "machine 127.0.0.1 login alice password not-for-others\n"
                    "machine 127.0.0.1 login tester password tester-password\n");
  std::string url = server.book_url();
  url.insert(url.find("//") + 2, "tester@");
  CommandResult first = sync({"--sync=" + url});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(last_names(), ThreeCards);
  std::vector<std::string> logins = server.logins();
  EXPECT_EQ(count(logins, "digest alice"), 0);
  EXPECT_EQ(count(logins, "digest tester"), static_cast<int>(logins.size()) - 2);

  CommandResult again = sync({"--sync"});
  ASSERT_EQ(again.status, 0) << again.err;
  logins = server.logins();
  EXPECT_EQ(count(logins, "digest alice"), 0) << "the next sync forgot the URL's user";
  EXPECT_GE(count(logins, "digest tester"), 1);
}

struct Refusal {
  const char* name;
  const char* netrc;  // nullptr: no netrc file
  const char* user;   // in the URL
  const char* says;   // NETRC for the netrc file's path
};
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

struct RefusedLogin : HttpSync, testing::WithParamInterface<Refusal> {};

// A 401 says whether a line for the host (and the URL's user) was found and
// sent, and what to do.
TEST_P(RefusedLogin, SaysWhatWasSent) {
  const Refusal& refusal = GetParam();
  server.set_mode("digest");
  if (refusal.netrc) write_file(netrc, refusal.netrc);
  else ::unlink(netrc.c_str());
  std::string url = server.book_url();
  if (*refusal.user) url.insert(url.find("//") + 2, std::string(refusal.user) + "@");
  CommandResult refused = sync({"--sync=" + url});
  EXPECT_EQ(refused.status, 1) << refused.err;
  std::string says = refusal.says;
  if (std::size_t at = says.find("NETRC"); at != std::string::npos) says.replace(at, 5, netrc);
  EXPECT_EQ(refused.err, "addrlist: " + says + "\n");
  EXPECT_FALSE(std::filesystem::exists(file)) << "a refused sync wrote FILE";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLogin,
    testing::Values(
        Refusal{"WrongPassword", "machine 127.0.0.1 login alice password guessed\n", "",
                "127.0.0.1 refused the login of alice (401) from the line for 127.0.0.1 in NETRC; check its password"},
        Refusal{"NoLineForTheHost", "machine example.org login alice password not-for-others\n", "",
                "127.0.0.1 refused the login (401): NETRC has no line for 127.0.0.1; put one there"},
        Refusal{"NoLineForTheUser", "machine 127.0.0.1 login alice password not-for-others\n", "bob",
                "127.0.0.1 refused the login (401): NETRC has no line for 127.0.0.1 with the login bob; put one there"},
        Refusal{"NoNetrc", nullptr, "",
                "127.0.0.1 refused the login (401): there is no NETRC; put a line for 127.0.0.1 in it"}),
    [](const testing::TestParamInfo<Refusal>& refusal) { return std::string(refusal.param.name); });

// ---- Cards the server converts

// A server that stores 3.0 and 4.0 and hands cards over converted (as
// Cyrus does): each card is read, patched and written back in the form it
// is stored, a 4.0 card as 4.0 with its KIND and data: URI whole, a 3.0
// card as 3.0.
TEST_F(HttpSync, ACardIsPatchedInTheFormTheServerStores) {
  server.set_mode("converting");
  CommandResult first = sync({"--sync=" + server.book_url()});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(last_names(), (std::set<std::string>{"Archer", "Baker", "Carter", "Dahl"}));
  std::vector<StoredRecord> all = read_records(file);
  for (StoredRecord& r : all)
    if (r.fields[field::Last] == "Archer" || r.fields[field::Last] == "Dahl") r.fields[field::Phone] = "555 0177";
  std::string bytes;
  for (const StoredRecord& r : all) bytes += record_image(r);
  write_file(file, bytes);
  CommandResult edit = sync({"--sync"});
  ASSERT_EQ(edit.status, 0) << edit.err;

  DavClient other(server.origin(), "");
  std::string four = other.request("GET", "/book/d.vcf", {}, {"Accept: text/vcard; version=4.0"}).body;
  for (const char* line : {"\r\nVERSION:4.0\r\n", "\r\nKIND:individual\r\n",
                           "\r\nPHOTO:data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB\r\n", "555 0177"})
    EXPECT_NE(four.find(line), std::string::npos) << "no " << line << " in\n" << four;
  std::string three = other.get("/book/a.vcf").body;
  EXPECT_NE(three.find("\r\nVERSION:3.0\r\n"), std::string::npos) << three;
  EXPECT_NE(three.find("TEL;TYPE=CELL:555 0177"), std::string::npos) << three;

  CommandResult still = sync({"--sync"});
  EXPECT_EQ(still.status, 0) << still.err;
  EXPECT_NE(still.err.find("0 added here, 0 added there, 0 changed here, 0 changed there"), std::string::npos)
      << still.err;
}

// ---- Servers that send too slowly, or without end

// One byte every 0.9 s: each read is given up after the usual 30 s, and no
// other request is made to that server; nothing is lost, and the next sync
// completes what was left.
TEST_F(HttpSync, ADrippingServerEndsTheSyncWithinAMinute) {
  write_file(file, record_image(make_address("Dora", "Dunn", "", "Leeds", "", "", "555 0104")));
  server.set_mode("dripread");
  auto start = std::chrono::steady_clock::now();
  CommandResult dripped = sync({"--sync=" + server.book_url()}, std::chrono::seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(dripped.status, 1) << dripped.err;
  EXPECT_NE(dripped.err.find("it sent less than 1 KiB in 30 s"), std::string::npos) << dripped.err;
  EXPECT_EQ(last_names(), (std::set<std::string>{"Dunn"}));
  std::vector<std::string> asked = server.requests();
  EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [](const std::string& line) { return line.starts_with("GET"); }),
            0)
      << "cards were read one by one from a server too slow to read";

  server.set_mode("good");
  CommandResult healed = sync({"--sync"});
  ASSERT_EQ(healed.status, 0) << healed.err;
  EXPECT_EQ(last_names(), (std::set<std::string>{"Archer", "Baker", "Carter", "Dunn"}));
  EXPECT_EQ(read_records(file).size(), 4u);
}

// Stopped by SIGINT while the server drips its first answer: the sync says
// it was stopped.
TEST_F(HttpSync, AStoppedSyncSaysSo) {
  server.set_mode("drip");
  const std::string script =
      "\"$@\" & sync=$!; i=0; while [ $i -lt 300 ] && ! grep -q PROPFIND \"" + server.file("requests") +
      "\" 2>/dev/null; do sleep 0.1; i=$((i + 1)); done; sleep 1; kill -INT $sync; wait $sync";
  CommandResult stopped = run_command({"env", "NETRC=" + netrc, "HOME=" + dir.path(""), "/bin/sh", "-c", script, "sh",
                                       binary, "--sync=" + server.book_url(), file},
                                      std::chrono::seconds(60));
  EXPECT_EQ(stopped.status, 1) << stopped.err;
  EXPECT_EQ(stopped.err, "addrlist: the sync of " + file + " was stopped; the next sync completes it\n");
}

// An answer that never ends is cut at the answer limit, and nothing of it is
// kept beyond the card limit (bench/README.md has the memory it takes).
TEST_F(HttpSync, AnEndlessAnswerIsCutAndLosesNothing) {
  CommandResult first = sync({"--sync=" + server.book_url()});
  ASSERT_EQ(first.status, 0) << first.err;
  server.set_mode("endless");
  CommandResult endless = sync({"--sync"}, std::chrono::seconds(120));
  EXPECT_EQ(endless.status, 1) << endless.err;
  EXPECT_NE(endless.err.find("its answer is larger than 256 MiB"), std::string::npos) << endless.err;
  EXPECT_EQ(last_names(), ThreeCards);
  server.set_mode("good");
  CommandResult healed = sync({"--sync"});
  EXPECT_EQ(healed.status, 0) << healed.err;
  EXPECT_EQ(last_names(), ThreeCards);
}

}  // namespace
