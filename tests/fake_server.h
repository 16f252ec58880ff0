// The misbehaving CardDAV server of tests/fake_dav.py, run from the source
// tree, with its mode and request log in a folder of its own.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "dav_servers.h"
#include "file_fixtures.h"

class FakeServer {
 public:
  explicit FakeServer(const std::string& host = "127.0.0.1")
      : host_(host),
        process_({"/usr/bin/python3", std::string(ADDRLIST_SOURCE_DIR) + "/tests/fake_dav.py", folder_.path(""), host},
                 folder_.path("log")) {}

  [[nodiscard]] std::string origin() const { return "http://" + host_ + ":" + std::to_string(process_.port()); }
  [[nodiscard]] std::string book_url() const { return origin() + "/book/"; }
  void set_mode(const std::string& mode) const { write_file(folder_.path("mode"), mode); }
  void redirect_to(const std::string& origin) const { write_file(folder_.path("redirect"), origin); }
  // "NAME PASSWORD" lines: the logins the server takes.
  void set_users(const std::string& lines) const { write_file(folder_.path("users"), lines); }
  // "METHOD PATH LOGIN" for each request since the last call.
  std::vector<std::string> requests() { return fresh_lines("requests", requests_seen_); }
  // "SCHEME NAME" for each login taken since the last call, "401 -" for each refused.
  std::vector<std::string> logins() { return fresh_lines("logins", logins_seen_); }
  [[nodiscard]] std::string log() const { return process_.log(); }
  // The path of one of the server's files: "requests", "logins", "mode".
  [[nodiscard]] std::string file(const char* name) const { return folder_.path(name); }

 private:
  std::vector<std::string> fresh_lines(const char* name, std::size_t& seen) const {
    std::vector<std::string> lines;
    std::istringstream log(std::filesystem::exists(folder_.path(name)) ? read_file(folder_.path(name)) : "");
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(std::min(seen, lines.size())),
                                   lines.end());
    seen = lines.size();
    return fresh;
  }

  std::string host_;
  TempDir folder_;
  ServerProcess process_;
  std::size_t requests_seen_ = 0, logins_seen_ = 0;
};
