// HTTP to a CardDAV server through libcurl: URLs, the login from netrc,
// redirects kept to the same host or https, bounded answers, a silence
// timeout.
#pragma once

#include <csignal>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Url {
  std::string scheme, user, host, port, path;  // host without brackets; path from its '/'
  bool password = false;                       // the URL carried one
  // scheme://host[:port], which requests put their paths after.
  [[nodiscard]] std::string origin() const;
  // The URL as shown: without its user part.
  [[nodiscard]] std::string shown() const { return origin() + path; }
};
std::optional<Url> parse_url(std::string_view text);
bool is_loopback(std::string_view host);

struct Answer {
  long status = 0;    // 0: no answer, and `error` says why
  std::string error;  // for no answer, or an answer too large
  std::string body, etag;
  std::string url;  // where the answer came from, after redirects
};

struct Request {
  std::string method, url, body, content_type;
  std::vector<std::string> headers;  // "Name: value"
  std::size_t limit = 0;             // the largest body taken
};

class Dav {
 public:
  // Logs in with netrc only at the host of `home`; a transfer silent for
  // `silence_seconds` fails. `stop` is polled during reads that may be
  // given up.
  Dav(const Url& home, long silence_seconds, const volatile std::sig_atomic_t* stop);
  Dav(const Dav&) = delete;
  Dav& operator=(const Dav&) = delete;
  ~Dav();
  Answer send(const Request& request, bool may_give_up);
  // Whether the last request failed because the server fell silent.
  [[nodiscard]] bool went_silent() const { return silent_; }

 private:
  struct Curl;
  void transfer(const Request& request, const Url& target, bool may_give_up, Answer& answer);

  std::unique_ptr<Curl> curl_;
  Url home_;
  long silence_;
  bool silent_ = false;
  const volatile std::sig_atomic_t* stop_;
};

// `text` escaped for XML character data.
std::string xml_escaped(std::string_view text);
