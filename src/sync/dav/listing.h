// Listing the address book: sync-collection from the token kept, else from
// none, else PROPFIND; on a server with no sync-collection, nothing when
// the book's getctag is the one kept.
#pragma once

#include <optional>
#include <string>

#include "card_store.h"
#include "carddav.h"

// Each listing is tried when the one before it is refused; a server that
// fell silent is not asked again, so silence ends the sync after one wait.
// None, with why the last one failed, when none gave a listing.
std::optional<Listing> list_book(Server& server, const std::string& token, Failure& refused);
