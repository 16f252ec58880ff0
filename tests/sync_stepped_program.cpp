// addrlist --sync with the steps of its run open to the tests, which stop
// it or race it at a known point. The same run as the program's, over
// libcurl, its steps set from the environment:
//   ADDRLIST_SYNC_SILENCE=SECONDS       the silence after which a request fails, for 30
//   ADDRLIST_SYNC_KILL_AFTER_WRITES=N   SIGKILL right after the N-th server write is journalled
//   ADDRLIST_SYNC_BEFORE_WRITES=COMMAND run with /bin/sh -c after planning, before the first write
//   ADDRLIST_SYNC_BEFORE_LISTING=COMMAND run with /bin/sh -c before the book is listed
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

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

// The book, listed only once a command has run.
class ListedAfter final : public CardStore {
 public:
  ListedAfter(std::unique_ptr<CardStore> store, const char* command) : store_(std::move(store)), command_(command) {}
  [[nodiscard]] const std::string& path() const override { return store_->path(); }
  std::optional<Listing> list(const std::string& token, StoreAnswer& refused) override {
    run_shell(command_);
    return store_->list(token, refused);
  }
  CardTexts read(const std::vector<std::string>& paths) override {
    return store_->read(paths);
  }
  StoreAnswer get(const std::string& path) override { return store_->get(path); }
  StoreAnswer put(const std::string& path, const std::string& card, const std::string& if_match) override {
    return store_->put(path, card, if_match);
  }
  StoreAnswer remove(const std::string& path, const std::string& if_match) override {
    return store_->remove(path, if_match);
  }

 private:
  std::unique_ptr<CardStore> store_;
  const char* command_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  if (options.mode != Options::Mode::Sync || !options.file) {
    std::fputs("addrlist_sync_stepped: runs addrlist --sync [--force-delete] FILE only\n", stderr);
    return 2;
  }
  SyncParts parts = dav_parts(number("ADDRLIST_SYNC_SILENCE", 30));
  if (const char* command = std::getenv("ADDRLIST_SYNC_BEFORE_WRITES")) parts.before_writes = [command] { run_shell(command); };
  if (const char* command = std::getenv("ADDRLIST_SYNC_BEFORE_LISTING"))
    parts.open = [open = parts.open, command](const Url& book) -> std::unique_ptr<CardStore> {
      return std::make_unique<ListedAfter>(open(book), command);
    };
  if (long kill_after = number("ADDRLIST_SYNC_KILL_AFTER_WRITES", 0))
    parts.after_write = [kill_after](long writes) {
      if (writes == kill_after) std::raise(SIGKILL);
    };
  return run_sync({*options.file, options.url, options.force_delete}, parts);
}
