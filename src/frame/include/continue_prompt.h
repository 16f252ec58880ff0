// The prompt that ends a message: the user reads it, then presses a key.
#pragma once

// "press <CR> to continue..." at column 2 of the window's row `row`, then a
// wait for a key, whichever it is.
void press_cr_to_continue(int row);
