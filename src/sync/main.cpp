// addrlist-sync: the sync, a program of its own so that the full-screen
// program never loads the network libraries. `addrlist --sync` runs it.
#include <getopt.h>

#include <cstdio>
#include <string>

#include "sync.h"

namespace {

constexpr char Usage[] = "Usage: addrlist-sync [--force-delete] [--url=URL] FILE\n";

enum OptionCode { ForceDelete = 1000, UrlOption };

constexpr option long_options[] = {
    {"force-delete", no_argument, nullptr, ForceDelete},
    {"url", required_argument, nullptr, UrlOption},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
  SyncRequest request;
  opterr = 0;
  for (int code; (code = getopt_long(argc, argv, "+", long_options, nullptr)) != -1;) {
    if (code == ForceDelete) request.force_delete = true;
    else if (code == UrlOption) request.url = optarg;
    else return std::fputs(Usage, stderr), 2;
  }
  if (optind + 1 != argc) return std::fputs(Usage, stderr), 2;
  request.file = argv[optind];
  return run_sync(request);
}
