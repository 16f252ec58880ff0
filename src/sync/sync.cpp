// The sync as the program runs it: its arguments, and libcurl to the
// server, with no test seam.
#include "sync.h"

#include <getopt.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "interrupted.h"

#include "dav_store.h"
#include "run.h"

namespace {

constexpr long DefaultSilenceSeconds = 30;
constexpr char Usage[] = "Usage: addrlist-sync [--force-delete] [--url=URL] FILE\n";

enum OptionCode { ForceDelete = 1000, UrlOption };

constexpr option long_options[] = {
    {"force-delete", no_argument, nullptr, ForceDelete},
    {"url", required_argument, nullptr, UrlOption},
    {nullptr, 0, nullptr, 0},
};

// ---- Test seams: read from the environment by this program only
//   ADDRLIST_SYNC_SILENCE=SECONDS       the silence after which a request fails, for 30
//   ADDRLIST_SYNC_KILL_AFTER_WRITES=N   SIGKILL right after the N-th server write is journalled
//   ADDRLIST_SYNC_BEFORE_WRITES=COMMAND run with /bin/sh -c after planning, before the first write

long seam_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // The whole text has to be a positive number: "30s" leaves the "s" unread and "0" is not
  // positive, so both give the fallback.
  return *end == '\0' && value > 0 ? value : fallback;
}

// Runs `command` with /bin/sh -c and waits for it; its status is not looked at.
void run_shell(const char* command) {
  pid_t child = ::fork();
  // The child leaves by exec or _exit, so it neither runs the parent's destructors nor flushes a
  // copy of its buffered output. When the fork fails nothing is run and the sync goes on.
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (child > 0) retry_interrupted([&] { return ::waitpid(child, &status, 0); });
}

}  // namespace

std::optional<SyncRequest> sync_request(int argc, char** argv) {
  SyncRequest request;
  opterr = 0;
  for (int code; (code = getopt_long(argc, argv, "+", long_options, nullptr)) != -1;) {
    if (code == ForceDelete) request.force_delete = true;
    else if (code == UrlOption) request.url = optarg;
    else return std::fputs(Usage, stderr), std::nullopt;
  }
  if (optind + 1 != argc) return std::fputs(Usage, stderr), std::nullopt;
  request.file = argv[optind];
  return request;
}

SyncParts dav_parts(long silence) {
  SyncParts parts;
  parts.discover = [silence](const Url& given) { return discover(given, silence, &stop_requested); };
  parts.open = [silence](const Url& book) { return dav_store(book, silence, &stop_requested); };
  return parts;
}

int run_sync(const SyncRequest& request) {
  SyncParts parts = dav_parts(seam_number("ADDRLIST_SYNC_SILENCE", DefaultSilenceSeconds));
  if (const char* command = std::getenv("ADDRLIST_SYNC_BEFORE_WRITES")) parts.before_writes = [command] { run_shell(command); };
  if (long kill_after = seam_number("ADDRLIST_SYNC_KILL_AFTER_WRITES", 0))
    parts.after_write = [kill_after](long writes) {
      if (writes == kill_after) std::raise(SIGKILL);
    };
  return run_sync(request, parts);
}
