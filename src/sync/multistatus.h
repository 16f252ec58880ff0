// The WebDAV multistatus answer (207) read with expat: namespace-aware,
// with no DTD, no entities, nothing fetched.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DavResponse {
  std::string href;
  int status = 0;  // the response's own, else 200 when a property was found
  std::string etag;
  std::string card;       // address-data
  bool card_too_large = false;
  bool collection = false, addressbook = false;
  std::string principal;               // current-user-principal
  std::vector<std::string> home_set;   // addressbook-home-set
};

struct Multistatus {
  std::vector<DavResponse> responses;
  std::string sync_token;
};

// The responses of `body`; none, with `why`, when it is not a well-formed
// multistatus or declares a DOCTYPE. A card over `card_limit` bytes is left
// out and marked.
std::optional<Multistatus> read_multistatus(std::string_view body, std::size_t card_limit, std::string& why);
