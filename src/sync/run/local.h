// This side of a sync: the data file, and the state and journal beside it.
// Each step returns 0, or the exit status with its reason said.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "address_book.h"
#include "file_lock.h"
#include "merge.h"
#include "state.h"

class Local {
 public:
  explicit Local(const std::string& file);

  // FILE's records; a missing FILE is an empty one.
  int load_file();
  // The state, with a journal left by a sync that did not end applied to it.
  int read_state();
  [[nodiscard]] const State& state() const { return state_; }
  [[nodiscard]] const std::string& file() const { return file_; }
  // The writers' lock on FILE, which the run takes; it passes to each FILE
  // the run writes.
  FileLock& lock() { return lock_; }

  // The records of the file, in list order, as the merge takes them; `used`
  // gets every id in use here or in the state.
  std::vector<Record> records_here(std::unordered_set<std::uint32_t>& used);
  // FILE made what the outcomes say, and saved when that changed it or when
  // it did not exist yet.
  int apply(std::vector<Outcome>& outcomes);
  // Replaces the state file, unless it holds this state already.
  int save_state(const StateRefs& next);
  [[nodiscard]] const std::string& journal_path() const { return journal_path_; }
  // The journal's writes are in the state now.
  void end_journal();

  int out_of_memory();

 private:
  int damaged(const std::string& why);
  int save_file();

  std::string file_, state_path_, journal_path_;
  FileLock lock_;
  State state_;
  AddressBook data_;  // FILE's records
  std::vector<address*> records_;
  bool file_existed_ = false;
};
