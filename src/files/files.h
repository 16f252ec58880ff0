// The address data file, the file-name prompt and the label file.
#pragma once

#include <string>

#include "format.h"

void inputs(std::string& s, int capacity);
// Save and WriteFile return whether the list was saved.
bool save(AddressBook& book);  // 6: Save The File
bool WriteFile(AddressBook& book);
void load(AddressBook& book);  // 7: Retrieve The File
// Loads book.FileName and tells how many records it held.
void open_file(AddressBook& book);
void labels(const AddressList& list);  // 3: Write Labels To Disk

// The same, with the file system calls going through `ops`.
bool WriteFile(AddressBook& book, FileOps& ops);
void open_file(AddressBook& book, FileOps& ops);
void labels(const AddressList& list, FileOps& ops);
