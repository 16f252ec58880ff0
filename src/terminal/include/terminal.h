// The terminal backend: the console drawn on a real terminal through
// ncursesw, keys read from it, ending signals turned into ConsoleClosed.
#pragma once

#include <memory>
#include <string>

#include "backend.h"

// The terminal on standard input and output; nullptr and a message in
// `error` when there is none the screen can be shown on.
std::unique_ptr<Backend> open_terminal(std::string& error);
// After memory ran out: puts the terminal back as it was found, from what
// was set aside when it was opened, without curses, whose teardown needs
// memory; the backend is let go of without being freed.
void abandon_terminal(std::unique_ptr<Backend> terminal);
