#include "discover.h"

#include <optional>
#include <set>

#include "carddav.h"

namespace {

const std::string FindProps = "<d:resourcetype/><d:current-user-principal/><c:addressbook-home-set/>";

std::optional<Url> resolved(const std::string& href, const Url& base) {
  if (std::optional<Url> url = parse_url(href)) return url->scheme == "https" || url->host == base.host ? url : std::nullopt;
  std::optional<std::string> path = path_of(href, base);
  if (!path) return std::nullopt;
  Url url = base;
  url.path = *path;
  return url;
}

// The multistatus of `answer`, noting in `found` why it is none.
std::optional<Multistatus> noted(const Answer& answer, Found& found) {
  std::optional<Multistatus> multistatus = multistatus_of(answer, found.why);
  if (!multistatus) found.status = answer.status;
  return multistatus;
}

}  // namespace

Url as_collection(Url url) {
  if (!url.path.ends_with('/')) url.path += '/';
  return url;
}

Found discover(const Url& given, long silence, const volatile std::sig_atomic_t* stop) {
  Found found;
  Server server(given, silence, stop);
  Url at = given;
  std::optional<Multistatus> first = noted(server.propfind(given.shown(), 0, FindProps), found);
  if (first && !first->responses.empty() && first->responses[0].addressbook) {
    found.books.push_back(as_collection(given));
    return found;
  }
  std::string principal;
  std::vector<std::string> homes;
  if (first && !first->responses.empty()) principal = first->responses[0].principal, homes = first->responses[0].home_set;
  if (principal.empty() && homes.empty()) {
    Answer known = server.propfind(given.origin() + "/.well-known/carddav", 0, FindProps);
    if (std::optional<Multistatus> answer = noted(known, found); answer && !answer->responses.empty()) {
      if (std::optional<Url> moved = parse_url(known.url)) at = *moved;
      if (answer->responses[0].addressbook) {
        found.books.push_back(as_collection(at));
        return found;
      }
      principal = answer->responses[0].principal, homes = answer->responses[0].home_set;
    }
  }
  if (homes.empty() && !principal.empty())
    if (std::optional<Url> place = resolved(principal, at)) {
      Server there(*place, silence, stop);
      if (std::optional<Multistatus> answer = noted(there.propfind(place->shown(), 0, FindProps), found);
          answer && !answer->responses.empty())
        homes = answer->responses[0].home_set, at = *place;
    }
  if (homes.empty()) homes.push_back(given.path);
  std::set<std::string> seen;
  for (const std::string& home : homes) {
    std::optional<Url> place = resolved(home, at);
    if (!place) continue;
    Server there(*place, silence, stop);
    std::optional<Multistatus> answer = noted(there.propfind(place->shown(), 1, "<d:resourcetype/>"), found);
    if (!answer) continue;
    for (const DavResponse& response : answer->responses)
      if (response.addressbook)
        if (std::optional<Url> book = resolved(response.href, *place))
          if (seen.insert(as_collection(*book).shown()).second) found.books.push_back(as_collection(*book));
  }
  return found;
}
