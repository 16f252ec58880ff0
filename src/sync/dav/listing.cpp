#include "listing.h"

#include <unordered_set>
#include <utility>

#include "state.h"

namespace {

constexpr int MostListingRounds = 1000;  // of a sync-collection the server cuts short
// What the token kept for a server with no sync-collection begins with,
// before the book's getctag. A sync token is a URI, which has no space.
constexpr std::string_view CtagToken = "getctag ";

// A listing read as it arrives: each response that names a card of the
// book taken into it.
class Members {
 public:
  Members(const Url& book, Listing& listing) : book_(book), book_key_(href_key(book.path)), listing_(listing) {}

  void take(const DavResponse& response) {
    std::optional<std::string> path = path_of(response.href, book_);
    std::string key = path ? href_key(*path) : std::string();
    if (key == book_key_ || key + "/" == book_key_) {
      cut_ |= response.status == 507;  // a server may cut a long answer short, saying so for the book
      if (!response.ctag.empty()) ctag_ = response.ctag;
      return;
    }
    if (response.collection) return;
    if (!path || !key.starts_with(book_key_) || key.find('/', book_key_.size()) != std::string::npos) {
      listing_.notes.push_back({"", response.href, "is outside the address book; left alone"});
      return;
    }
    if (response.status == 404) {
      listing_.gone.insert(key);
      return;
    }
    if (response.status / 100 != 2) return;
    if (!seen_.insert(key).second) {
      listing_.notes.push_back({"", response.href, "is listed twice; taken once"});
      return;
    }
    listing_.present.push_back({*path, response.etag});
  }
  [[nodiscard]] EachResponse each() {
    return [this](DavResponse&& response) { take(response); };
  }
  // Whether the last answer said it was cut short; asking clears it.
  bool cut() { return std::exchange(cut_, false); }
  // The book's getctag, when the answer gave one.
  [[nodiscard]] const std::string& ctag() const { return ctag_; }

 private:
  const Url& book_;
  std::string book_key_;
  Listing& listing_;
  std::unordered_set<std::string> seen_;
  bool cut_ = false;
  std::string ctag_;
};

std::optional<Listing> sync_collection(Server& server, const std::string& token, Failure& refused) {
  Listing listing;
  listing.whole = token.empty();
  Members members(server.book(), listing);
  std::string asked = token;
  for (int round = 0; round < MostListingRounds; ++round) {
    std::string body = Server::xml("d:sync-collection", "<d:sync-token>" + xml_escaped(asked) +
                                                          "</d:sync-token><d:sync-level>1</d:sync-level>"
                                                          "<d:prop><d:getetag/></d:prop>");
    Reply reply = server.report(body, 0, members.each());
    if (!reply.whole) {
      refused = reply.refused;
      return std::nullopt;
    }
    if (reply.sync_token.empty()) {
      refused = {"", reply.url, "no sync token in its answer", 207};
      return std::nullopt;
    }
    listing.token = reply.sync_token;
    if (!members.cut() || reply.sync_token == asked) return listing;
    asked = reply.sync_token;
  }
  refused = {"", server.book().shown(), "its listing does not end", 207};
  return std::nullopt;
}

// Every card, and the book's getctag as the token when it gives one.
std::optional<Listing> propfind_listing(Server& server, Failure& refused) {
  Listing listing;
  listing.whole = true;
  Members members(server.book(), listing);
  Reply reply =
      server.propfind(server.book().shown(), 1, "<d:resourcetype/><d:getetag/><cs:getctag/>", members.each());
  if (!reply.whole) {
    refused = reply.refused;
    return std::nullopt;
  }
  if (!members.ctag().empty()) listing.token = std::string(CtagToken) + members.ctag();
  return listing;
}

// Nothing changed, in one request, when the book's getctag is the one kept;
// `refused` says why when there was no answer to take.
std::optional<Listing> unchanged(Server& server, const std::string& token, Failure& refused) {
  Listing listing;
  Members members(server.book(), listing);
  Reply reply = server.propfind(server.book().shown(), 0, "<cs:getctag/>", members.each());
  if (!reply.whole) refused = reply.refused;
  if (!reply.whole || members.ctag().empty() || CtagToken.size() + members.ctag().size() != token.size() ||
      !token.ends_with(members.ctag()))
    return std::nullopt;
  listing.token = token;
  return listing;
}

}  // namespace

std::optional<Listing> list_book(Server& server, const std::string& token, Failure& refused) {
  if (token.starts_with(CtagToken)) {  // the server had no sync-collection
    if (std::optional<Listing> listing = unchanged(server, token, refused)) return listing;
    return server.went_silent() ? std::nullopt : propfind_listing(server, refused);
  }
  if (!token.empty())
    if (std::optional<Listing> listing = sync_collection(server, token, refused); listing || server.went_silent())
      return listing;
  if (std::optional<Listing> listing = sync_collection(server, "", refused); listing || server.went_silent())
    return listing;
  return propfind_listing(server, refused);
}
