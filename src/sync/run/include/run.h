// The run of one sync over any address book: what the program and its
// test builds share.
#pragma once

#include <csignal>
#include <functional>
#include <memory>

#include "card_store.h"
#include "discover.h"
#include "sync.h"

// A sync's way to its server, and the steps a test build may stop at.
struct SyncParts {
  std::function<Found(const Url& given)> discover;
  std::function<std::unique_ptr<CardStore>(const Url& book)> open;
  // Empty in the program. Called once the plan is made, before its first
  // server write when it has one; and after each server write journalled,
  // with the count of them.
  std::function<void()> before_writes;
  std::function<void(long writes)> after_write;
};

// Set by SIGINT, SIGTERM and SIGHUP while a sync runs.
extern volatile std::sig_atomic_t stop_requested;

// The parts that reach the server through libcurl; a request silent for
// `silence` seconds fails.
SyncParts dav_parts(long silence);

// Runs one sync with `parts`, stopped by SIGINT, SIGTERM and SIGHUP; the
// exit status as run_sync gives it.
int run_sync(const SyncRequest& request, const SyncParts& parts);
