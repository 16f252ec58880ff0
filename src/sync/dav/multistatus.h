// The WebDAV multistatus answer (207) read with expat: namespace-aware,
// with no DTD, no entities, nothing fetched; read as it arrives, so that
// what is held at once is one response, not the whole answer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

struct DavResponse {
  std::string href;
  int status = 0;  // the response's own, else 200 when a property was found
  std::string etag;
  std::string ctag;       // getctag, of a collection: it changes whenever a member does
  std::string card;       // address-data
  // The bytes the card took in the answer, as sent: with the CRs of its line
  // ends, which XML drops, and its escapes.
  long long card_bytes = 0;
  long long length = -1;  // getcontentlength: the size of what the server stores; -1 when not given
  bool card_too_large = false;
  bool collection = false, addressbook = false;
  std::string principal;               // current-user-principal
  std::vector<std::string> home_set;   // addressbook-home-set
  // supported-address-data: the vCard versions the book stores ("3.0", "4.0")
  std::vector<std::string> versions;
};

struct Multistatus {
  std::vector<DavResponse> responses;
  std::string sync_token;
};

// A multistatus taken in pieces: each response is handed to `each` when its
// element ends. A card over `card_limit` bytes is left out and marked.
class MultistatusReader {
 public:
  MultistatusReader(std::size_t card_limit, std::function<void(DavResponse&&)> each);
  MultistatusReader(const MultistatusReader&) = delete;
  MultistatusReader& operator=(const MultistatusReader&) = delete;
  ~MultistatusReader();
  // The next piece of the body; false once the body is refused (and from
  // then on), with why().
  bool feed(std::string_view piece);
  // The end of the body; false when what came is not a whole multistatus.
  bool finish();
  [[nodiscard]] const std::string& why() const;
  [[nodiscard]] const std::string& sync_token() const;

  // The most bytes taken in without a word or a tag read from them: a name,
  // comment or tag larger than this is refused, not held.
  static constexpr std::size_t MostUnread = std::size_t{4} << 20;
  // The longest text kept of an element other than a card.
  static constexpr std::size_t MostText = std::size_t{64} << 10;

  struct Reader;  // expat's handlers and what they gather; multistatus.cpp's own

 private:
  std::unique_ptr<Reader> reader_;
};

// The responses of `body`; none, with why as `failure`'s reason, when it is
// not a well-formed multistatus or declares a DOCTYPE.
std::optional<Multistatus> read_multistatus(std::string_view body, std::size_t card_limit, Failure& failure);
