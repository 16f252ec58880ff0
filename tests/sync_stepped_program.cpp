// addrlist --sync with the steps of its run open to the tests, which stop
// it or race it at a known point. The same run as the program's, over
// libcurl, its steps set from the environment:
//   ADDRLIST_SYNC_SILENCE=SECONDS       the silence after which a request fails, for 30
//   ADDRLIST_SYNC_KILL_AFTER_WRITES=N   SIGKILL right after the N-th server write is journalled
//   ADDRLIST_SYNC_BEFORE_WRITES=COMMAND run with /bin/sh -c after planning, before the first write
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "interrupted.h"
#include "options.h"
#include "run.h"

namespace {

long number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return *end == '\0' && value > 0 ? value : fallback;
}

// Runs `command` with /bin/sh -c and waits for it; its status is not looked at.
void run_shell(const char* command) {
  pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (child > 0) retry_interrupted([&] { return ::waitpid(child, &status, 0); });
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  if (options.mode != Options::Mode::Sync || !options.file) {
    std::fputs("addrlist_sync_stepped: runs addrlist --sync [--force-delete] FILE only\n", stderr);
    return 2;
  }
  SyncParts parts = dav_parts(number("ADDRLIST_SYNC_SILENCE", 30));
  if (const char* command = std::getenv("ADDRLIST_SYNC_BEFORE_WRITES")) parts.before_writes = [command] { run_shell(command); };
  if (long kill_after = number("ADDRLIST_SYNC_KILL_AFTER_WRITES", 0))
    parts.after_write = [kill_after](long writes) {
      if (writes == kill_after) std::raise(SIGKILL);
    };
  return run_sync({*options.file, options.url, options.force_delete}, parts);
}
