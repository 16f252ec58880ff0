// The address data file, the file-name prompt and the label file.
#pragma once

#include <string>

#include "list.h"

class FileOps;  // format.h: the file system calls, replaceable by tests

// The current data file name as the system takes it (UTF-8 when typed);
// empty when no file is current.
extern std::string FileName;
// Records read by the last load.
extern long count;

void inputs(std::string& s, int capacity);
// Save and WriteFile return whether the list was saved.
bool save();  // 6: Save The File
bool WriteFile();
void load();  // 7: Retrieve The File
void open_file();
void labels();  // 3: Write Labels To Disk
// Forgets the file last read or written, so that the next save over it asks.
void forget_file();

// The same, with the file system calls going through `ops`.
bool WriteFile(FileOps& ops);
void open_file(FileOps& ops);
void labels(FileOps& ops);
