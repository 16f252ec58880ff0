// Finding the address book from the URL given: the book itself, or the
// user's principal and address-book home, directly or by .well-known.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "dav.h"

struct Found {
  std::vector<Url> books;
  Failure failure;  // of the last request that failed: its URL, why, and its status
};

Found discover(const Url& given, long silence, const volatile std::sig_atomic_t* stop);

// `url` as a collection's: with a trailing slash.
Url as_collection(Url url);
