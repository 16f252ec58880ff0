// Two-way sync of a data file with a CardDAV address book: the whole
// interface of the sync layer.
#pragma once

#include <optional>
#include <string>

struct SyncRequest {
  std::string file;
  std::string url;  // empty: the one in the state beside the file
  bool force_delete = false;
};

// The request the program's arguments make: [--force-delete] [--url=URL]
// FILE; none, with the usage said, when they make none.
std::optional<SyncRequest> sync_request(int argc, char** argv);

// Runs one sync, with its messages on standard error. Returns the exit
// status: 0 in step, 3 in step with conflicts kept both ways, 1 an error,
// 2 a usage error.
int run_sync(const SyncRequest& request);
