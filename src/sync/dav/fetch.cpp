#include "fetch.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "state.h"

namespace {

constexpr std::size_t MultigetBatch = 5000;

// XML hands line ends over as line feeds: a card is sent with CR LF.
std::string with_crlf(std::string card) {
  if (card.find('\r') != std::string::npos) return card;
  std::string out;
  out.reserve(card.size() + card.size() / 20);
  for (char ch : card) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

// Whether the card of `response` is the `length` bytes the server stores:
// what it took in the answer, or what XML made of it.
bool as_stored(const DavResponse& response) {
  return response.length < 0 || response.card_bytes == response.length ||
         static_cast<long long>(response.card.size()) == response.length;
}

// The value of the card's VERSION line.
std::string version_of(const std::string& card) {
  std::size_t at = card.find("\nVERSION:");
  if (at == std::string::npos) return {};
  at += 9;
  return card.substr(at, card.find_first_of("\r\n", at) - at);
}

// The first pass asks for the server's own form; a card handed over
// converted is then asked for again in each other version, the last pass
// taking the first pass's copy when no version came as stored.
enum class Pass { First, Again, Last };

// The passes of a multiget: the cards at `paths` in the version asked for
// (the server's own when empty). A card the first pass gets converted is
// put in `converted` by the version it came in, and kept in `unsure`.
struct Passes {
  Server& server;
  const std::vector<std::string>& versions;
  CardTexts& fetched;
  std::map<std::string, std::vector<std::string>> converted;  // came as VERSION: their paths
  std::unordered_map<std::string, CardText> unsure;

  void read(const std::vector<std::string>& paths, const std::string& version, Pass pass) {
    std::string hrefs;
    std::unordered_set<std::string> asked;
    for (const std::string& path : paths) {
      hrefs += "<d:href>" + xml_escaped(path) + "</d:href>";
      asked.insert(href_key(path));
    }
    std::string data = version.empty() ? "<c:address-data/>"
                                        : "<c:address-data content-type=\"text/vcard\" version=\"" + version + "\"/>";
    std::string length = versions.size() > 1 ? "<d:getcontentlength/>" : "";
    std::string body = Server::xml("c:addressbook-multiget", "<d:prop><d:getetag/>" + length + data + "</d:prop>" + hrefs);
    // Each card is taken as its response ends; one not asked for is not kept.
    Reply reply = server.report(body, 1, [&](DavResponse&& response) {
      std::optional<std::string> path = path_of(response.href, server.book());
      std::string key = path ? href_key(*path) : std::string();
      if (!asked.contains(key)) return;
      if (response.card_too_large) {
        fetched.notes.push_back({"", *path, "is larger than 1 MiB; left alone"});
        fetched.cards[key] = {};
      } else if (response.status == 404) {
        fetched.cards[key] = {CardText::Gone, {}, {}};
      } else if (response.status / 100 == 2 && !response.card.empty() && !response.etag.empty()) {
        CardText card{CardText::Read, std::move(response.etag), with_crlf(response.card)};
        if (versions.size() < 2 || as_stored(response)) {
          fetched.cards[key] = std::move(card);
        } else if (pass == Pass::First) {
          converted[version_of(card.text)].push_back(*path);
          unsure[key] = std::move(card);
        } else if (auto first = unsure.find(key); pass == Pass::Last && first != unsure.end()) {
          fetched.cards[key] = std::move(first->second);
        }
      }
    });
    fetched.unanswered |= reply.unanswered;
    if (!reply.whole)
      fetched.notes.push_back({"", "", "the address book's cards could not be read at once (" + reply.refused.reason +
                                           "); reading the rest one by one"});
  }
};

}  // namespace

std::vector<std::string> stored_versions(Server& server) {
  std::vector<std::string> versions;
  server.propfind(server.book().shown(), 0, "<c:supported-address-data/>", [&](DavResponse&& response) {
    for (std::string& version : response.versions)
      if (std::find(versions.begin(), versions.end(), version) == versions.end()) versions.push_back(std::move(version));
  });
  return versions;
}

CardTexts multiget(Server& server, const std::vector<std::string>& paths, const std::vector<std::string>& versions,
                   const volatile std::sig_atomic_t* stop) {
  CardTexts fetched;
  Passes passes{server, versions, fetched, {}, {}};
  auto in_batches = [&](const std::vector<std::string>& all, const std::string& version, Pass pass) {
    for (std::size_t start = 0; start < all.size() && !*stop; start += MultigetBatch) {
      auto from = all.begin() + static_cast<std::ptrdiff_t>(start);
      passes.read({from, from + static_cast<std::ptrdiff_t>(std::min(MultigetBatch, all.size() - start))}, version, pass);
    }
  };
  in_batches(paths, "", Pass::First);
  std::map<std::string, std::vector<std::string>> came_converted = std::move(passes.converted);
  for (const auto& [came_as, converted] : came_converted) {
    std::vector<std::string> others;
    for (const std::string& version : versions)
      if (version != came_as) others.push_back(version);
    for (std::size_t i = 0; i < others.size(); ++i) {
      std::vector<std::string> left;
      for (const std::string& path : converted)
        if (!fetched.cards.contains(href_key(path))) left.push_back(path);
      in_batches(left, others[i], i + 1 == others.size() ? Pass::Last : Pass::Again);
    }
  }
  return fetched;
}
