// The sync tests' own machinery against the real servers: a server comes up
// with an empty book and goes with its process, the second client's
// conditional writes are honoured, and vdirsyncer syncs the same book.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dav_servers.h"

namespace {

// The tests edit this card by searching for "0101", which stands only in the phone number, and put
// four other digits there. It carries no REV of its own, so a REV in a stored copy came from the
// server.
const std::string Card =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Example Corp.//Contacts 2.1//EN\r\nUID:5f0c4b52-hopper\r\n"
    "N:Hopper;Grace;Brewster Murray;Rear Admiral;\r\nFN:Grace Hopper\r\n"
    "TEL;TYPE=CELL:+1 202 555 0101\r\nEMAIL;TYPE=INTERNET:grace@example.org\r\nEND:VCARD\r\n";

// Each test makes its own DavServer for the kind given as the parameter, so no test sees a card
// that another one wrote.
class Harness : public testing::TestWithParam<ServerKind> {
 protected:
  // The sorted properties of a card the server gave, less the REV that
  // DAViCal adds to every card it takes.
  std::vector<CardProperty> stored_properties(std::string_view text) {
    std::vector<CardProperty> properties = sorted_properties(text);
    if (GetParam() == ServerKind::Davical) {
      // The count erased is checked as well: a card that comes back with no REV, or with two,
      // fails here. It is an EXPECT because an ASSERT cannot be used in a function that returns a
      // value.
      EXPECT_EQ(std::erase_if(properties, [](const CardProperty& p) { return p.name == "REV"; }), 1u);
    }
    return properties;
  }
};

TEST_P(Harness, AnEmptyBookTakesACardAndGivesItBack) {
  DavServer server(GetParam());
  EXPECT_TRUE(server.cards().empty());
  std::string etag = server.put("hopper", Card);
  ASSERT_FALSE(etag.empty());
  auto cards = server.cards();
  ASSERT_EQ(cards.size(), 1u);
  const auto& [href, stored] = *cards.begin();
  EXPECT_EQ(href, server.book_path() + "hopper.vcf");
  EXPECT_EQ(stored.etag, etag);
  // Radicale sorts a card's lines; the properties are the same.
  EXPECT_EQ(stored_properties(stored.text), sorted_properties(Card));
  HttpResponse got = server.client().get(href);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.etag, etag);
  // Both texts came from the server, so they must agree byte for byte, while the comparison with
  // Card allows another order of lines.
  EXPECT_EQ(got.body, stored.text);
}

TEST_P(Harness, ConditionalWritesAreRefusedOnAStaleETag) {
  DavServer server(GetParam());
  std::string href = server.book_path() + "hopper.vcf";
  std::string etag = server.put("hopper", Card);
  DavClient& other = server.client();
  EXPECT_EQ(other.put(href, Card).status, 412) << "If-None-Match: * over a card that exists";
  std::string changed = Card;
  changed.replace(changed.find("0101"), 4, "0199");
  // This write succeeds and so makes `etag` stale; the PUT and the DELETE after it rely on that to
  // get their 412.
  HttpResponse put = other.put(href, changed, etag);
  ASSERT_TRUE(put.status == 201 || put.status == 204) << put.status;
  EXPECT_EQ(other.put(href, Card, etag).status, 412) << "If-Match with the old ETag";
  EXPECT_EQ(other.remove(href, etag).status, 412);
  // The current ETag is taken from the book, since HTTP does not oblige a server to send one in
  // its answer to a PUT.
  HttpResponse removed = other.remove(href, server.cards().at(href).etag);
  EXPECT_TRUE(removed.status == 200 || removed.status == 204) << removed.status;
  EXPECT_TRUE(server.cards().empty());
}

TEST_P(Harness, TheServerProcessesEndWithTheirObject) {
  std::vector<pid_t> pids;
  std::string folder;
  {
    DavServer server(GetParam());
    pids = server.pids();
    folder = server.folder();
    // Signal 0 delivers nothing and only asks whether the process exists.
    for (pid_t pid : pids) EXPECT_EQ(kill(pid, 0), 0);
  }
  for (pid_t pid : pids) {
    // A process that has ended but was not waited for still exists to kill(), so this also
    // requires that the server's object reaped it.
    EXPECT_EQ(kill(pid, 0), -1) << "process " << pid << " of the server is still running";
    EXPECT_EQ(errno, ESRCH);
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_P(Harness, TheServerDiesWithATestThatCrashed) {
  // Orphaned descendants now pass to this process instead of init; without that, waitpid below
  // could not collect the servers once the forked test is dead.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);  // the servers hold no end of it
  pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    close(pipe_ends[0]);
    DavServer server(GetParam());
    // The number of the server's processes, their pids, then its folder,
    // which the test removes.
    std::vector<pid_t> pids = server.pids();
    // Count and pids travel as raw bytes, as both ends are the same program. With an 8-byte size_t
    // and a 4-byte pid_t, two pids take bytes 8 to 15 and the folder starts at byte 16.
    std::size_t count = pids.size();
    std::string said(reinterpret_cast<const char*>(&count), sizeof count);
    said.append(reinterpret_cast<const char*>(pids.data()), pids.size() * sizeof(pid_t));
    said += server.folder();
    // After a short write the child exits normally, which the parent does not accept as the crash
    // it waits for.
    if (write(pipe_ends[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) _exit(1);
    std::abort();  // no destructor runs
  }
  // The loop below ends at end of file, which comes only when every write end is closed, this copy
  // included.
  close(pipe_ends[1]);
  std::string said;
  char buffer[512];
  for (ssize_t got = 0; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(test, &status, 0);
  std::size_t count = 0;
  ASSERT_GT(said.size(), sizeof count);
  std::memcpy(&count, said.data(), sizeof count);
  // Strictly greater, so that at least one byte is left for the folder's name; the sizes are
  // checked before each copy out of `said`.
  ASSERT_GT(said.size(), sizeof count + count * sizeof(pid_t));
  std::vector<pid_t> pids(count);
  std::memcpy(pids.data(), said.data() + sizeof count, count * sizeof(pid_t));
  std::string folder = said.substr(sizeof count + count * sizeof(pid_t));
  ASSERT_TRUE(WIFSIGNALED(status));
  // The test is the servers' reaper now that their parent is gone.
  for (pid_t server : pids) {
    // One deadline covers both waits for this server: its own end and that of its process group.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int server_status = 0;
    pid_t reaped = 0;
    // waitpid gives 0 while the server still runs, its pid once it is reaped, and -1 on an error,
    // which ends the loop and fails the assertion below.
    while ((reaped = waitpid(server, &server_status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(reaped, server) << "a process of the server outlived the test that started it";
    EXPECT_TRUE(WIFSIGNALED(server_status) && WTERMSIG(server_status) == SIGKILL);
    // Those it started end too (Cyrus's services, PostgreSQL's backends);
    // the test reaps them as well.
    while (kill(-server, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
      // Dead members of the group that nobody has reaped would keep kill(-server, 0) succeeding,
      // so they are collected on each round.
      while (waitpid(-1, nullptr, WNOHANG) > 0) {}
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(kill(-server, 0), -1) << "a process the server started outlived the test";
  }
  // The path came through the pipe and is about to be deleted with all it holds, so a name without
  // the expected part stops the test first.
  ASSERT_NE(folder.find("/addrlist-dav-"), std::string::npos) << folder;
  std::filesystem::remove_all(folder);
}

using HarnessVdirsyncer = Harness;

TEST_P(HarnessVdirsyncer, VdirsyncerKeepsAVdirOfTheSameBook) {
  DavServer server(GetParam());
  server.put("hopper", Card);
  Vdirsyncer other(server, server.folder());
  CommandResult first = other.sync();
  ASSERT_EQ(first.status, 0) << first.err;
  auto files = other.files();
  ASSERT_EQ(files.size(), 1u);
  // The file in the vdir is a copy of what the server stored, so it needs the same allowance for
  // REV as a card read directly.
  EXPECT_EQ(stored_properties(files.begin()->second), sorted_properties(Card));

  std::string edited = files.begin()->second;
  edited.replace(edited.find("0101"), 4, "0177");
  // The temporary stream is closed at the end of this statement, so the edit is on disk before the
  // second sync; binary mode leaves the line ends as they are.
  std::ofstream(other.vdir() + "/" + files.begin()->first, std::ios::binary) << edited;
  CommandResult second = other.sync();
  ASSERT_EQ(second.status, 0) << second.err;
  auto cards = server.cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(value_of(parse_card(cards.begin()->second.text), "TEL"), "+1 202 555 0177");
}

INSTANTIATE_TEST_SUITE_P(Servers, Harness, testing::ValuesIn(AllServers),
                         [](const testing::TestParamInfo<ServerKind>& kind) { return server_name(kind.param); });
// The alias gives the same fixture a second suite name, which lets the vdirsyncer test run on a
// server list of its own.
INSTANTIATE_TEST_SUITE_P(Servers, HarnessVdirsyncer, testing::ValuesIn(BasicLoginServers),
                         [](const testing::TestParamInfo<ServerKind>& kind) { return server_name(kind.param); });

}  // namespace
