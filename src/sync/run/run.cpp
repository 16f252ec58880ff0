// One sync, planned and then carried out: the writers' lock on FILE, the state and its
// journal, the address book found, both sides listed and read, the merge
// planned, then the plan carried out: the data file, the state, and the
// server's writes one at a time, each journalled.
#include "run.h"

#include <cstdio>
#include <unordered_set>

#include "book.h"
#include "file_lock.h"
#include "file_ops.h"
#include "failure.h"
#include "local.h"
#include "random_bits.h"
#include "report.h"
#include "signal_scope.h"
#include "state.h"
#include "there.h"
#include "writes.h"

volatile std::sig_atomic_t stop_requested = 0;

namespace {

extern "C" void request_stop(int) { stop_requested = 1; }

std::uint32_t random_word() { return static_cast<std::uint32_t>(random_bits()); }

// Random ids, never 0 nor one in use; random UIDs.
Makers makers_avoiding(std::unordered_set<std::uint32_t>& used) {
  Makers makers;
  makers.id = [&used] {
    for (;;)
      if (std::uint32_t id = random_word(); id != 0 && used.insert(id).second) return id;
  };
  makers.uid = [] {
    char text[40];
    std::snprintf(text, sizeof text, "addrlist-%08x-%08x-%08x", random_word(), random_word(), random_word());
    return std::string(text);
  };
  return makers;
}

// What the state keeps of a sync: the book, the token, and the items made
// since the token when it stays the one the sync began with.
struct Kept {
  const Url& book;
  std::string token;
  std::unordered_set<std::string> fresh;  // href keys; empty when the token moved on

  std::string url = book.kept();

  // The state the outcomes leave: each one's item as it now stands.
  [[nodiscard]] StateRefs state_of(const std::vector<Outcome>& outcomes) const {
    StateRefs next{url, token, {}};
    next.items.reserve(outcomes.size());
    for (const Outcome& outcome : outcomes)
      if (const std::optional<Item>& item = outcome.settled)
        next.items.push_back({&*item, item->fresh || (!fresh.empty() && fresh.contains(href_key(item->href)))});
    return next;
  }
};

class Run {
 public:
  Run(const SyncRequest& request, const SyncParts& parts) : request_(request), parts_(parts), local_(request.file) {}

  int run() {
    if (int status = take(local_.lock())) return status;
    if (int status = local_.load_file()) return status;
    if (int status = local_.read_state()) return status;
    Url book;
    if (int status = find_book(request_, local_.state().url, parts_, book)) return stop_requested ? stopped() : status;
    std::unique_ptr<CardStore> store = parts_.open(book);
    std::unordered_set<std::uint32_t> used;
    std::vector<Record> here = local_.records_here(used);

    // Both sides as they are now, and the plan.
    StoreAnswer refused;
    std::optional<Listing> listing = store->list(local_.state().token, refused);
    if (!listing) return stop_requested ? stopped() : cannot_use_book(refused.failure);
    for (const Failure& note : listing->notes) report(note);
    std::optional<ServerSide> there = read_server(*store, *listing, local_.state().items);
    if (!there) return stopped();
    std::string token = std::move(listing->token);
    listing.reset();
    failed_ = there->failed;
    std::size_t there_before = there->added.size();
    for (const There& one : there->there) there_before += one.kind != There::Gone;
    Makers makers = makers_avoiding(used);
    Plan plan = merge(local_.state().items, here, std::move(there->there), std::move(there->added), makers);
    there.reset();
    if (int status = guard(plan, here.size(), there_before)) return status;
    if (stop_requested) return stopped();

    // The plan carried out: the file, then the state, then the server's
    // writes. A write not yet done is planned again by the next sync, from
    // what both now hold. The token moves only past a listing whose cards
    // were all read: one that could not be is read again next time.
    Kept kept{book, failed_ ? local_.state().token : token,
              failed_ ? fresh_items() : std::unordered_set<std::string>()};
    if (int status = local_.apply(plan.outcomes)) return status;
    if (int status = local_.save_state(kept.state_of(plan.outcomes))) return status;
    int written = write_all(*store, plan, makers);
    if (int status = local_.save_state(kept.state_of(plan.outcomes))) return status;
    local_.end_journal();
    if (written) return stop_requested ? stopped() : written;
    return report_end(plan, local_.file(), book.shown(), failed_);
  }

 private:
  // The writers' lock on FILE, for the whole run: no other writer of FILE
  // comes between its reading and its replacing, nor another sync.
  int take(FileLock& lock) {
    FileOps posix;
    if (lock.try_lock(request_.file, posix) != FileLock::Result::Busy) return 0;
    report(shown_name(request_.file) + " is being written by another program; sync it again once that is done");
    return 1;
  }

  // The removal guards: a sync that would remove much asks for --force-delete.
  // `here` and `there_before` are the records and cards before it.
  int guard(const Plan& plan, std::size_t here, std::size_t there_before) {
    Removals removals = count_removals(plan, local_.state().items.size(), here, there_before);
    if (!removals.guarded || request_.force_delete) return 0;
    report("the sync would remove " + std::to_string(removals.here) + " here and " + std::to_string(removals.there) +
           " on the server; addrlist --sync --force-delete " + shown_name(request_.file) + " lets it");
    return 1;
  }

  // The server's writes: 0 when every one was done.
  int write_all(CardStore& store, Plan& plan, Makers& makers) {
    bool any_write = false;
    for (const Outcome& outcome : plan.outcomes) any_write |= outcome.write.has_value();
    if (parts_.before_writes && any_write) parts_.before_writes();
    Writes writes(store, local_, makers, parts_);
    int status = writes.write_all(plan);
    failed_ |= writes.gave_up();
    return status;
  }

  // The hrefs of the items made since the token kept.
  [[nodiscard]] std::unordered_set<std::string> fresh_items() const {
    std::unordered_set<std::string> fresh;
    for (const Item& item : local_.state().items)
      if (item.fresh) fresh.insert(href_key(item.href));
    return fresh;
  }

  int stopped() {
    report("the sync of " + shown_name(request_.file) + " was stopped; the next sync completes it");
    return 1;
  }

  const SyncRequest& request_;
  const SyncParts& parts_;
  Local local_;
  bool failed_ = false;  // a card could not be read or a write was given up
};

}  // namespace

int run_sync(const SyncRequest& request, const SyncParts& parts) {
  constexpr int Stopping[] = {SIGINT, SIGTERM, SIGHUP};
  SignalScope stopping(Stopping, request_stop);
  Run run(request, parts);
  return run.run();
}
