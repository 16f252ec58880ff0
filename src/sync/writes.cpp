#include "writes.h"

#include <cerrno>
#include <cstring>

#include "message_text.h"
#include "patch.h"
#include "say.h"
#include "there.h"

namespace {

constexpr int MostRounds = 2;  // of a write answered 412, for one item

void uncount(const Write& write, Counts& counts) {
  if (write.kind == Write::Delete) --counts.removed_there;
  else if (write.kind == Write::Patch) --counts.changed_there;
  else --counts.added_there;
}

}  // namespace

Writes::Done Writes::perform(const Write& write, std::optional<Item>& written) {
  StoreAnswer answer;
  if (write.kind == Write::Delete) {
    answer = store_.remove(write.href, write.if_match);
    if (answer.status / 100 == 2 || answer.status == 404) return written.reset(), Done::Written;
  } else {
    std::optional<std::string> patched =
        write.kind == Write::Create && write.card.empty()
            ? new_card(write.record, write.uid)
            : patch_card(write.card, write.record, write.fields, write.kind == Write::Create ? write.uid : std::string());
    if (!patched) {
      say("cannot write " + printable(write.href) + ": its card on the server cannot be read");
      return Done::Failed;
    }
    const std::string& card = *patched;
    answer = store_.put(write.href, card, write.if_match);
    if (answer.status / 100 == 2) {
      // Servers rewrite cards: the one kept is the one read back.
      StoreAnswer back = store_.get(write.href);
      bool read_back = back.status / 100 == 2 && !back.etag.empty();
      written = Item{write.id, write.uid, write.href, read_back ? back.etag : answer.etag, write.record,
                     read_back ? back.body : card};
      return Done::Written;
    }
  }
  if (answer.status == 412) return Done::Changed;
  say("cannot write " + printable(write.href) + ": " + answer.why);
  return Done::Failed;
}

// The item of `outcome` merged again with the card as the server has it now.
Plan Writes::merge_again(const Outcome& outcome) {
  Pairing pairing{outcome.record, outcome.here, outcome.settled, {}};
  if (!outcome.settled) pairing.there.kind = There::Gone;  // a new card whose href was taken: another one
  else pairing.there = read_again(store_, outcome.write->href);
  Plan plan;
  merge_item(pairing, makers_, plan);
  return plan;
}

// After a 412 on the write of item `i`: the item merged again with the card
// as it is now, or its write given up after MostRounds. True when the item
// is to be written again.
bool Writes::merge_changed(Plan& plan, std::size_t i, std::vector<int>& rounds) {
  uncount(*plan.outcomes[i].write, plan.counts);
  if (++rounds[i] > MostRounds) {
    say(printable(plan.outcomes[i].write->href) + " changed on the server while syncing; it is left for the next sync");
    plan.outcomes[i].write.reset();
    gave_up_ = true;
    return false;
  }
  Plan again = merge_again(plan.outcomes[i]);
  for (const Conflict& conflict : again.conflicts) plan.conflicts.push_back(conflict);
  plan.counts += again.counts;
  plan.outcomes[i] = std::move(again.outcomes.at(0));
  for (std::size_t k = 1; k < again.outcomes.size(); ++k) {
    plan.outcomes.push_back(std::move(again.outcomes[k]));
    rounds.push_back(0);
  }
  return true;
}

bool Writes::write_all(Plan& plan) {
  std::vector<int> rounds(plan.outcomes.size());
  std::size_t writes = 0;
  for (const Outcome& outcome : plan.outcomes) writes += outcome.write.has_value();
  Progress progress(writes);
  std::size_t done = 0;
  for (std::size_t i = 0; i < plan.outcomes.size(); ++i) {
    if (!plan.outcomes[i].write) continue;
    if (stop_requested) return false;
    std::string& href = plan.outcomes[i].write->href;
    if (!href.starts_with('/')) href.insert(0, store_.path());  // a new card's, in the book
    std::optional<Item> written;
    Done result = perform(*plan.outcomes[i].write, written);
    if (result == Done::Failed) return false;
    if (result == Done::Changed) {
      merged_again_ = true;
      if (merge_changed(plan, i, rounds)) --i;  // this item again
      continue;
    }
    const Write& write = *plan.outcomes[i].write;
    if (!(written ? journal_.put(*written) : journal_.remove(write.href))) {
      say("cannot write " + printable(journal_.path()) + ": " + std::strerror(errno));
      return false;
    }
    plan.outcomes[i].settled = written;
    plan.outcomes[i].write.reset();
    progress.show(++done);
    ++writes_done_;
    if (parts_.after_write) parts_.after_write(writes_done_);
  }
  return true;
}
