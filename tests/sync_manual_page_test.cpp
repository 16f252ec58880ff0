// The manual page's timer example, run as cron runs it (sh -c, HOME set,
// the program on PATH), against a CardDAV server of the tests' own, after
// the first sync the page says it needs, by discovery from the server.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dav.h"
#include "file_fixtures.h"

namespace {

// The command of the crontab line in the page's EXAMPLES: what follows the
// five time fields, with groff's \- as -.
std::string timer_command(const std::string& page) {
  std::istringstream lines(page.substr(page.find(".SH EXAMPLES")));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("*/", 0) != 0) continue;
    for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.erase(at, 1);
    std::istringstream fields(line);
    std::string field, command;
    for (int i = 0; i < 5; ++i) fields >> field;
    std::getline(fields >> std::ws, command);
    return command;
  }
  return "";
}

TEST(ManualPage, TheTimerExampleSyncsWithAServer) {
  std::string command = timer_command(read_file(ADDRLIST_SOURCE_DIR "/man/addrlist.1"));
  ASSERT_EQ(command.rfind("addrlist --sync ", 0), 0u) << command;
  DavServer server(ServerKind::Xandikos);
  TempDir home;
  std::filesystem::create_directory(home.path("bin"));
  std::filesystem::create_symlink(ADDRLIST_BINARY, home.path("bin/addrlist"));
  write_file(home.path("addresses.dat"), record_image(make_address("Ann", "Adams", "1 Elm")));
  auto as_cron = [&](const std::string& line) {
    return run_command({"env", "HOME=" + home.path(""), "NETRC=" + server.netrc(),
                        "PATH=" + home.path("bin") + ":/usr/bin:/bin", "sh", "-c", line});
  };
  CommandResult first = as_cron("addrlist --sync=" + server.origin() + "/ $HOME/addresses.dat");
  ASSERT_EQ(first.status, 0) << first.err;
  server.put("zoe", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Zed;Zoe;;;\r\nFN:Zoe Zed\r\nEND:VCARD\r\n");
  CommandResult timed = as_cron(command);
  EXPECT_EQ(timed.status, 0) << timed.err;
  EXPECT_EQ(records_named(read_records(home.path("addresses.dat")), "Zed").size(), 1u);
  EXPECT_EQ(server.cards().size(), 2u);
}

}  // namespace
