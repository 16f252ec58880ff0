// Placeholder until the file commands land.
#include "files/files.h"
std::string FileName;
long count = 0;
void save() {}
void WriteFile() {}
void load() {}
void open_file() {}
void labels() {}
