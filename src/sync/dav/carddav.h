// The CardDAV requests of a sync over one Dav connection, and what their
// answers are read with.
#pragma once

#include <csignal>
#include <functional>
#include <optional>
#include <string>

#include "card_store.h"
#include "dav.h"
#include "multistatus.h"

inline constexpr std::size_t CardLimit = std::size_t{1} << 20;

using EachResponse = std::function<void(DavResponse&&)>;

// What a PROPFIND or REPORT gave, its responses handed over as they came.
struct Reply {
  bool whole = false;  // a whole multistatus came
  std::string sync_token;
  std::string url;       // where it came from, after redirects
  Failure refused;       // when it is not whole: the URL, why, and the status
  bool unanswered = false;  // no answer came at all, as StoreAnswer::unanswered
};

class Server {
 public:
  Server(const Url& book, long silence, const volatile std::sig_atomic_t* stop) : dav_(book, silence, stop), book_(book) {}
  [[nodiscard]] const Url& book() const { return book_; }

  // The multistatus of a PROPFIND of `props` at `url`, or of a REPORT of
  // `body` on the book, read as it arrives: `each` has every response as
  // soon as it ends, also of an answer that then fails.
  Reply propfind(const std::string& url, int depth, const std::string& props, const EachResponse& each);
  Reply report(const std::string& body, int depth, const EachResponse& each);
  [[nodiscard]] bool went_silent() const { return dav_.went_silent(); }
  Answer get(const std::string& path);
  Answer put(const std::string& path, const std::string& card, const std::string& if_match);
  Answer remove(const std::string& path, const std::string& if_match);
  [[nodiscard]] std::string url_of(const std::string& path) const { return book_.origin() + path; }

  // A request body whose root element is `root`, with its prefix.
  static std::string xml(const std::string& root, const std::string& inside);

 private:
  Reply multistatus(Request request, const EachResponse& each);

  Dav dav_;
  Url book_;
};

// The path an href names, on the host of `base`, its dot segments resolved;
// none when it is on another host.
std::optional<std::string> path_of(const std::string& href, const Url& base);
// Whether no answer came at all, as none would to the next request.
bool unanswered(const Answer& answer);
// The answer as the card store gives it, a failure as `what` of `path`.
StoreAnswer store_answer(const Answer& answer, const char* what, const std::string& path);
