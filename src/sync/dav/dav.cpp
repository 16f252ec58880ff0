// Requests through one libcurl handle, kept open between them, so that the
// connection and the login scheme the server picked carry over.
#include "dav.h"

#include <curl/curl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ascii_case.h"
#include "choose.h"
#include "file_ops.h"
#include "path_walk.h"

// ---- URLs

std::string Url::origin() const {
  std::string host_part = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + host_part + (port.empty() ? "" : ":" + port);
}

std::string Url::kept() const {
  std::string url = shown();
  // The user goes in right after the "://", at index 8 for https. A password cannot come back, as
  // Url notes only that there was one.
  if (!user.empty()) url.insert(scheme.size() + 3, user + "@");
  return url;
}

std::optional<Url> parse_url(std::string_view text) {
  Url url;
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  url.scheme.assign(text.substr(0, colon));
  for (char& ch : url.scheme) ch = ascii_lower(ch);
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  text.remove_prefix(colon + 3);
  std::size_t slash = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "/" : text.substr(slash);
  // The last @ ends the login, so a user name that is itself a mail address stays whole.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view login = authority.substr(0, at);
    url.password = login.find(':') != std::string_view::npos;
    url.user.assign(login.substr(0, login.find(':')));
    authority.remove_prefix(at + 1);
  }
  // An IPv6 address has colons of its own, so the port is looked for only after the closing
  // bracket, where nothing but a port may follow.
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host.assign(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (authority.starts_with(':')) url.port.assign(authority.substr(1));
    else if (!authority.empty()) return std::nullopt;
  } else {
    std::size_t port = authority.find(':');
    url.host.assign(authority.substr(0, port));
    if (port != std::string_view::npos) url.port.assign(authority.substr(port + 1));
  }
  for (char& ch : url.host) ch = ascii_lower(ch);
  // An empty port passes and counts as none given, so "host:" is the same as "host".
  if (url.host.empty() || url.port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  if (path[0] != '/') return std::nullopt;  // a query or fragment without a path
  url.path = without_dot_segments(path.substr(0, path.find_first_of("?#")));
  return url;
}

// Expects the host as parse_url leaves it, in lower case and without brackets. A name such as
// 127.example.com is not loopback, because letters after the 127. rule it out.
bool is_loopback(std::string_view host) {
  return host == "localhost" || host == "::1" || (host.starts_with("127.") && host.find_first_not_of("0123456789.") ==
                                                                                 std::string_view::npos);
}

namespace {

// Whether `segment` is "." (dots 1) or ".." (dots 2), each dot written as
// itself or as %2E.
bool is_dots(std::string_view segment, int dots) {
  // Takes one dot at a time off the front. Nothing may be left at the end, so .%2e counts as two
  // dots and ..a does not.
  for (int i = 0; i < dots; ++i) {
    if (segment.starts_with('.')) segment.remove_prefix(1);
    else if (segment.size() >= 3 && segment[0] == '%' && segment[1] == '2' && (segment[2] | 0x20) == 'e')
      segment.remove_prefix(3);
    else
      return false;
  }
  return segment.empty();
}

}  // namespace

// Resolves the path as a stack of segments: /a/./b/../c pushes a and b, drops b again, pushes c
// and gives /a/c. The path must begin with a slash, as the first character of each round is
// skipped unread. The segments are views into `path`, whose text must stay alive until the result
// is built.
std::string without_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  bool ends_as_folder = false;
  while (!path.empty()) {
    std::size_t slash = path.find('/', 1);
    std::string_view segment = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash);
    // A last segment of dots names a folder, so /a/b/.. must give /a/ and not /a. A plain trailing
    // slash needs no flag: it leaves an empty last segment, which is kept and written as the
    // slash.
    ends_as_folder = path.empty() && (is_dots(segment, 1) || is_dots(segment, 2));
    if (is_dots(segment, 2)) {
      // A .. above the root is dropped, so the result never climbs out of it.
      if (!kept.empty()) kept.pop_back();
    } else if (!is_dots(segment, 1)) {
      kept.push_back(segment);
    }
  }
  std::string out;
  for (std::string_view segment : kept) (out += '/') += segment;
  if (out.empty() || ends_as_folder) out += '/';
  return out;
}

// Goes through the text once, so the ampersands it writes are not escaped again. The double quote
// is covered too, which lets the result stand in a double-quoted attribute.
std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}


// ---- The login from netrc

namespace {

// One word of a netrc line from `at`: up to white space, or "quoted" with
// backslash escapes.
std::string netrc_word(std::string_view line, std::size_t& at) {
  // `at` must be on a character of the word when called, and is left just past the word or its
  // closing quote. A quote that is never closed runs to the end of the line.
  std::string word;
  if (line[at] != '"') {
    std::size_t stop = std::min(line.find_first_of(" \t\r", at), line.size());
    word.assign(line.substr(at, stop - at));
    at = stop;
    return word;
  }
  for (++at; at < line.size() && line[at] != '"'; ++at) {
    char ch = line[at];
    if (ch == '\\' && at + 1 < line.size()) {
      ch = line[++at];
      ch = ch == 'n' ? '\n' : ch == 'r' ? '\r' : ch == 't' ? '\t' : ch;
    }
    word += ch;
  }
  ++at;
  return word;
}

// The lines of netrc text: `machine` NAME or `default`, each with its
// `login` and `password`. A line whose first word starts with '#' is a
// comment; the lines after a `macdef` up to an empty one are a macro's.
struct NetrcLine {
  bool any_host = false;
  std::string host, login, password;
};
std::vector<NetrcLine> netrc_lines(std::string_view text) {
  enum class Next { Keyword, Host, Login, Password, Skipped, MacroName };
  std::vector<NetrcLine> lines;
  // What the next word means. It is kept across line ends, so a value may stand on the line after
  // its keyword.
  Next next = Next::Keyword;
  bool in_macro = false;
  while (!text.empty()) {
    std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (in_macro) {
      in_macro = line.find_first_not_of(" \t\r") != std::string_view::npos;
      continue;
    }
    bool first = true;
    for (std::size_t at = line.find_first_not_of(" \t\r"); at != std::string_view::npos;
         at = line.find_first_not_of(" \t\r", at), first = false) {
      std::string word = netrc_word(line, at);
      // Checked before the pending state is used up, so a comment between a keyword and its value
      // does no harm. Only the first word counts: in "password #x" the #x is the password.
      if (first && word.starts_with('#')) break;
      // The state falls back to Keyword before the word is handled, so each value takes exactly
      // one word and only a keyword sets it anew.
      switch (std::exchange(next, Next::Keyword)) {
        case Next::Host: lines.back().host = std::move(word); break;
        case Next::Login: lines.back().login = std::move(word); break;
        case Next::Password: lines.back().password = std::move(word); break;
        case Next::Skipped: break;
        case Next::MacroName: in_macro = true; break;
        case Next::Keyword:
          // A login or password before any machine has no entry to go to; the emptiness checks
          // keep lines.back() from being called on an empty list.
          if (word == "machine") lines.emplace_back(), next = Next::Host;
          else if (word == "default") lines.push_back({true, {}, {}, {}});
          else if (word == "login" && !lines.empty()) next = Next::Login;
          else if (word == "password" && !lines.empty()) next = Next::Password;
          else if (word == "account") next = Next::Skipped;
          else if (word == "macdef") next = Next::MacroName;
          break;
      }
    }
  }
  return lines;
}

}  // namespace

Login netrc_login(std::string_view text, std::string_view host, std::string_view user) {
  Login login;
  login.file_read = true;
  login.user = user;
  std::vector<NetrcLine> lines = netrc_lines(text);
  // Two rounds, so that a line naming the host wins over `default` wherever they stand in the
  // file. A given user must match in both rounds; without one the first line for the host is
  // taken, and its login becomes the user.
  for (bool any_host : {false, true})
    for (const NetrcLine& line : lines)
      if (line.any_host == any_host && (any_host || same_letters(line.host, host)) && (user.empty() || line.login == user)) {
        login.found = true, login.user = line.login, login.password = line.password;
        return login;
      }
  return login;
}

Login read_netrc(std::string_view host, std::string_view user) {
  Login login;
  login.user = user;
  std::string path;
  if (const char* named = std::getenv("NETRC"); named && *named) {
    path = named, login.file = named;
  } else {
    const char* home = std::getenv("HOME");
    passwd entry{}, *found = nullptr;
    char buffer[4096];
    // Without HOME the folder comes from the user database. The entry's strings lie in `buffer`,
    // so `home` must be copied into `path` before this block ends.
    if ((!home || !*home) && ::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
      home = entry.pw_dir;
    if (home) path = std::string(home) + "/.netrc";
    login.file = "~/.netrc";
  }
  if (path.empty()) {
    login.error = ENOENT;
    return login;
  }
  FileOps posix;
  std::optional<std::string> text = read_by_rules(path, posix);
  if (!text) {
    login.error = errno;
    return login;
  }
  // netrc_login sees only text and starts a fresh Login, so the file name for later messages has
  // to be carried over.
  Login line = netrc_login(*text, host, user);
  line.file = std::move(login.file);
  return line;
}

// Tells the causes of a 401 apart in order: no netrc file, one that cannot be read, no line for
// the host, and last a line whose login the server refused. Each ends the search, so the advice
// fits the first thing missing.
std::string refused_login_advice(std::string_view host_name, const Login& login) {
  std::string host = shown_name(host_name), file = shown_name(login.file), user = shown_name(login.user);
  std::string said = host + " refused the login";
  if (!login.file_read && login.error == ENOENT)
    return said + " (401): there is no " + file + "; put a line for " + host + " in it";
  if (!login.file_read) return said + " (401): " + file + " cannot be read: " + std::strerror(login.error);
  if (!login.found)
    return said + " (401): " + file + " has no line for " + host + (user.empty() ? "" : " with the login " + user) +
           "; put one there";
  return said + (user.empty() ? "" : " of " + user) + " (401) from the line for " + host + " in " + file +
         "; check its password";
}

// ---- The handle

namespace {

constexpr int MostRedirects = 5;

// What the libcurl callbacks share during one perform. It holds references and lives on the stack
// of Dav::transfer, which sets the pointers to it anew for each transfer.
struct Transfer {
  CURL* curl;
  const Request& request;
  Answer& answer;
  const volatile std::sig_atomic_t* stop;
  bool may_give_up;
  std::size_t taken = 0;
  bool too_large = false, unread = false;
  bool sinking = false, decided = false;  // whether this response's body goes to the sink
};

extern "C" std::size_t on_body(char* bytes, std::size_t, std::size_t size, void* data) {
  auto* transfer = static_cast<Transfer*>(data);
  // The status is known once body bytes come, so the choice is made at the first piece and holds
  // for the rest. Only a 207 goes to the sink; an error page is kept in the answer's body instead.
  if (!transfer->decided) {
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    transfer->sinking = transfer->request.sink && status == 207;
    transfer->decided = true;
  }
  // Checked before the piece is stored, so the body never passes the limit. With a limit of
  // 1048576, 1048000 bytes taken and a piece of 600 would make 1048600, and the transfer ends. A
  // body of exactly the limit is still taken.
  if (transfer->taken + size > transfer->request.limit) {
    transfer->too_large = true;
    return 0;  // ends the transfer
  }
  transfer->taken += size;
  if (!transfer->sinking) {
    transfer->answer.body.append(bytes, size);
  } else if (!transfer->request.sink(std::string_view(bytes, size))) {
    transfer->unread = true;
    return 0;
  }
  return size;
}

// Each response's headers start with its status line: a 401 before the
// login, or a 100, leaves nothing to the answer.
extern "C" std::size_t on_header(char* bytes, std::size_t, std::size_t size, void* data) {
  auto* transfer = static_cast<Transfer*>(data);
  std::string_view line(bytes, size);
  if (line.starts_with("HTTP/")) {
    transfer->answer.etag.clear();
    transfer->answer.body.clear();
    transfer->taken = 0;
    transfer->decided = false;
    return size;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size;
  std::string name(line.substr(0, colon));
  // Header names have no case in HTTP, so ETag and etag must compare equal.
  for (char& ch : name) ch = ascii_lower(ch);
  if (name == "etag") transfer->answer.etag.assign(trim(line.substr(colon + 1)));
  return size;
}

extern "C" int on_progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(data);
  // Anything but 0 makes libcurl abort, which transfer reports as Stopped. A request that may not
  // be given up runs on whatever the flag says.
  return transfer->may_give_up && transfer->stop && *transfer->stop ? 1 : 0;
}

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    // A failed append returns null and leaves the old list as it was, so the pointer is replaced
    // only on success and the destructor can still free it.
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  }
};

// The options every transfer of the handle shares. The handle is never
// reset: it keeps the login scheme a server's first 401 picked (Digest
// needs that answer's nonce), so later requests log in at once.
void set_handle_options(CURL* curl, long silence) {
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // With two schemes allowed, libcurl waits for the server's challenge before it picks one.
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, silence);
  // The limit is in bytes per second, so RateFloor is spread over the silence time, which must not
  // be 0. At least 1 is kept, because a limit of 0 would turn the check off.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, Dav::RateFloor / silence));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, silence);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  // libcurl calls the progress callback only when this is off; without it a stop would go
  // unnoticed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

// The options of one transfer of `request` to `target_url`: its method,
// body and headers, and where the callbacks put what comes.
void set_transfer_options(CURL* curl, const Request& request, const std::string& target_url, curl_slist* headers,
                          Transfer& transfer) {
  curl_easy_setopt(curl, CURLOPT_URL, target_url.c_str());
  if (request.method == "GET") {
    // The handle remembers the last method, so a GET after a PROPFIND would go out as PROPFIND if
    // this were not cleared.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // libcurl does not copy these bytes, so the request must live until the transfer is over. The
    // size is given because a card may hold any byte; the method name set below replaces the POST
    // this implies.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
}

}  // namespace

struct Dav::Curl {
  CURL* handle = curl_easy_init();
  Curl() = default;
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;
  ~Curl() { curl_easy_cleanup(handle); }
};

// The netrc file is read once, here, so a change to it is seen only by a new Dav. A handle that
// could not be made is no error yet: send reports it.
Dav::Dav(const Url& home, long silence_seconds, const volatile std::sig_atomic_t* stop)
    : curl_(std::make_unique<Curl>()),
      home_(home),
      login_(read_netrc(home.host, home.user)),
      silence_(silence_seconds),
      stop_(stop) {
  if (curl_->handle) set_handle_options(curl_->handle, silence_);
}

// Defined here, where Curl is a complete type, as unique_ptr needs to delete it.
Dav::~Dav() = default;

// One request to `target`, no redirect followed: `answer` gets its URL and
// then its status, body and ETag, or its failure.
void Dav::transfer(const Request& request, const Url& target, bool may_give_up, Answer& answer) {
  CURL* curl = curl_->handle;
  // One Answer serves all hops of a send, so what the last hop left is cleared. The lack is not,
  // since send returns at the first hop that sets one.
  answer.body.clear(), answer.etag.clear(), answer.failure = {};
  Transfer transfer{curl, request, answer, stop_, may_give_up};
  HeaderList headers;
  // A header with no value tells libcurl to leave it out; otherwise it may ask for a 100 before
  // sending a larger body, and wait for it.
  headers.add("Expect:");
  if (!request.content_type.empty()) headers.add("Content-Type: " + request.content_type);
  for (const std::string& header : request.headers) headers.add(header);
  answer.url = target.shown();
  set_transfer_options(curl, request, answer.url, headers.list, transfer);
  // The login goes to the host the sync was given and no other.
  bool home = target.host == home_.host && target.port == home_.port && login_.found;
  // Null takes away the login an earlier transfer set on the shared handle. Without that, a
  // redirect to another host would carry it along.
  curl_easy_setopt(curl, CURLOPT_USERNAME, home ? login_.user.c_str() : nullptr);
  curl_easy_setopt(curl, CURLOPT_PASSWORD, home ? login_.password.c_str() : nullptr);
  CURLcode result = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  // Turns the answer into none: status 0 and nothing of a partly received body or its ETag, so
  // that callers cannot take a piece for the whole.
  auto lack = [&](Answer::Lack why, std::string reason) {
    answer.lack = why, answer.failure = {"", answer.url, std::move(reason), 0};
    answer.status = 0, answer.body.clear(), answer.etag.clear();
  };
  // The callback's own flags come first, because libcurl reports both cases only as a failed
  // write.
  if (transfer.too_large) {
    lack(Answer::Lack::TooLarge, "its answer is larger than " + std::to_string(request.limit >> 20) + " MiB");
  } else if (transfer.unread) {
    lack(Answer::Lack::Unread, "its answer cannot be read");
  } else if (result == CURLE_OPERATION_TIMEDOUT) {
    // A timeout with neither header nor body bytes is a server that never answered; with some of
    // either it was too slow.
    curl_off_t body = 0;
    long head = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &body);
    curl_easy_getinfo(curl, CURLINFO_HEADER_SIZE, &head);
    lack(Answer::Lack::Slow, body == 0 && head == 0 ? "no answer for " + std::to_string(silence_) + " s"
                                                    : "it sent less than " + std::to_string(RateFloor >> 10) +
                                                          " KiB in " + std::to_string(silence_) + " s");
  } else if (result == CURLE_ABORTED_BY_CALLBACK) {
    lack(Answer::Lack::Stopped, "stopped");
  } else if (result != CURLE_OK) {
    lack(Answer::Lack::NoAnswer, curl_easy_strerror(result));
  } else if (answer.status / 100 != 2) {
    // A 401's words say what login was sent.
    bool home_login = answer.status == 401 && target.host == home_.host && target.port == home_.port;
    // The advice is given also when no login was found, as the missing netrc line is then the
    // thing to tell.
    answer.failure = {"", answer.url,
                      home_login ? refused_login_advice(home_.host, login_)
                                 : "the server answered " + std::to_string(answer.status),
                      static_cast<int>(answer.status)};
  }
}

Answer Dav::send(const Request& request, bool may_give_up) {
  Answer answer;
  auto fail = [&](Answer::Lack lack, std::string why) {
    answer.status = 0, answer.lack = lack;
    // Names the URL the caller asked for, not the hop that failed.
    answer.failure = {"", request.url, std::move(why), 0};
    return answer;
  };
  if (!curl_->handle) return fail(Answer::Lack::NoAnswer, "cannot start libcurl");
  // Once a transfer has been too slow, later requests fail at once with the same reason, so a sync
  // does not wait out the timeout for each card.
  if (silent_) return fail(Answer::Lack::Slow, slow_why_);
  std::string url = request.url;
  // Hop 0 is the request itself, so up to six transfers are made: the first and five redirects.
  // Each one sends the same method, body and headers.
  for (int hop = 0; hop <= MostRedirects; ++hop) {
    std::optional<Url> target = parse_url(url);
    if (!target) return fail(Answer::Lack::NoAnswer, "a redirect to a URL that is not http or https");
    if (target->scheme == "http" && !is_loopback(target->host))
      return fail(Answer::Lack::NoAnswer, "a redirect to plain http at " + shown_name(target->host));
    transfer(request, *target, may_give_up, answer);
    if (answer.lack == Answer::Lack::Slow) silent_ = true, slow_why_ = answer.failure.reason;
    char* location = nullptr;
    // libcurl gives the redirect's target as a full URL, or null when there is none, so a 304 is
    // returned as it is. The string belongs to the handle and is copied into `url` before the next
    // transfer.
    if (answer.lack != Answer::Lack::None || answer.status / 100 != 3 ||
        curl_easy_getinfo(curl_->handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location)
      return answer;
    // A redirect from https to http on the same host gets past this check but is refused at the
    // top of the next round, unless the host is loopback.
    std::optional<Url> next = parse_url(location);
    // Followed only to the same host, or to https.
    if (!next || (next->host != target->host && next->scheme != "https"))
      return fail(Answer::Lack::NoAnswer, "a redirect to another host over plain http");
    url = location;
  }
  return fail(Answer::Lack::NoAnswer, "too many redirects");
}
