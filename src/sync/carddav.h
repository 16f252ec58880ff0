// The CardDAV requests of a sync over one Dav connection, and what their
// answers are read with.
#pragma once

#include <csignal>
#include <optional>
#include <string>

#include "card_store.h"
#include "dav.h"
#include "multistatus.h"

inline constexpr std::size_t CardLimit = std::size_t{1} << 20;

class Server {
 public:
  Server(const Url& book, long silence, const volatile std::sig_atomic_t* stop) : dav_(book, silence, stop), book_(book) {}
  [[nodiscard]] const Url& book() const { return book_; }

  Answer propfind(const std::string& url, int depth, const std::string& props);
  Answer report(const std::string& body, int depth);
  [[nodiscard]] bool went_silent() const { return dav_.went_silent(); }
  Answer get(const std::string& path);
  Answer put(const std::string& path, const std::string& card, const std::string& if_match);
  Answer remove(const std::string& path, const std::string& if_match);
  [[nodiscard]] std::string url_of(const std::string& path) const { return book_.origin() + path; }

  // A request body whose root element is `root`, with its prefix.
  static std::string xml(const std::string& root, const std::string& inside);

 private:
  Dav dav_;
  Url book_;
};

// The path an href names, on the host of `base`; none when it is on another.
std::optional<std::string> path_of(const std::string& href, const Url& base);
// What went wrong with an answer that is not the one wanted.
std::string describe(const Answer& answer);
// The answer as the card store gives it.
StoreAnswer store_answer(const Answer& answer);
// The multistatus of a 207; none, with `why`, for any other answer.
std::optional<Multistatus> multistatus_of(const Answer& answer, std::string& why);
