// The standard output stream on the console.
#pragma once

#include <string_view>

// Unbuffered, written at the hardware cursor over the whole screen; each cell
// keeps its attribute, line feed is sent as carriage return and line feed,
// backspace steps left without erasing.
void stdout_write(std::string_view text);
