// Carrying out the server's writes of a plan: one at a time, each on a
// condition and journalled once done; a write answered 412 merges its item
// again with the card as the server now has it.
#pragma once

#include "card_store.h"
#include "merge.h"
#include "run.h"
#include "state.h"

class Writes {
 public:
  Writes(CardStore& store, const std::string& journal_path, Makers& makers, const SyncParts& parts)
      : store_(store), journal_(journal_path), makers_(makers), parts_(parts) {}

  // Carries out the plan's writes, leaving each outcome's item as the state
  // is to keep it. False when one failed or a signal stopped them.
  bool write_all(Plan& plan);
  // Whether a merge after a 412 changed what the file is to hold.
  [[nodiscard]] bool merged_again() const { return merged_again_; }
  // Whether a write was given up and left for the next sync.
  [[nodiscard]] bool gave_up() const { return gave_up_; }

 private:
  enum class Done { Written, Changed, Failed };
  Done perform(const Write& write, std::optional<Item>& written);
  Plan merge_again(const Outcome& outcome);
  bool merge_changed(Plan& plan, std::size_t i, std::vector<int>& rounds);

  CardStore& store_;
  Journal journal_;
  Makers& makers_;
  const SyncParts& parts_;
  long writes_done_ = 0;
  bool merged_again_ = false, gave_up_ = false;
};
