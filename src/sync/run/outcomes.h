// The data file during a sync: its records as the merge sees them, and the
// list made what the plan's outcomes say.
#pragma once

#include <vector>

#include "address_book.h"
#include "merge.h"

// The record's seven texts.
Fields fields_of(const address& record);

// Makes the list what the outcomes say, records placed as store_record
// places them; an outcome's new record is given its place in `records`.
// False when memory ran out.
bool apply_outcomes(AddressList& list, std::vector<Outcome>& outcomes, std::vector<address*>& records, bool& changed);
