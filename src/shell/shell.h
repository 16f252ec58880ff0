// The top of the program: start-up, the main loop, the exit sequence and the
// command shell.
#pragma once

#include "console.h"

// The program on the console already opened; returns the exit status.
int addrlist_main(int argc, const char* const* argv);
// Reads a menu choice, 1 to 10.
int menu_select();
// Choice 10. Returns true when the program is to end, false on Esc.
bool exit_sequence();
// Choice 9: the user's interactive shell on the whole terminal.
void spawnit();
