// What the console was at start, put back at the end.
#pragma once

#include "window.h"

// Saved first thing at start; its attribute is put back before the command
// shell and at exit.
inline text_info textinfo{};
