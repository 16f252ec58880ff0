#include "discover.h"

#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "carddav.h"

namespace {

const std::string FindProps = "<d:resourcetype/><d:current-user-principal/><c:addressbook-home-set/>";

std::optional<Url> resolved(const std::string& href, const Url& base) {
  if (std::optional<Url> url = parse_url(href)) {
    if (url->scheme != "https" && url->host != base.host) return std::nullopt;
    if (url->host == base.host && url->port == base.port) url->user = base.user;
    return url;
  }
  std::optional<std::string> path = path_of(href, base);
  if (!path) return std::nullopt;
  Url url = base;
  url.path = *path;
  return url;
}

// The servers discovery asks, one connection to a host: the login scheme
// it picked and a silence it fell into carry over from one request to the
// next. Why the last request that failed did is noted in `found`.
class Asker {
 public:
  Asker(long silence, const volatile std::sig_atomic_t* stop, Found& found)
      : silence_(silence), stop_(stop), found_(found) {}

  // The responses of a PROPFIND at `place`; none when the answer is not a
  // whole multistatus. `url` gets where the answer came from.
  std::optional<std::vector<DavResponse>> propfind(const Url& place, int depth, const std::string& props,
                                                   std::string* url = nullptr) {
    std::vector<DavResponse> responses;
    Reply reply = server_for(place).propfind(place.shown(), depth, props, [&](DavResponse&& response) {
      responses.push_back(std::move(response));
    });
    if (url) *url = reply.url;
    if (reply.whole) return responses;
    found_.failure = reply.refused;
    return std::nullopt;
  }

 private:
  Server& server_for(const Url& place) {
    for (const std::unique_ptr<Server>& server : servers_)
      if (server->book().origin() == place.origin()) return *server;
    return *servers_.emplace_back(std::make_unique<Server>(place, silence_, stop_));
  }

  long silence_;
  const volatile std::sig_atomic_t* stop_;
  Found& found_;
  std::vector<std::unique_ptr<Server>> servers_;
};

}  // namespace

Url as_collection(Url url) {
  if (!url.path.ends_with('/')) url.path += '/';
  return url;
}

Found discover(const Url& given, long silence, const volatile std::sig_atomic_t* stop) {
  Found found;
  Asker ask(silence, stop, found);
  Url at = given;
  std::optional<std::vector<DavResponse>> first = ask.propfind(given, 0, FindProps);
  if (first && !first->empty() && (*first)[0].addressbook) {
    found.books.push_back(as_collection(given));
    return found;
  }
  std::string principal;
  std::vector<std::string> homes;
  if (first && !first->empty()) principal = (*first)[0].principal, homes = (*first)[0].home_set;
  if (principal.empty() && homes.empty()) {
    Url known = given;
    known.path = "/.well-known/carddav";
    std::string moved_to;
    if (std::optional<std::vector<DavResponse>> answer = ask.propfind(known, 0, FindProps, &moved_to);
        answer && !answer->empty()) {
      if (std::optional<Url> moved = resolved(moved_to, given)) at = *moved;
      if ((*answer)[0].addressbook) {
        found.books.push_back(as_collection(at));
        return found;
      }
      principal = (*answer)[0].principal, homes = (*answer)[0].home_set;
    }
  }
  if (homes.empty() && !principal.empty())
    if (std::optional<Url> place = resolved(principal, at))
      if (std::optional<std::vector<DavResponse>> answer = ask.propfind(*place, 0, FindProps);
          answer && !answer->empty())
        homes = (*answer)[0].home_set, at = *place;
  if (homes.empty()) homes.push_back(given.path);
  std::set<std::string> seen;
  for (const std::string& home : homes) {
    std::optional<Url> place = resolved(home, at);
    if (!place) continue;
    std::optional<std::vector<DavResponse>> answer = ask.propfind(*place, 1, "<d:resourcetype/>");
    if (!answer) continue;
    for (const DavResponse& response : *answer)
      if (response.addressbook)
        if (std::optional<Url> book = resolved(response.href, *place))
          if (seen.insert(as_collection(*book).shown()).second) found.books.push_back(as_collection(*book));
  }
  return found;
}
