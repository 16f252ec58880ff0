/*
 * Turns the merge's outcomes into edits of the list, while `records` keeps its indexes steady so
 * that each outcome's `here` stays valid throughout.
 */
#include "outcomes.h"

#include <cstring>

Fields fields_of(const address& record) {
  Fields fields;
  std::memcpy(fields.data(), &record, fields.size());
  return fields;
}

bool apply_outcomes(AddressList& list, std::vector<Outcome>& outcomes, std::vector<address*>& records, bool& changed) {
  for (Outcome& outcome : outcomes) {
    address* at = outcome.here >= 0 ? records[static_cast<std::size_t>(outcome.here)] : nullptr;
    if (!outcome.record) {
      // The slot is nulled, not erased, since erasing would shift the indexes after it.
      if (at) list.take_record(at), records[static_cast<std::size_t>(outcome.here)] = nullptr, changed = true;
      continue;
    }
    const Record& wanted = *outcome.record;
    if (at && fields_of(*at) == wanted.fields && at->Id == wanted.id) continue;
    changed = true;
    // A changed record is taken out and stored again, so that store_record places it anew.
    RecordPtr record = at ? list.take_record(at) : list.new_record();
    if (!record) return false;
    std::memcpy(record.get(), wanted.fields.data(), wanted.fields.size());
    record->Id = wanted.id;
    at = list.store_record(std::move(record));
    if (outcome.here < 0) {
      // With 5 slots in `records`, the new one gets index 5.
      outcome.here = static_cast<int>(records.size());
      records.push_back(at);
    } else {
      records[static_cast<std::size_t>(outcome.here)] = at;
    }
  }
  return true;
}
