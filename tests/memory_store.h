// An address book on a server, in memory, for the tests of the sync's run:
// each card's text and ETag, a sync token that counts the book's changes,
// and requests that a test can answer itself (412, 5xx, nothing) or race
// with a change of its own between two of them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_store.h"

struct MemoryBook {
  struct Entry {
    std::string text, etag;
    long created = 0, changed = 0;  // the book's change counts
    bool gone = false;
  };

  // The book as the sync sees it, for one run.
  std::unique_ptr<CardStore> store();

  // Another device's writes, by card name ("ada" is /book/ada.vcf); the
  // path written.
  std::string put(const std::string& name, const std::string& text);
  void remove(const std::string& name);
  [[nodiscard]] std::string path_of(const std::string& name) const { return path + name + ".vcf"; }
  // The cards there now, by path.
  [[nodiscard]] std::map<std::string, std::string> cards() const;

  std::string path = "/book/";
  // Before each request, "LIST", "READ" (for each card of a batch), "GET",
  // "PUT" or "DELETE" with its path: may change the book, and may answer
  // instead of it. A READ answered leaves the card out of the batch.
  std::function<std::optional<StoreAnswer>(const std::string& method, const std::string& path)> before;
  bool etag_on_put = true;  // a server that keeps each card as it was sent
  std::vector<std::string> requests;  // "METHOD path"

  // What the book holds, gone cards too, and its counts.
  std::string write(const std::string& at, const std::string& text);
  std::map<std::string, Entry> entries;
  long changes = 0, etags = 0;
};
