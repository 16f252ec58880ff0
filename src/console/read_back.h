// The console's cells read back, for tests: the program itself only writes
// them.
#pragma once

#include "backend.h"

// Screen coordinates, 1-based.
Cell console_cell(int x, int y);
