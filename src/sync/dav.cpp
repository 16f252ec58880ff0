// Requests through one libcurl handle, kept open between them.
#include "dav.h"

#include <curl/curl.h>

#include <cstdlib>

// ---- URLs

std::string Url::origin() const {
  // parse_url strips the brackets of an IPv6 host, so they are put back here: host "::1" with port
  // "8080" gives "[::1]:8080" after the scheme. The user name is left out.
  std::string host_part = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + host_part + (port.empty() ? "" : ":" + port);
}

// Splits the text from left to right, cutting each part off as it is read, and returns nothing
// when a part is malformed. Scheme and host come out in lower case, so that they can be compared
// with ==. An empty port means none was written.
std::optional<Url> parse_url(std::string_view text) {
  Url url;
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  url.scheme.assign(text.substr(0, colon));
  for (char& ch : url.scheme) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  text.remove_prefix(colon + 3);
  std::size_t slash = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "/" : text.substr(slash);
  // The last '@' ends the login, so a user name may hold one: "ann@h1:pw@h2" gives user "ann@h1"
  // and host "h2". Of the password only its presence is kept, never its text.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view login = authority.substr(0, at);
    url.password = login.find(':') != std::string_view::npos;
    url.user.assign(login.substr(0, login.find(':')));
    authority.remove_prefix(at + 1);
  }
  // An IPv6 host has colons of its own, so its port is looked for only after the bracket. In
  // "[::1]:8080" the bracket closes at 4, the host is the 3 characters from 1, and ":8080"
  // remains.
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
  for (char& ch : url.host) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  // This also refuses a second colon outside brackets: "h:1:2" leaves the port "1:2". An empty
  // port passes.
  if (url.host.empty() || url.port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  if (path[0] != '/') return std::nullopt;  // a query or fragment without a path
  url.path.assign(path.substr(0, path.find_first_of("?#")));
  return url;
}

// Expects the host as parse_url leaves it, in lower case and without brackets. The digits-and-dots
// test keeps a name such as "127.x.org" from counting as loopback.
bool is_loopback(std::string_view host) {
  return host == "localhost" || host == "::1" || (host.starts_with("127.") && host.find_first_not_of("0123456789.") ==
                                                                                 std::string_view::npos);
}

// An apostrophe is left as it is, so an attribute value made from this must stand in double
// quotes. Text already escaped is escaped again: "&lt;" becomes "&amp;lt;".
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

// ---- The handle

namespace {

constexpr int MostRedirects = 5;

// What the libcurl callbacks share with Dav::transfer during one request. body points into the
// caller's Answer, and stop may be null. Dav::transfer fills it by position, so the order of the
// members matters.
struct Transfer {
  std::string* body;
  std::string etag;
  std::size_t limit;
  bool too_large = false;
  const volatile std::sig_atomic_t* stop;
  bool may_give_up;
};

// libcurl passes the body in pieces, with an element size of 1. A body of exactly limit bytes is
// accepted: with a limit of 100 and 60 held, a piece of 40 fits and one of 41 ends the transfer.
extern "C" std::size_t on_body(char* bytes, std::size_t, std::size_t size, void* data) {
  auto* transfer = static_cast<Transfer*>(data);
  if (transfer->body->size() + size > transfer->limit) {
    transfer->too_large = true;
    return 0;  // ends the transfer
  }
  transfer->body->append(bytes, size);
  return size;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Called for each header line, with no terminating null. The status line and the blank line have
// no colon and are passed over. Names are lowered because HTTP ignores their case; a later ETag
// replaces an earlier one, and its quotes stay.
extern "C" std::size_t on_header(char* bytes, std::size_t, std::size_t size, void* data) {
  auto* transfer = static_cast<Transfer*>(data);
  std::string_view line(bytes, size);
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size;
  std::string name(line.substr(0, colon));
  for (char& ch : name) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  if (name == "etag") transfer->etag.assign(trimmed(line.substr(colon + 1)));
  return size;
}

// A nonzero return makes libcurl abort, which Dav::transfer reports as "stopped". A request sent
// with may_give_up false runs on even when stop is set.
extern "C" int on_progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(data);
  return transfer->may_give_up && transfer->stop && *transfer->stop ? 1 : 0;
}

// Owns the list, which libcurl only borrows, so it must outlive curl_easy_perform. A failed append
// returns null and leaves the old list valid, hence the test before list is replaced.
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  }
};

// The options of one transfer of `request` to `target_url`: its method,
// body and headers, and the callbacks that fill `transfer`.
void set_transfer_options(CURL* curl, const Request& request, const std::string& target_url, curl_slist* headers,
                          Transfer& transfer, long silence) {
  curl_easy_setopt(curl, CURLOPT_URL, target_url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method != "GET") {
    // libcurl does not copy this body, so the request must stay alive until the transfer ends.
    // Setting it selects a POST, whose method name CURLOPT_CUSTOMREQUEST then replaces.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, silence);
  // Together these end a transfer that stays below 1 byte a second for silence seconds; a long one
  // that keeps moving is not cut off.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, silence);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  // libcurl calls the progress callback only when this is 0.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace

struct Dav::Curl {
  CURL* handle = curl_easy_init();
  Curl() = default;
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;
  ~Curl() { curl_easy_cleanup(handle); }
};

Dav::Dav(const Url& home, long silence_seconds, const volatile std::sig_atomic_t* stop)
    : curl_(std::make_unique<Curl>()), home_(home), silence_(silence_seconds), stop_(stop) {}

// Defined here, where Curl is a complete type, as the unique_ptr needs to delete it.
Dav::~Dav() = default;

// One request to `target`, no redirect followed: `answer` gets its URL and
// then its status, body and ETag, or its error.
void Dav::transfer(const Request& request, const Url& target, bool may_give_up, Answer& answer) {
  CURL* curl = curl_->handle;
  // Drops the options of the last request, with their pointers to its dead locals, but keeps the
  // open connections for reuse.
  curl_easy_reset(curl);
  answer.body.clear();
  Transfer transfer{&answer.body, {}, request.limit, false, stop_, may_give_up};
  HeaderList headers;
  // An empty Expect header stops libcurl from asking for "100 Continue" before it sends a body.
  headers.add("Expect:");
  if (!request.content_type.empty()) headers.add("Content-Type: " + request.content_type);
  for (const std::string& header : request.headers) headers.add(header);
  answer.url = target.shown();
  set_transfer_options(curl, request, answer.url, headers.list, transfer, silence_);
  // The login, from netrc, goes to the host the sync was given and no other.
  if (target.host == home_.host && target.port == home_.port) {
    curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    if (const char* netrc = std::getenv("NETRC")) curl_easy_setopt(curl, CURLOPT_NETRC_FILE, netrc);
    if (!home_.user.empty()) curl_easy_setopt(curl, CURLOPT_USERNAME, home_.user.c_str());
  }
  CURLcode result = curl_easy_perform(curl);
  silent_ = result == CURLE_OPERATION_TIMEDOUT;
  // Tested first: on_body's refusal also makes result an error, whose own text would not mention
  // the size.
  if (transfer.too_large) {
    answer.error = "its answer is larger than " + std::to_string(request.limit >> 20) + " MiB";
  } else if (result != CURLE_OK) {
    answer.error = result == CURLE_OPERATION_TIMEDOUT ? "no answer for " + std::to_string(silence_) + " s"
                   : result == CURLE_ABORTED_BY_CALLBACK ? "stopped"
                                                         : curl_easy_strerror(result);
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.etag = transfer.etag;
  }
}

// Follows redirects itself, so that each hop passes the checks here and the login test in
// transfer(). Every hop sends the same method and body again. An answer with a status of 400 or
// more is returned without an error text, so callers must look at both.
Answer Dav::send(const Request& request, bool may_give_up) {
  Answer answer;
  if (!curl_->handle) {
    answer.error = "cannot start libcurl";
    return answer;
  }
  std::string url = request.url;
  // Hop 0 is the request itself, so at most six transfers are made, five of them redirects.
  for (int hop = 0; hop <= MostRedirects; ++hop) {
    std::optional<Url> target = parse_url(url);
    if (!target) {
      answer.error = "a redirect to a URL that is not http or https";
      return answer;
    }
    if (target->scheme == "http" && !is_loopback(target->host)) {
      answer.error = "a redirect to plain http at " + target->host;
      return answer;
    }
    transfer(request, *target, may_give_up, answer);
    char* location = nullptr;
    // Without a Location header there is nothing to follow, so a 304, for example, goes back to
    // the caller with its status.
    if (!answer.error.empty() || answer.status / 100 != 3 ||
        curl_easy_getinfo(curl_->handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location)
      return answer;
    std::optional<Url> next = parse_url(location);
    // Followed only to the same host, or to https.
    if (!next || (next->host != target->host && next->scheme != "https")) {
      answer.status = 0;
      answer.error = "a redirect to another host over plain http";
      return answer;
    }
    url = location;
  }
  answer.status = 0;
  answer.error = "too many redirects";
  return answer;
}
