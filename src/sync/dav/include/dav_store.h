// The address book on a CardDAV server, through libcurl.
#pragma once

#include <csignal>
#include <memory>

#include "card_store.h"
#include "dav.h"

// A request silent for `silence` seconds fails; `stop` is polled while a
// read may be given up.
std::unique_ptr<CardStore> dav_store(const Url& book, long silence, const volatile std::sig_atomic_t* stop);
