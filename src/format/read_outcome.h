// The outcome of a read, made where it failed: for the layer's own readers.
#pragma once

#include <string_view>

#include "read_records.h"

// The outcome `result` of reading `name`, errno saying why it failed.
ReadOutcome read_outcome(ReadResult result, std::string_view name);
