#include "fetch.h"

#include <unordered_set>

#include "message_text.h"
#include "say.h"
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

}  // namespace

std::unordered_map<std::string, CardText> multiget(Server& server, const std::vector<std::string>& paths,
                                                   const volatile std::sig_atomic_t* stop) {
  std::unordered_map<std::string, CardText> fetched;
  for (std::size_t start = 0; start < paths.size() && !*stop; start += MultigetBatch) {
    std::string hrefs;
    std::unordered_set<std::string> asked;
    std::size_t end = std::min(paths.size(), start + MultigetBatch);
    for (std::size_t i = start; i < end; ++i) {
      hrefs += "<d:href>" + xml_escaped(paths[i]) + "</d:href>";
      asked.insert(href_key(paths[i]));
    }
    std::string body = Server::xml("c:addressbook-multiget", "<d:prop><d:getetag/><c:address-data/></d:prop>" + hrefs);
    // Each card is taken as its response ends; one not asked for is not kept.
    Reply reply = server.report(body, 1, [&](DavResponse&& response) {
      std::optional<std::string> path = path_of(response.href, server.book());
      std::string key = path ? href_key(*path) : std::string();
      if (!asked.contains(key)) return;
      if (response.card_too_large) {
        say(printable(*path) + " is larger than 1 MiB; left alone");
        fetched[key] = {};
      } else if (response.status == 404) {
        fetched[key] = {CardText::Gone, {}, {}};
      } else if (response.status / 100 == 2 && !response.card.empty() && !response.etag.empty()) {
        fetched[key] = {CardText::Read, std::move(response.etag), with_crlf(std::move(response.card))};
      }
    });
    if (!reply.whole)
      say("the address book's cards could not be read at once (" + printable(reply.refused.why) +
          "); reading the rest one by one");
  }
  return fetched;
}
