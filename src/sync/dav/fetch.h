// Reading cards with addressbook-multiget, in batches, each card in the
// form the server stores it.
#pragma once

#include <csignal>
#include <string>
#include <unordered_map>
#include <vector>

#include "card_store.h"
#include "carddav.h"

// The vCard versions the book stores, from its supported-address-data;
// none when it does not say.
std::vector<std::string> stored_versions(Server& server);

// The cards at `paths` the answers give, by href key; one the server left
// out, or gave no ETag for, is not among them. When the book stores more
// than one of `versions`, a server may hand a card over converted to
// another (Cyrus gives 4.0 cards out as 3.0): a card whose size is not the
// one the server stores is asked for again in the other versions.
CardTexts multiget(Server& server, const std::vector<std::string>& paths,
                                                   const std::vector<std::string>& versions,
                                                   const volatile std::sig_atomic_t* stop);
