// The console read back, for tests: the program itself only writes the
// cells and places the cursor.
#pragma once

#include "backend.h"

// Screen coordinates, 1-based.
Cell console_cell(int x, int y);
// The cursor in window coordinates, 1-based.
int wherex();
int wherey();
