// Placeholder until the terminal backend lands.
#include "console/console.h"
std::unique_ptr<Backend> open_terminal(std::string& error) {
  error = "no terminal backend yet";
  return nullptr;
}
void restore_terminal_after_crash() {}
