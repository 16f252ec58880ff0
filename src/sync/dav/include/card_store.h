// The address book on the server as the run of a sync sees it: listed with
// a sync token or without, its cards read, each written or deleted on a
// condition, every answer with its status and ETag. libcurl is behind one
// implementation (dav_store.h); the tests have one in memory.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "failure.h"

// A card of the book as a listing names it.
struct Member {
  std::string path, etag;
};

struct Listing {
  bool whole = false;  // every card is listed: one not listed is gone
  std::vector<Member> present;
  std::unordered_set<std::string> gone;  // href keys
  std::string token;
  std::vector<Failure> notes;  // what was left out of it, and why, for the run to say
};

// What the server said to one request.
struct StoreAnswer {
  long status = 0;  // 0: no answer
  std::string etag;
  // Of a request that failed: the step ("cannot read", "cannot write",
  // "cannot list"), the card's path or the book's URL, what the server
  // answered or why there was no answer, and the status.
  Failure failure;
  std::string body;  // for a read
  // No answer came at all (the server is not there, or fell silent), as
  // none would to the next request; a status of 0 alone may be an answer
  // the sync could not take, such as one too large.
  bool unanswered = false;
};

// A card of a batch read: its text and ETag, or gone, or not readable now.
struct CardText {
  enum Kind { Read, Gone, Failed } kind = Failed;
  std::string etag, text;
};
// The cards of a batch read, by href key, and what the run is to say of
// those it left out.
struct CardTexts {
  std::unordered_map<std::string, CardText> cards;
  std::vector<Failure> notes;
  bool unanswered = false;  // a request of the read got no answer at all
};

class CardStore {
 public:
  CardStore() = default;
  CardStore(const CardStore&) = delete;
  CardStore& operator=(const CardStore&) = delete;
  virtual ~CardStore() = default;

  // The book's path on its server; a new card's path begins with it.
  [[nodiscard]] virtual const std::string& path() const = 0;
  // What changed since `token`, or the whole book when it is empty or the
  // server refuses it; none, with the answer that ended it (its failure
  // named by the book's URL), when the book cannot be listed.
  virtual std::optional<Listing> list(const std::string& token, StoreAnswer& refused) = 0;
  // The cards at `paths` that the server gives in one go, by href key; a
  // path the answer leaves out is read with `get`.
  virtual CardTexts read(const std::vector<std::string>& paths) = 0;
  // One card: status, ETag and text.
  virtual StoreAnswer get(const std::string& path) = 0;
  // `card` written at `path` if its ETag is still `if_match`; if nothing is
  // there, when `if_match` is empty.
  virtual StoreAnswer put(const std::string& path, const std::string& card, const std::string& if_match) = 0;
  // The card at `path` deleted if its ETag is still `if_match`.
  virtual StoreAnswer remove(const std::string& path, const std::string& if_match) = 0;
};
