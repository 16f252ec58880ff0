// Reading cards with addressbook-multiget, in batches.
#pragma once

#include <csignal>
#include <string>
#include <unordered_map>
#include <vector>

#include "card_store.h"
#include "carddav.h"

// The cards at `paths` the answers give, by href key; one the server left
// out, or gave no ETag for, is not among them.
std::unordered_map<std::string, CardText> multiget(Server& server, const std::vector<std::string>& paths,
                                                   const volatile std::sig_atomic_t* stop);
