// The UID an export derives for a record, for tests: the program itself
// gives UIDs through CardUids.
#pragma once

#include <string>

#include "list.h"

// The UID derived from the names of `record`, the `occurrence`-th with its
// hash in an export.
std::string card_uid(const address& record, int occurrence = 1);
