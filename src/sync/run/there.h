// The other side of a sync: what the server has of each item of the state,
// and its new cards, read as import reads them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "card_store.h"
#include "merge.h"

struct ServerSide {
  std::vector<There> there;  // one an item of the state
  std::vector<Card> added;
  bool failed = false;  // a card could not be read, and is left for the next sync
};

// What `listing` says changed, read; none when a signal stopped the reads.
std::optional<ServerSide> read_server(CardStore& store, const Listing& listing, const std::vector<Item>& items);

// The card at `path` as the server has it now: Changed, Gone, or Unknown
// when it cannot be read.
There read_again(CardStore& store, const std::string& path);
