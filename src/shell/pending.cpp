// Placeholder until the command shell lands.
#include "shell/shell.h"
void spawnit() {}
