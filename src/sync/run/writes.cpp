#include "writes.h"

#include <utility>
#include <vector>

#include "failure.h"
#include "message_text.h"
#include "patch.h"
#include "progress.h"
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
    std::vector<std::string> notes;
    std::optional<std::string> patched =
        write.kind == Write::Create && write.card.empty()
            ? new_card(write.record, write.uid)
            : patch_card(write.card, write.record, write.fields, write.kind == Write::Create ? write.uid : std::string(),
                         &notes);
    if (!patched) {
      report("cannot write " + shown_name(write.href) + ": its card on the server cannot be read");
      return Done::Failed;
    }
    answer = store_.put(write.href, *patched, write.if_match);
    if (answer.status / 100 == 2) {
      for (const std::string& note : notes) report(shown_name(write.href) + ": " + printable(note));
      // The base is what was written, with the ETag of that write: a change
      // another device makes after it is one there at the next sync. A
      // server that gives no ETag (it keeps the card in a form of its own)
      // has it read then.
      written = Item{write.id, write.uid, write.href, std::move(answer.etag), write.record, std::move(*patched),
                     write.kind == Write::Create};
      return Done::Written;
    }
  }
  if (answer.status == 412) return Done::Changed;
  report(answer.failure);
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
// as it is now, the file made to hold what it merged to and its item
// journalled; or its write given up after MostRounds. `again` when the item
// is to be written again.
int Writes::merge_changed(Plan& plan, std::size_t i, std::vector<int>& rounds, bool& again) {
  uncount(*plan.outcomes[i].write, plan.counts);
  again = ++rounds[i] <= MostRounds;
  if (!again) {
    report(shown_name(plan.outcomes[i].write->href) + " changed on the server while syncing; it is left for the next sync");
    plan.outcomes[i].write.reset();
    gave_up_ = true;
    return 0;
  }
  Plan merged = merge_again(plan.outcomes[i]);
  for (const Conflict& conflict : merged.conflicts) plan.conflicts.push_back(conflict);
  plan.counts += merged.counts;
  plan.outcomes[i] = std::move(merged.outcomes.at(0));
  for (std::size_t k = 1; k < merged.outcomes.size(); ++k) {
    plan.outcomes.push_back(std::move(merged.outcomes[k]));
    rounds.push_back(0);
  }
  // The file first: a journalled item whose record the file does not hold
  // yet would read as an edit here at the next sync.
  if (int status = local_.apply(plan.outcomes)) return status;
  if (const std::optional<Item>& settled = plan.outcomes[i].settled)
    if (std::optional<Failure> failure = journal_.put(*settled)) return cannot_journal(*failure);
  return 0;
}

int Writes::write_all(Plan& plan) {
  std::vector<int> rounds(plan.outcomes.size());
  std::size_t writes = 0;
  for (const Outcome& outcome : plan.outcomes) writes += outcome.write.has_value();
  Progress progress(writes);
  std::size_t done = 0;
  for (std::size_t i = 0; i < plan.outcomes.size(); ++i) {
    if (!plan.outcomes[i].write) continue;
    if (stop_requested) return 1;
    std::string& href = plan.outcomes[i].write->href;
    if (!href.starts_with('/')) href.insert(0, store_.path());  // a new card's, in the book
    std::optional<Item> written;
    Done result = perform(*plan.outcomes[i].write, written);
    if (result == Done::Failed) return 1;
    if (result == Done::Changed) {
      bool again = false;
      if (int status = merge_changed(plan, i, rounds, again)) return status;
      if (again) --i;  // this item again
      continue;
    }
    const Write& write = *plan.outcomes[i].write;
    if (std::optional<Failure> failure = written ? journal_.put(*written) : journal_.remove(write.href))
      return cannot_journal(*failure);
    plan.outcomes[i].settled = written;
    plan.outcomes[i].write.reset();
    progress.show(++done);
    ++writes_done_;
    if (parts_.after_write) parts_.after_write(writes_done_);
  }
  return 0;
}

int Writes::cannot_journal(const Failure& failure) {
  report(failure);
  return 1;
}
