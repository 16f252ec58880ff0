// Carrying out the server's writes of a plan: one at a time, each on a
// condition and journalled once done; a write answered 412 merges its item
// again with the card as the server now has it.
#pragma once

#include "card_store.h"
#include "local.h"
#include "merge.h"
#include "run.h"
#include "state.h"

class Writes {
 public:
  Writes(CardStore& store, Local& local, Makers& makers, const SyncParts& parts)
      : store_(store), local_(local), journal_(local.journal_path()), makers_(makers), parts_(parts) {}

  // Carries out the plan's writes, leaving each outcome's item as the state
  // is to keep it. An item merged again after a 412 is in the file and the
  // journal before it is written again. 0 when every write was done, else
  // the exit status with its reason said.
  int write_all(Plan& plan);
  // Whether a write was given up and left for the next sync.
  [[nodiscard]] bool gave_up() const { return gave_up_; }

 private:
  enum class Done { Written, Changed, Failed };
  Done perform(const Write& write, std::optional<Item>& written);
  Plan merge_again(const Outcome& outcome);
  int merge_changed(Plan& plan, std::size_t i, std::vector<int>& rounds, bool& again);
  int cannot_journal(const Failure& failure);

  CardStore& store_;
  Local& local_;
  Journal journal_;
  Makers& makers_;
  const SyncParts& parts_;
  long writes_done_ = 0;
  bool gave_up_ = false;
};
