// The address book a sync uses: the one its state names, or the one found
// from the URL given.
#pragma once

#include <string>

#include "dav.h"
#include "run.h"

// The book; 0, or the exit status with its reason said (1 without a word
// when a signal stopped the search). `state_url` is the book the last sync
// used, empty when there was none.
int find_book(const SyncRequest& request, const std::string& state_url, const SyncParts& parts, Url& book);

// Says why the book cannot be used, and gives the exit status: for a login
// the server refused (401), the reason alone, which says what login was
// sent; else the whole failure.
int cannot_use_book(const Failure& failure);
