// Chains of records on their way into a list.
#include "record_chain.h"

#include "list.h"

// Links records through Prior and Next while they are outside the list, counting them against its
// allowance. Handing over moves the blocks to another pool and empties the chain, without linking
// the records anywhere.
RecordChain::RecordChain(AddressList& list) : pool_(&list.allowance_) {}

RecordChain::~RecordChain() {
  // Equal counts mean the pool's own release frees the records; otherwise some came from another
  // pool and must go back one by one.
  if (pool_.in_use() != static_cast<std::size_t>(size_)) give_back_chain(first_);
}

std::span<address> RecordChain::extend(std::size_t wanted) {
  std::span<address> run = pool_.make_run(wanted);
  address* last = last_;  // in a register: a store through a record could otherwise change last_
  for (address& record : run) {
    record.Prior = last;
    (last ? last->Next : first_) = &record;
    last = &record;
  }
  last_ = last;
  size_ += static_cast<long>(run.size());
  return run;
}

void RecordChain::append(RecordPtr record) {
  address* added = record.release();
  added->Next = nullptr;
  added->Prior = last_;
  (last_ ? last_->Next : first_) = added;
  last_ = added;
  ++size_;
}

bool RecordChain::splice(RecordChain& other) {
  // Charged before any link changes, so a refusal leaves both chains as they were.
  if (!pool_.charge(static_cast<std::size_t>(other.size_))) return false;
  if (other.first_) {
    other.first_->Prior = last_;
    (last_ ? last_->Next : first_) = other.first_;
    last_ = other.last_;
    size_ += other.size_;
  }
  pool_.adopt(other.pool_);
  other.first_ = other.last_ = nullptr;
  other.size_ = 0;
  return true;
}

void RecordChain::hand_over(RecordPool& to) {
  to.adopt(pool_);
  first_ = last_ = nullptr;
  size_ = 0;
}
