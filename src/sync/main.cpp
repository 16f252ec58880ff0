// addrlist-sync: the sync, a program of its own so that the full-screen
// program never loads the network libraries. `addrlist --sync` runs it.
#include "sync.h"

int main(int argc, char** argv) {
  std::optional<SyncRequest> request = sync_request(argc, argv);
  return request ? run_sync(*request) : 2;
}
