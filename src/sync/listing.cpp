#include "listing.h"

#include <unordered_set>

#include "say.h"
#include "message_text.h"
#include "state.h"

namespace {

constexpr int MostListingRounds = 1000;  // of a sync-collection the server cuts short

// The multistatus of `answer`, noting in `refused` why it is none.
std::optional<Multistatus> noted(const Answer& answer, StoreAnswer& refused) {
  std::optional<Multistatus> multistatus = multistatus_of(answer, refused.why);
  if (!multistatus) refused.status = answer.status;
  return multistatus;
}

// Takes the responses of a listing that name cards of the book.
void take_members(const Multistatus& answer, const Url& book, Listing& listing,
                  std::unordered_set<std::string>& seen) {
  std::string book_key = href_key(book.path);
  for (const DavResponse& response : answer.responses) {
    std::optional<std::string> path = path_of(response.href, book);
    std::string key = path ? href_key(*path) : std::string();
    if (key == book_key || key + "/" == book_key || response.collection) continue;
    if (!path || !key.starts_with(book_key) || key.find('/', book_key.size()) != std::string::npos) {
      say(printable(response.href) + " is outside the address book; left alone");
      continue;
    }
    if (response.status == 404) {
      listing.gone.insert(key);
      continue;
    }
    if (response.status / 100 != 2) continue;
    if (!seen.insert(key).second) {
      say(printable(response.href) + " is listed twice; taken once");
      continue;
    }
    listing.present.push_back({*path, response.etag});
  }
}

std::optional<Listing> sync_collection(Server& server, const std::string& token, StoreAnswer& refused) {
  Listing listing;
  listing.whole = token.empty();
  std::unordered_set<std::string> seen;
  std::string asked = token;
  for (int round = 0; round < MostListingRounds; ++round) {
    std::string body = Server::xml("d:sync-collection", "<d:sync-token>" + xml_escaped(asked) +
                                                          "</d:sync-token><d:sync-level>1</d:sync-level>"
                                                          "<d:prop><d:getetag/></d:prop>");
    std::optional<Multistatus> answer = noted(server.report(body, 0), refused);
    if (!answer) return std::nullopt;
    if (answer->sync_token.empty()) {
      refused = {207, "", "no sync token in its answer", ""};
      return std::nullopt;
    }
    take_members(*answer, server.book(), listing, seen);
    listing.token = answer->sync_token;
    // A server may cut a long answer short, saying so with 507 for the book.
    bool cut = false;
    for (const DavResponse& response : answer->responses)
      cut |= response.status == 507 && href_key(path_of(response.href, server.book()).value_or("")) ==
                                           href_key(server.book().path);
    if (!cut || answer->sync_token == asked) return listing;
    asked = answer->sync_token;
  }
  refused = {207, "", "its listing does not end", ""};
  return std::nullopt;
}

std::optional<Listing> propfind_listing(Server& server, StoreAnswer& refused) {
  std::optional<Multistatus> answer =
      noted(server.propfind(server.book().shown(), 1, "<d:resourcetype/><d:getetag/>"), refused);
  if (!answer) return std::nullopt;
  Listing listing;
  listing.whole = true;
  std::unordered_set<std::string> seen;
  take_members(*answer, server.book(), listing, seen);
  return listing;
}

}  // namespace

std::optional<Listing> list_book(Server& server, const std::string& token, StoreAnswer& refused) {
  if (!token.empty())
    if (std::optional<Listing> listing = sync_collection(server, token, refused); listing || server.went_silent())
      return listing;
  if (std::optional<Listing> listing = sync_collection(server, "", refused); listing || server.went_silent())
    return listing;
  return propfind_listing(server, refused);
}
