// HTTP to a CardDAV server through libcurl: URLs, the login from netrc
// (Basic or Digest, as the server asks), redirects kept to the same host or
// https, bounded answers, a floor under the rate a server sends at.
#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

struct Url {
  std::string scheme, user, host, port, path;  // host without brackets; path from its '/'
  bool password = false;                       // the URL carried one
  // scheme://host[:port], which requests put their paths after.
  [[nodiscard]] std::string origin() const;
  // The URL as shown: without its user part.
  [[nodiscard]] std::string shown() const { return origin() + path; }
  // The URL as a sync keeps it: with its user, whose netrc line it logs in with.
  [[nodiscard]] std::string kept() const;
};
std::optional<Url> parse_url(std::string_view text);
bool is_loopback(std::string_view host);
// `path` with its "." and ".." segments resolved (also when written %2E), as
// RFC 3986 resolves them: ".." at the root stays at the root.
std::string without_dot_segments(std::string_view path);

// The login for a host, as netrc gives it.
struct Login {
  std::string file;            // the netrc file looked in, as shown
  bool file_read = false;      // it was there and could be read
  int error = 0;               // the errno of a file not read
  bool found = false;          // it has a line for the host (and the URL's user)
  std::string user, password;  // of that line; the user is the one asked for when none is found
};
// The line of netrc text `text` for `host`: the first `machine` line for it
// (with `user` as its login, when `user` is not empty), else `default`.
Login netrc_login(std::string_view text, std::string_view host, std::string_view user);
// The login from $NETRC, else ~/.netrc, for `host` and `user`.
Login read_netrc(std::string_view host, std::string_view user);
// What to tell a user whose login `host` refused with 401, its names
// shown as shown_name() shows them.
std::string refused_login_advice(std::string_view host, const Login& login);

struct Answer {
  // Why there is no answer to use.
  enum class Lack { None, NoAnswer, Stopped, Slow, TooLarge, Unread };
  long status = 0;  // 0: no answer, and `lack` says why
  // For no answer, an answer not taken whole, or a 401: the URL, and why in
  // words (for a 401 from the home host, what login was sent); the status.
  Failure failure;
  std::string body, etag;
  std::string url;  // where the answer came from, after redirects
  Lack lack = Lack::None;
};

struct Request {
  std::string method, url, body, content_type;
  std::vector<std::string> headers;  // "Name: value"
  std::size_t limit = 0;             // the largest body taken
  // Where the body of a 207 answer goes as it arrives, instead of into
  // Answer::body; returning false ends the transfer (Failure::Unread).
  std::function<bool(std::string_view)> sink = nullptr;
};

class Dav {
 public:
  // Logs in with netrc only at the host of `home`. A transfer that moves
  // less than RateFloor bytes in `silence_seconds` fails, and so does every
  // later one: a server that slow would keep the sync for hours. `stop` is
  // polled during reads that may be given up.
  Dav(const Url& home, long silence_seconds, const volatile std::sig_atomic_t* stop);
  Dav(const Dav&) = delete;
  Dav& operator=(const Dav&) = delete;
  ~Dav();
  Answer send(const Request& request, bool may_give_up);
  // Whether a request failed because the server fell silent or too slow.
  [[nodiscard]] bool went_silent() const { return silent_; }
  // The login sent to the home host.
  [[nodiscard]] const Login& login() const { return login_; }

  static constexpr long RateFloor = 1024;  // bytes a silence, 30 s unless told

 private:
  struct Curl;
  void transfer(const Request& request, const Url& target, bool may_give_up, Answer& answer);

  std::unique_ptr<Curl> curl_;
  Url home_;
  Login login_;
  long silence_;
  bool silent_ = false;
  std::string slow_why_;  // what the request that went slow said
  const volatile std::sig_atomic_t* stop_;
};

// `text` escaped for XML character data.
std::string xml_escaped(std::string_view text);
