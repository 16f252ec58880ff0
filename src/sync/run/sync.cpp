// The sync as the program runs it: its arguments, and libcurl to the
// server, with no test seam.
#include "sync.h"

#include <getopt.h>

#include <cstdio>

#include "dav_store.h"
#include "run.h"

namespace {

constexpr long DefaultSilenceSeconds = 30;
constexpr char Usage[] = "Usage: addrlist-sync [--force-delete] [--url=URL] FILE\n";

// Codes from 1000 up cannot collide with the '?' that getopt_long returns for a bad option.
enum OptionCode { ForceDelete = 1000, UrlOption };

constexpr option long_options[] = {
    {"force-delete", no_argument, nullptr, ForceDelete},
    {"url", required_argument, nullptr, UrlOption},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

std::optional<SyncRequest> sync_request(int argc, char** argv) {
  SyncRequest request;
  // Silences getopt's own message, so a bad option prints just the usage.
  opterr = 0;
  // The "+" ends the options at the first other argument: `FILE --force-delete` leaves two
  // arguments and is refused below.
  for (int code; (code = getopt_long(argc, argv, "+", long_options, nullptr)) != -1;) {
    if (code == ForceDelete) request.force_delete = true;
    else if (code == UrlOption) request.url = optarg;
    else return std::fputs(Usage, stderr), std::nullopt;
  }
  // Exactly one FILE must remain: for `--force-delete FILE`, argc is 3 and optind 2.
  if (optind + 1 != argc) return std::fputs(Usage, stderr), std::nullopt;
  request.file = argv[optind];
  return request;
}

SyncParts dav_parts(long silence) {
  SyncParts parts;
  // `silence` is captured by value, as both functions outlive this call.
  parts.discover = [silence](const Url& given) { return discover(given, silence, &stop_requested); };
  parts.open = [silence](const Url& book) { return dav_store(book, silence, &stop_requested); };
  return parts;
}

int run_sync(const SyncRequest& request) { return run_sync(request, dav_parts(DefaultSilenceSeconds)); }
