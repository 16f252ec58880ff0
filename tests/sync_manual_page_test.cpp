// The sync's manual page as a user follows it, against CardDAV servers of
// the tests' own: its first sync, found from the server; then the timer its
// systemctl line enables, whose service's command line is run as the user
// manager runs it; and its crontab line, run as cron runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dav_servers.h"
#include "file_fixtures.h"

namespace {

// The lines of the page's EXAMPLES as a reader sees them: groff's \- as -.
std::vector<std::string> example_lines() {
  std::string page = read_file(ADDRLIST_SOURCE_DIR "/man/addrlist-sync.7");
  std::istringstream lines(page.substr(page.find(".SH EXAMPLES")));
  std::vector<std::string> examples;
  for (std::string line; std::getline(lines, line) && line.rfind(".SH \"SEE ALSO\"", 0) != 0;) {
    for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.erase(at, 1);
    examples.push_back(line);
  }
  return examples;
}

// The example line that begins with `start`, without it; empty when none does.
std::string example(const std::string& start) {
  for (const std::string& line : example_lines())
    if (line.rfind(start, 0) == 0) return line.substr(start.size());
  return "";
}

// The command of the crontab line: what follows the five time fields.
std::string cron_command() {
  std::istringstream fields(example("*/15 "));
  std::string field, command;
  for (int i = 0; i < 4; ++i) fields >> field;
  std::getline(fields >> std::ws, command);
  return command;
}

// A user's home with the book's login in its ~/.netrc, and `book.dat`, the
// data file the examples name, holding one record.
struct Home {
  explicit Home(const DavServer& server) {
    if (!server.netrc().empty()) {
      std::filesystem::copy_file(server.netrc(), dir.path(".netrc"));
      std::filesystem::permissions(dir.path(".netrc"),
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    std::filesystem::create_directory(dir.path("bin"));
    std::filesystem::create_symlink(ADDRLIST_BINARY, dir.path("bin/addrlist"));
    write_file(dir.path("book.dat"), record_image(make_address("Ann", "Adams", "1 Elm")));
  }
  // `line` under sh with the environment of a login: HOME, and the program on PATH.
  [[nodiscard]] CommandResult shell(const std::string& line) const {
    return run_command({"env", "-i", "HOME=" + home(), "PATH=" + dir.path("bin") + ":/usr/bin:/bin", "sh", "-c", line});
  }
  [[nodiscard]] std::string home() const { return std::filesystem::path(dir.path("")).parent_path().string(); }
  // The first example: the book found from the server's address.
  void first_sync(const DavServer& server) const {
    std::string command = example("$ ");
    std::string url = "https://dav.example.org/";
    ASSERT_NE(command.find(url), std::string::npos) << command;
    command.replace(command.find(url), url.size(), server.origin() + "/");
    CommandResult first = shell(command);
    ASSERT_EQ(first.status, 0) << command << ": " << first.err;
  }
  TempDir dir;
};

// The service as the build installs it, its command that of the program built.
std::string installed_service() {
  std::string service = read_file(ADDRLIST_SOURCE_DIR "/systemd/addrlist-sync@.service.in");
  std::string bindir = std::filesystem::path(ADDRLIST_BINARY).parent_path().string();
  service.replace(service.find("@bindir@"), 8, bindir);
  return service;
}

// The value of the setting `key` of the unit; empty when it has none.
std::string setting(const std::string& unit, const std::string& key) {
  std::istringstream lines(unit);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

const char* const NewCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:zoe-zed\r\nN:Zed;Zoe;;;\r\nFN:Zoe Zed\r\nEND:VCARD\r\n";

TEST(SyncManualPage, TheTimersServiceSyncsTheFileItsInstanceNames) {
  DavServer server(ServerKind::Radicale);
  Home home(server);
  home.first_sync(server);
  server.put("zoe", NewCard);

  // The unit the systemctl line enables, named as the shell names it.
  std::string enable = example("$ systemctl --user enable --now ");
  ASSERT_EQ(enable.rfind("addrlist-sync@", 0), 0u) << enable;
  CommandResult named = home.shell("printf %s " + enable);
  ASSERT_EQ(named.status, 0) << named.err;
  const std::string timer = named.out;
  ASSERT_TRUE(timer.ends_with(".timer")) << timer;
  std::string instance = timer.substr(14, timer.size() - 14 - 6);
  EXPECT_EQ(setting(read_file(ADDRLIST_SOURCE_DIR "/systemd/addrlist-sync@.timer"), "Unit"), "")
      << "the timer starts the service of its own name";

  // The service's command line with %f, the instance unescaped as a path.
  std::string command = setting(installed_service(), "ExecStart");
  ASSERT_NE(command.find("%f"), std::string::npos) << command;
  CommandResult path = run_command({"systemd-escape", "--unescape", "--path", instance});
  ASSERT_EQ(path.status, 0) << path.err;
  EXPECT_EQ(path.out, home.dir.path("book.dat") + "\n");
  command.replace(command.find("%f"), 2, path.out.substr(0, path.out.size() - 1));
  ASSERT_EQ(command.find('%'), std::string::npos) << command;
  std::vector<std::string> argv = {"env", "-i", "HOME=" + home.home(), "PATH=/usr/bin:/bin"};
  std::istringstream words(command);
  for (std::string word; words >> word;) argv.push_back(word);
  CommandResult synced = run_command(argv);
  EXPECT_EQ(synced.status, 0) << command << ": " << synced.err;
  EXPECT_EQ(records_named(read_records(home.dir.path("book.dat")), "Zed").size(), 1u);
  EXPECT_EQ(server.cards().size(), 2u);
}

TEST(SyncManualPage, TheCrontabLineSyncs) {
  std::string command = cron_command();
  ASSERT_EQ(command.rfind("addrlist --sync ", 0), 0u) << command;
  DavServer server(ServerKind::Xandikos);
  Home home(server);
  home.first_sync(server);
  server.put("zoe", NewCard);
  CommandResult timed = home.shell(command);
  EXPECT_EQ(timed.status, 0) << timed.err;
  EXPECT_EQ(records_named(read_records(home.dir.path("book.dat")), "Zed").size(), 1u);
  EXPECT_EQ(server.cards().size(), 2u);
}

}  // namespace
