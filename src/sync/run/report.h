// What a sync says at its end: the conflicts kept, and the counts.
#pragma once

#include <string>

#include "merge.h"

// Says the conflicts of `plan`, then, when `failed` is false, the counts;
// the exit status: 1 when failed, 3 with conflicts, else 0.
int report_end(const Plan& plan, const std::string& file, const std::string& book, bool failed);
